/*
 * Keeps scaled frames in a circle of slots: `first_` is the oldest and the `count_` slots from
 * there, wrapping at the end, are in use. keep() reuses the pixel buffers of its slots, and take()
 * empties the ring by moving them out.
 */
#include "picture/PreCaptureRing.h"

#include <algorithm>
#include <utility>

namespace vardeno::picture {

void PreCaptureRing::setCapacity(int frames) {
    const auto capacity = static_cast<std::size_t>(std::clamp(frames, 0, kMaxPreCapture));
    if (capacity == slots_.size()) {
        return;
    }
    slots_.clear();
    slots_.shrink_to_fit();
    slots_.resize(capacity);
    first_ = 0;
    count_ = 0;
}

void PreCaptureRing::keep(const frame::Frame& frame, int width, int height,
                          const util::LocalDateTime& time) {
    if (slots_.empty()) {
        return;
    }
    if (width != width_ || height != height_) {
        count_ = 0;
        width_ = width;
        height_ = height;
    }
    std::size_t slot = 0;
    if (count_ < slots_.size()) {
        // The next free slot: with 3 slots, the oldest in 2 and 2 held, slots 2 and 0 are taken
        // and (2 + 2) % 3 gives 1.
        slot = (first_ + count_) % slots_.size();
        ++count_;
    } else {
        slot = first_;
        first_ = (first_ + 1) % slots_.size();
    }
    scaler_.scale(frame, width, height, slots_[slot].pixels);
    slots_[slot].time = time;
}

std::vector<HeldFrame> PreCaptureRing::take() {
    std::vector<HeldFrame> held;
    held.reserve(count_);
    for (std::size_t i = 0; i < count_; ++i) {
        // With a capacity of 0 nothing is held, so the loop never divides by zero.
        Slot& slot = slots_[(first_ + i) % slots_.size()];
        // The pixels move into the frame; the slot allocates again when next used.
        held.push_back({frame::Frame(width_, height_, std::move(slot.pixels)), slot.time});
        slot.pixels = {};
    }
    first_ = 0;
    count_ = 0;
    return held;
}

}  // namespace vardeno::picture
