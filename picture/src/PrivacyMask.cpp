/*
 * Wraps a frame in a source that blackens the masked areas whenever pixels are read. PrivacyMask
 * turns the percent areas into pixel rectangles once per frame size, and each MaskedSource shares
 * that list and holds the frame it reads from. Whole-picture, point and grid reads all apply the
 * same rectangles, so a pixel is black in each of them or in none.
 */
#include "picture/PrivacyMask.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

namespace vardeno::picture {
namespace {

// The frame read through its masks: a raw camera frame stays raw, and each step
// converts only what it reads (the detector its points, the recorder its scaled
// picture), the masked pixels black whichever way they are read.
class MaskedSource final : public frame::PixelSource {
  public:
    MaskedSource(frame::Frame frame, std::shared_ptr<const std::vector<util::PixelRect>> areas)
        : frame_(std::move(frame)), areas_(std::move(areas)) {}

    // Needs the whole unmasked picture, so it asks the inner frame for all its pixels, copies them
    // and then blackens the copy; the inner frame stays as it was.
    void convert(frame::PixelBuffer& out) const override {
        const std::span<std::uint32_t> target = out.pixels();
        const std::span<const std::uint32_t> source = frame_.pixels();
        std::memcpy(target.data(), source.data(), source.size_bytes());
        const auto width = static_cast<std::size_t>(frame_.width());
        for (const util::PixelRect& r : *areas_) {
            for (int y = r.top; y < r.bottom; ++y) {
                std::uint32_t* row = target.data() + static_cast<std::size_t>(y) * width;
                // Right and bottom lie outside the area: left 10 and right 20 fill columns 10 to
                // 19.
                std::fill(row + r.left, row + r.right, 0U);
            }
        }
    }

    void pick(std::span<const frame::Point> points, std::span<std::uint32_t> out) const override {
        frame_.pick(points, out);
        for (std::size_t k = 0; k < points.size(); ++k) {
            for (const util::PixelRect& r : *areas_) {
                if (r.contains(points[k].x, points[k].y)) {
                    out[k] = 0;
                    // One area is enough to make the point black, so overlapping ones need no
                    // look.
                    break;
                }
            }
        }
    }

    void pickGrid(std::span<const int> columns, std::span<const int> rows,
                  std::span<std::uint32_t> out) const override {
        frame_.pickGrid(columns, rows, out);
        for (const util::PixelRect& r : *areas_) {
            for (std::size_t j = 0; j < rows.size(); ++j) {
                if (rows[j] < r.top || rows[j] >= r.bottom) {
                    continue;
                }
                std::uint32_t* row = out.data() + j * columns.size();
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    // Tests the picture's column, not the place in the output: for columns 0, 10
                    // and 20 and an area from 10 to 20, only the middle one turns black.
                    if (columns[i] >= r.left && columns[i] < r.right) {
                        row[i] = 0;
                    }
                }
            }
        }
    }

  private:
    frame::Frame frame_;
    std::shared_ptr<const std::vector<util::PixelRect>> areas_;
};

}  // namespace

void PrivacyMask::setAreas(std::vector<util::PercentRect> areas) {
    areas_ = std::move(areas);
    // No frame has a negative size, so the next apply() must work out the rectangles anew.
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
        std::vector<util::PixelRect> pixels;
        for (const util::PercentRect& area : areas_) {
            util::PixelRect r = util::ToPixels(area, w, h);
            // convert() writes through these bounds unchecked, so they must lie within the
            // picture: at a width of 640, a right edge of 650 becomes 640. What is then left
            // without width or height is dropped.
            r.left = std::clamp(r.left, 0, w);
            r.right = std::clamp(r.right, 0, w);
            r.top = std::clamp(r.top, 0, h);
            r.bottom = std::clamp(r.bottom, 0, h);
            if (r.left < r.right && r.top < r.bottom) {
                pixels.push_back(r);
            }
        }
        // A new list instead of a change to the old one, which frames masked earlier may still be
        // reading.
        pixels_ = std::make_shared<const std::vector<util::PixelRect>>(std::move(pixels));
        width_ = w;
        height_ = h;
    }
    return frame::Frame::fromSource(w, h, std::make_shared<MaskedSource>(frame, pixels_));
}

}  // namespace vardeno::picture
