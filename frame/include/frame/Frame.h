#pragma once
// One grabbed picture: packed 32-bit pixels, red + 256 x green + 65536 x blue
// (GStreamer's RGBx on a little-endian machine, libjpeg's JCS_EXT_RGBX, Qt's
// Format_RGBX8888). Immutable once made; copies share the pixels.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <vector>

#include "frame/PixelSource.h"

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
    friend class PixelPool;
    PixelBuffer(int width, int height, std::shared_ptr<std::uint32_t[]> pixels)
        : width_(width), height_(height), pixels_(std::move(pixels)) {}

    int width_;
    int height_;
    std::shared_ptr<std::uint32_t[]> pixels_;
};

// Frame buffers kept for the next frame of the same size: a camera's frames are
// all of one size, and the allocator hands a buffer of megabytes back to the
// system when it is freed, so each new one would cost a page fault per 4 KB to
// map again. A buffer comes back when the last frame sharing it goes, on
// whichever thread that is; the pool may go first.
class PixelPool {
  public:
    explicit PixelPool(std::size_t spares = 4) : shelf_(std::make_shared<Shelf>()) {
        shelf_->limit = spares;
    }

    // Pixels to write every one of, as PixelBuffer(width, height) gives.
    PixelBuffer make(int width, int height) {
        if (width < 0 || height < 0) {
            throw std::invalid_argument("frame size is negative");
        }
        const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        std::unique_ptr<std::uint32_t[]> pixels;
        {
            std::lock_guard lock(shelf_->mutex);
            if (shelf_->size != size) {
                shelf_->spares.clear();  // a new size: the old buffers fit nothing
                shelf_->size = size;
            } else if (!shelf_->spares.empty()) {
                pixels = std::move(shelf_->spares.back());
                shelf_->spares.pop_back();
            }
        }
        if (!pixels) {
            pixels = std::make_unique_for_overwrite<std::uint32_t[]>(size);
        }
        return {width, height,
                std::shared_ptr<std::uint32_t[]>(pixels.release(), Return{shelf_, size})};
    }

  private:
    struct Shelf {
        std::mutex mutex;
        std::size_t size = 0;
        std::size_t limit = 0;
        std::vector<std::unique_ptr<std::uint32_t[]>> spares;
    };

    // The deleter: back on the shelf while it is there, of this size and not full.
    struct Return {
        std::weak_ptr<Shelf> shelf;
        std::size_t size = 0;
        void operator()(std::uint32_t* raw) const {
            std::unique_ptr<std::uint32_t[]> pixels(raw);
            if (const auto kept = shelf.lock()) {
                std::lock_guard lock(kept->mutex);
                if (kept->size == size && kept->spares.size() < kept->limit) {
                    kept->spares.push_back(std::move(pixels));
                }
            }
        }
    };

    std::shared_ptr<Shelf> shelf_;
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

    // Keeps the source; nothing is converted until a step reads.
    static Frame fromSource(int width, int height, std::shared_ptr<const PixelSource> source) {
        if (width < 0 || height < 0 || !source) {
            throw std::invalid_argument("frame without a size or a pixel source");
        }
        Frame frame;
        frame.width_ = width;
        frame.height_ = height;
        frame.lazy_ = std::make_shared<Lazy>();
        frame.lazy_->source = std::move(source);
        return frame;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ == 0 || height_ == 0; }

    std::span<const std::uint32_t> pixels() const {
        const std::uint32_t* all = made();
        if (all == nullptr) {
            return {};
        }
        return {all, static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)};
    }

    const std::uint32_t* row(int y) const {
        return made() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width_);
    }

    std::uint32_t at(int x, int y) const { return row(y)[x]; }

    // out[k] is pixel points[k]; points lie inside the frame.
    void pick(std::span<const Point> points, std::span<std::uint32_t> out) const {
        if (const PixelSource* source = unconverted()) {
            source->pick(points, out);
            return;
        }
        for (std::size_t k = 0; k < points.size(); ++k) {
            out[k] = at(points[k].x, points[k].y);
        }
    }

    // out[j * columns.size() + i] is pixel (columns[i], rows[j]).
    void pickGrid(std::span<const int> columns, std::span<const int> rows,
                  std::span<std::uint32_t> out) const {
        if (const PixelSource* source = unconverted()) {
            source->pickGrid(columns, rows, out);
            return;
        }
        std::uint32_t* target = out.data();
        for (const int y : rows) {
            const std::uint32_t* source = row(y);
            for (std::size_t i = 0; i < columns.size(); ++i) {
                target[i] = source[columns[i]];
            }
            target += columns.size();
        }
    }

    // True when both share one picture (a copy, not a new grab).
    bool sharesPixelsWith(const Frame& other) const {
        return pixels_ == other.pixels_ && lazy_ == other.lazy_;
    }

  private:
    // Shared by every copy, so that the whole picture is converted at most once.
    struct Lazy {
        std::shared_ptr<const PixelSource> source;
        std::once_flag once;
        std::shared_ptr<const std::uint32_t[]> pixels;
        std::atomic<bool> converted{false};
    };

    const std::uint32_t* made() const {
        if (!lazy_) {
            return pixels_.get();
        }
        std::call_once(lazy_->once, [this] {
            PixelBuffer buffer(width_, height_);
            lazy_->source->convert(buffer);
            lazy_->pixels = std::move(buffer.pixels_);
            lazy_->converted.store(true, std::memory_order_release);
        });
        return lazy_->pixels.get();
    }

    // The source while the whole picture is not converted; picking from the
    // converted picture is cheaper once it exists.
    const PixelSource* unconverted() const {
        if (!lazy_) {
            return nullptr;
        }
        return lazy_->converted.load(std::memory_order_acquire) ? nullptr : lazy_->source.get();
    }

    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const std::uint32_t[]> pixels_;
    std::shared_ptr<Lazy> lazy_;
};

}  // namespace vardeno::frame
