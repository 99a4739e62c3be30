#pragma once
// The last new frames before a motion event, kept scaled to the file size (not
// encoded) so that the event's folder can start with the moment before the trigger.
// Holds nothing and costs nothing while its capacity is 0.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/Frame.h"
#include "record/NearestScaler.h"
#include "util/Clock.h"

namespace vardeno::picture {

inline constexpr int kMaxPreCapture = 50;

struct HeldFrame {
    frame::Frame frame;  // at the file size
    util::LocalDateTime time;
};

class PreCaptureRing {
  public:
    // 0..kMaxPreCapture frames; a change drops what is held.
    void setCapacity(int frames);
    int capacity() const { return static_cast<int>(slots_.size()); }
    std::size_t size() const { return count_; }

    // One scaled copy; the oldest goes when the ring is full. Frames held at another
    // size are dropped first: a file holds the size of its time.
    void keep(const frame::Frame& frame, int width, int height, const util::LocalDateTime& time);
    // Everything held, oldest first; the ring is empty afterwards, so no frame is
    // handed out twice.
    std::vector<HeldFrame> take();
    void clear() { count_ = 0; }

  private:
    struct Slot {
        std::vector<std::uint32_t> pixels;
        util::LocalDateTime time;
    };
    std::vector<Slot> slots_;
    std::size_t first_ = 0;  // the oldest
    std::size_t count_ = 0;
    int width_ = 0;
    int height_ = 0;
    record::NearestScaler scaler_;
};

}  // namespace vardeno::picture
