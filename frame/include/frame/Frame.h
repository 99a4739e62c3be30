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

// The pixels of a frame being made, allocated without filling: a converter or
// decoder writes every one, so zeroing them first would be a wasted pass.
class PixelBuffer {
  public:
    PixelBuffer(int width, int height) : width_(width), height_(height) {
        if (width < 0 || height < 0) {
            throw std::invalid_argument("frame size is negative");
        }
        pixels_ = std::make_shared_for_overwrite<std::uint32_t[]>(size());
    }

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t size() const {
        return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
    }
    std::span<std::uint32_t> pixels() { return {pixels_.get(), size()}; }

  private:
    friend class Frame;
    int width_;
    int height_;
    std::shared_ptr<std::uint32_t[]> pixels_;
};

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
        auto owner = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
        pixels_ = std::shared_ptr<const std::uint32_t[]>(owner, owner->data());
    }

    // Takes the written pixels over without a copy.
    explicit Frame(PixelBuffer&& buffer)
        : width_(buffer.width_), height_(buffer.height_), pixels_(std::move(buffer.pixels_)) {}

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::span<const std::uint32_t> pixels() const {
        if (!pixels_) {
            return {};
        }
        return {pixels_.get(),
                static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)};
    }

    const std::uint32_t* row(int y) const {
        return pixels_.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

    std::uint32_t at(int x, int y) const { return row(y)[x]; }

    // True when both share one pixel buffer (a copy, not a new grab).
    bool sharesPixelsWith(const Frame& other) const { return pixels_ == other.pixels_; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::uint32_t[]> pixels_;
};

}  // namespace vardeno::frame
