#pragma once
// The unused top byte of a packed pixel, which GStreamer's converter and
// libjpeg both fill with 0xFF.

#include <cstdint>
#include <span>

namespace vardeno::capture::detail {

constexpr std::uint32_t kColourBits = 0x00FFFFFFU;  // red, green, blue; the top byte stays 0

inline void ClearUnusedByte(std::span<std::uint32_t> pixels) {
    for (auto& pixel : pixels) {
        pixel &= kColourBits;
    }
}

}  // namespace vardeno::capture::detail
