#pragma once
// GStreamer's own 8-bit YUV-to-RGBx arithmetic, bit for bit: a picked pixel is
// converted in the pass that reads it, and comes out as converting the whole
// frame with GStreamer's converter gives it.

#include <gst/video/video.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vardeno::capture::detail {

class YuvToRgbx {
  public:
    // The arithmetic GStreamer's converter applies from `in` (8-bit YUV or grey)
    // to `out` (RGBx), or nothing where it converts another way: caps without a
    // YUV matrix, or coefficients past its 16 bits.
    static std::optional<YuvToRgbx> make(const GstVideoInfo& in, const GstVideoInfo& out);

    // Red + 256 x green + 65536 x blue, the top byte 0.
    std::uint32_t operator()(std::uint8_t y, std::uint8_t u, std::uint8_t v) const {
        const int luma = luma_[y];
        return std::uint32_t{clamped_[static_cast<std::size_t>(luma + redV_[v])]} |
               std::uint32_t{clamped_[static_cast<std::size_t>(luma + greenU_[u] + greenV_[v])]}
                   << 8 |
               std::uint32_t{clamped_[static_cast<std::size_t>(luma + blueU_[u])]} << 16;
    }

    // Each of `pixels`, y + 256 x u + 65536 x v, becomes its RGBx pixel, eight
    // at a time where the machine has SSE2: the converter's own instructions.
    void convertInPlace(std::span<std::uint32_t> pixels) const;

  private:
    YuvToRgbx() = default;

    // The converter's 16-bit coefficients, in the order it takes them: luma, V in
    // red, U in blue, U in green, V in green.
    std::array<std::int16_t, 5> coefficients_{};

    // Each component's share of a channel, as the converter's 16-bit fixed point
    // works it out; luma's is moved up by the lowest sum, so that every sum
    // indexes `clamped_`.
    std::array<int, 256> luma_{};
    std::array<int, 256> redV_{};
    std::array<int, 256> greenU_{};
    std::array<int, 256> greenV_{};
    std::array<int, 256> blueU_{};
    // From each sum, the converter's signed-byte saturation moved back by 128.
    std::vector<std::uint8_t> clamped_;
};

}  // namespace vardeno::capture::detail
