#pragma once
// The detection settings and the detector they choose: the diagonals (the value
// the change bar and the threshold were first defined against) or the regions.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "detect/ChangeDetector.h"
#include "detect/RegionsDetector.h"
#include "frame/Frame.h"
#include "util/PercentRects.h"

namespace vardeno::detect {

enum class Method { Diagonal, Regions };

struct DetectionSettings {
    Method method = Method::Diagonal;
    std::int32_t minFrames = 1;
    std::vector<util::PercentRect> mask;

    friend bool operator==(const DetectionSettings&, const DetectionSettings&) = default;
};

// The settings from their texts (Method, Min_Frames, Mask), with one sentence for
// each part that was wrong and the value used instead: an unknown method is
// "diagonal", a Min_Frames below 1 is 1, a bad rectangle of the mask is left out.
DetectionSettings ParseDetectionSettings(std::string_view method, std::string_view minFrames,
                                         std::string_view mask, std::vector<std::string>& problems);

class Detector {
  public:
    // A change of settings starts the regions detector afresh; the same settings
    // again keep what it learned.
    void configure(const DetectionSettings& settings);
    const DetectionSettings& settings() const { return settings_; }

    // The change between the newest frame and the previous one (the diagonals), or
    // against what the regions detector learned (it reads only the newest).
    Comparison compare(const frame::Frame& newest, const frame::Frame& previous,
                       double& Change_Percent);

    // What the regions detector saw last; null while the diagonals are chosen.
    const RegionsDetector::Seen* regionsSeen() const {
        return regions_ != nullptr ? &regions_->seen() : nullptr;
    }

    const std::vector<bool>* regionsCells() const {
        return regions_ != nullptr ? &regions_->changedCells() : nullptr;
    }

  private:
    DetectionSettings settings_;
    std::unique_ptr<RegionsDetector> regions_;  // only while chosen
};

}  // namespace vardeno::detect
