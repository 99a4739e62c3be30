#pragma once
// What the recorder needs of a camera: open it once, then grab once per tick.

#include "frame/Frame.h"

namespace vardeno::frame {

class FrameSource {
  public:
    virtual ~FrameSource() = default;

    // Starts the source. Reports nothing and never throws: a missing camera shows
    // up as failing grabs.
    virtual void OpenCaptureDevice() = 0;

    // Returns the current frame: the newest one delivered since the last grab, or
    // the previous one when the source is alive but slower than the tick. Never
    // blocks. Throws std::runtime_error with the reason when no frame can be had
    // (no device, source failed, nothing delivered yet).
    virtual Frame GrabFrame() = 0;
};

}  // namespace vardeno::frame
