#pragma once
// GStreamer's own 8-bit YUV-to-RGBx arithmetic, bit for bit, for one pixel at a
// time: a picked pixel is converted in the pass that reads it, and comes out as
// converting the whole frame with GStreamer's converter would give it.

#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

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
        return Channel(luma + redV_[v]) | Channel(luma + greenU_[u] + greenV_[v]) << 8 |
               Channel(luma + blueU_[u]) << 16;
    }

  private:
    YuvToRgbx() = default;

    // The converter saturates to a signed byte and moves it back by 128. No sum
    // leaves 16 bits (make checks it), so the converter's 16-bit sums never wrap.
    static std::uint32_t Channel(int sum) {
        return static_cast<std::uint32_t>(std::clamp(sum, -128, 127) + 128);
    }

    // Each component's share, as the converter's 16-bit fixed point works it out.
    std::array<std::int16_t, 256> luma_{};
    std::array<std::int16_t, 256> redV_{};
    std::array<std::int16_t, 256> greenU_{};
    std::array<std::int16_t, 256> greenV_{};
    std::array<std::int16_t, 256> blueU_{};
};

}  // namespace vardeno::capture::detail
