#pragma once
// The [picture] section's values as the recorder uses them.

#include <string>
#include <string_view>
#include <vector>

#include "util/PercentRects.h"

namespace vardeno::picture {

struct PictureSettings {
    int preCapture = 0;     // frames saved before a motion event's trigger, 0..50
    std::string timestamp;  // strftime format; empty: no stamp
    std::vector<util::PercentRect> privacy;

    friend bool operator==(const PictureSettings&, const PictureSettings&) = default;
};

// What the texts hold; each bad value is one sentence in `problems`, with the value
// used in its place (a count brought into range, a rectangle left out).
PictureSettings ParsePictureSettings(std::string_view preCapture, std::string_view timestamp,
                                     std::string_view privacy, std::vector<std::string>& problems);

}  // namespace vardeno::picture
