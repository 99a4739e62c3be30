#pragma once
// One grabbed picture: packed 32-bit pixels, red + 256 x green + 65536 x blue
// (GStreamer's RGBx on a little-endian machine, libjpeg's JCS_EXT_RGBX, Qt's
// Format_RGBX8888). Immutable once made; copies share the pixels.

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace vardeno::frame {

class Frame {
  public:
    Frame() = default;

    // Rows are packed: pixel (x, y) is pixels[y * width + x].
    Frame(int width, int height, std::vector<std::uint32_t> pixels)
        : width_(width), height_(height) {
        if (width < 0 || height < 0 ||
            pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
            throw std::invalid_argument("frame size does not match its pixel count");
        }
        pixels_ = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::span<const std::uint32_t> pixels() const {
        if (!pixels_) {
            return {};
        }
        return {pixels_->data(), pixels_->size()};
    }

    const std::uint32_t* row(int y) const {
        return pixels_->data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

    std::uint32_t at(int x, int y) const { return row(y)[x]; }

    // True when both share one pixel buffer (a copy, not a new grab).
    bool sharesPixelsWith(const Frame& other) const { return pixels_ == other.pixels_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> pixels_;
};

}  // namespace vardeno::frame
