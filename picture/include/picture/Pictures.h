#pragma once
// The [picture] settings at work in the recorder: the privacy mask on every frame
// that enters the tick, the pre-capture ring between motion events, the time stamp
// on every saved file. Runs on the UI thread.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "frame/Frame.h"
#include "picture/PictureSettings.h"
#include "picture/PreCaptureRing.h"
#include "picture/PrivacyMask.h"
#include "picture/TimeStamp.h"
#include "util/Clock.h"

namespace vardeno::picture {

class Pictures {
  public:
    // A problem of the settings (a bad format, a missing font) goes to `problems`.
    void configure(const PictureSettings& settings, std::vector<std::string>& problems);

    // The frame as everything downstream sees it: masked, the copy made once per
    // camera frame (a grab that is not new gives the same frame again).
    frame::Frame enter(const frame::Frame& grabbed);

    PreCaptureRing& ring() { return ring_; }

    // What draws the stamp of `time` into a saved picture; empty without a stamp.
    std::function<void(std::span<std::uint32_t>, int, int)> stampOf(
        const util::LocalDateTime& time);

  private:
    PrivacyMask mask_;
    TimeStamp stamp_;
    PreCaptureRing ring_;
    frame::Frame grabbed_;  // the last frame entered, and what it became
    frame::Frame entered_;
};

}  // namespace vardeno::picture
