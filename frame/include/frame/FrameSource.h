#pragma once
// What the recorder needs of a camera: open it once, then grab once per tick.

#include "frame/Frame.h"

namespace vardeno::frame {

// One grab's result. A camera slower than the tick delivers nothing new on most
// ticks: the frame is then the previous one again and isNew is false, so that
// the tick neither compares it with itself nor records it twice.
struct Grab {
    Frame frame;
    bool isNew = false;
};

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Starts the source. Reports nothing and never throws: a missing camera shows
    // up as failing grabs.
    virtual void OpenCaptureDevice() = 0;

    // Returns the current frame: the newest one delivered since the last grab
    // (isNew), or the previous one when the source is alive but slower than the
    // tick. Never blocks. Throws std::runtime_error with the reason when no frame
    // can be had (no device, source failed, nothing delivered yet).
    virtual Grab GrabFrame() = 0;
};

}  // namespace vardeno::frame
