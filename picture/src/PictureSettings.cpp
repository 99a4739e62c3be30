/*
 * Turns the three setting texts into one PictureSettings, adding a sentence to `problems` for each
 * value it had to change or leave out. The time stamp format is copied unchecked;
 * TimeStamp::setFormat judges it when Pictures::configure passes it on.
 */
#include "picture/PictureSettings.h"

#include <algorithm>

#include "picture/PreCaptureRing.h"
#include "util/Text.h"

namespace vardeno::picture {

PictureSettings ParsePictureSettings(std::string_view preCapture, std::string_view timestamp,
                                     std::string_view privacy, std::vector<std::string>& problems) {
    PictureSettings settings;
    const std::int32_t frames = util::NumericEditValue(preCapture);
    settings.preCapture = std::clamp(frames, 0, kMaxPreCapture);
    // A difference means that the clamp changed the number: 80 becomes 50 and is reported, while
    // 50 passes silently.
    if (settings.preCapture != frames) {
        problems.push_back("[picture] Pre_Capture " + util::EscapeControls(preCapture) +
                           " is not a number of frames from 0 to " +
                           std::to_string(kMaxPreCapture) + ": using " +
                           std::to_string(settings.preCapture) + ".");
    }
    settings.timestamp = std::string(timestamp);
    util::PercentRects rects = util::ParsePercentRects(privacy);
    for (const std::string& problem : rects.problems) {
        problems.push_back("[picture] Privacy: " + util::EscapeControls(problem) +
                           ", left out: masking \"" + util::FormatPercentRects(rects.rects) +
                           "\".");
    }
    // Moved only after the loop, because each sentence above lists the rectangles that remain.
    settings.privacy = std::move(rects.rects);
    return settings;
}

}  // namespace vardeno::picture
