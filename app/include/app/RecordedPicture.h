#pragma once
// The JPEG a tick recorded of its frame, for an observer that sends pictures on (the
// web view's live stream): it need not encode the same frame a second time. No Qt.

#include <cstdint>
#include <span>

#include "frame/Frame.h"

namespace vardeno::app {

struct RecordedPicture {
    const frame::Frame& frame;           // the frame as grabbed
    std::span<const std::uint8_t> jpeg;  // the file's bytes, valid during the call only
    int width = 0;                       // the recorded size, which may differ from the frame's
    int height = 0;
};

class PictureObserver {
  public:
    virtual ~PictureObserver() = default;
    // Runs on the UI thread during the tick, right after the save: copy what is needed
    // (nothing while nobody watches) and return.
    virtual void frameRecorded(const RecordedPicture& picture) = 0;
};

}  // namespace vardeno::app
