#include "picture/PrivacyMask.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vardeno::picture {

void PrivacyMask::setAreas(std::vector<util::PercentRect> areas) {
    areas_ = std::move(areas);
    width_ = -1;
    height_ = -1;
}

frame::Frame PrivacyMask::apply(const frame::Frame& frame) {
    if (areas_.empty() || frame.empty()) {
        return frame;
    }
    const int w = frame.width();
    const int h = frame.height();
    if (w != width_ || h != height_) {
        pixels_.clear();
        for (const util::PercentRect& area : areas_) {
            util::PixelRect r = util::ToPixels(area, w, h);
            r.left = std::clamp(r.left, 0, w);
            r.right = std::clamp(r.right, 0, w);
            r.top = std::clamp(r.top, 0, h);
            r.bottom = std::clamp(r.bottom, 0, h);
            if (r.left < r.right && r.top < r.bottom) {
                pixels_.push_back(r);
            }
        }
        width_ = w;
        height_ = h;
    }
    frame::PixelBuffer buffer(w, h);
    const std::span<std::uint32_t> out = buffer.pixels();
    const std::span<const std::uint32_t> in = frame.pixels();
    std::memcpy(out.data(), in.data(), in.size_bytes());
    for (const util::PixelRect& r : pixels_) {
        for (int y = r.top; y < r.bottom; ++y) {
            std::uint32_t* row =
                out.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
            std::fill(row + r.left, row + r.right, 0U);
        }
    }
    return frame::Frame(std::move(buffer));
}

}  // namespace vardeno::picture
