/*
 * Turns the three detection texts into settings, replacing bad parts and adding a sentence for
 * each, and sends every comparison to the detector those settings choose. A regions detector
 * exists only while that method is chosen; without one, compare falls back to the stateless
 * diagonal functions.
 */
#include "detect/Detection.h"

#include <algorithm>

#include "util/Text.h"

namespace vardeno::detect {

DetectionSettings ParseDetectionSettings(std::string_view method, std::string_view minFrames,
                                         std::string_view mask,
                                         std::vector<std::string>& problems) {
    DetectionSettings settings;
    std::string name(method);
    // Only ASCII letters are folded, whatever the locale, so "Regions" matches; the message below
    // still quotes the text as given.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    if (name == "regions") {
        settings.method = Method::Regions;
    } else if (name != "diagonal") {
        problems.push_back("[detection] Method \"" + util::EscapeControls(method) +
                           "\" is neither diagonal nor regions: using diagonal.");
    }
    settings.minFrames = util::NumericEditValue(minFrames);
    if (settings.minFrames < 1) {
        problems.push_back("[detection] Min_Frames " + util::EscapeControls(minFrames) +
                           " is not a whole number of at least 1: using 1.");
        settings.minFrames = 1;
    }
    util::PercentRects rects = util::ParsePercentRects(mask);
    for (const std::string& problem : rects.problems) {
        problems.push_back("[detection] Mask: " + util::EscapeControls(problem) +
                           ", left out: using \"" + util::FormatPercentRects(rects.rects) + "\".");
    }
    // Moved only after the loop, since each message prints the rectangles that were kept.
    settings.mask = std::move(rects.rects);
    return settings;
}

void Detector::configure(const DetectionSettings& settings) {
    // The pointer is checked too, so that equal settings still build a regions detector that is
    // absent.
    if (settings == settings_ && (regions_ != nullptr) == (settings.method == Method::Regions)) {
        return;
    }
    settings_ = settings;
    // Any difference gets here, even Min_Frames alone going from 1 to 2, and discards the learned
    // reference.
    regions_.reset();
    if (settings_.method == Method::Regions) {
        regions_ = std::make_unique<RegionsDetector>();
        regions_->setMask(settings_.mask);
    }
}

Comparison Detector::compare(const frame::Frame& newest, const frame::Frame& previous,
                             double& Change_Percent) {
    if (regions_ != nullptr) {
        return regions_->compare(newest, Change_Percent);
    }
    if (settings_.mask.empty()) {
        return CompareFrames(newest, previous, Change_Percent);
    }
    return CompareFrames(newest, previous, settings_.mask, Change_Percent);
}

}  // namespace vardeno::detect
