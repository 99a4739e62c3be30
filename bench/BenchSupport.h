#pragma once
// What the benchmarks share: a camera-like picture and a scratch folder.

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"
#include "frame/Frame.h"

namespace vardeno::bench {

using BenchFolder = fakes::TempFolder;

// Colour bars over gradients, with noise that differs per seed, so the encoder
// and the detector do real work.
inline frame::Frame Scene(int width, int height, std::uint32_t seed = 1) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    std::uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245U + 12345U;
            const auto n = (noise >> 16) % 12;
            const int bar = x * 7 / width;
            const auto r = static_cast<std::uint32_t>((bar & 1) ? 200 : 40 + 150 * x / width) + n;
            const auto g = static_cast<std::uint32_t>((bar & 2) ? 190 : 30 + 180 * y / height) + n;
            const auto b = static_cast<std::uint32_t>((bar & 4) ? 200 : 60) + n;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = r + 256 * g + 65536 * b;
        }
    }
    return frame::Frame(width, height, std::move(pixels));
}

}  // namespace vardeno::bench
