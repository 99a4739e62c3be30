#pragma once
// Areas of the picture that nobody may see: filled black in the frame as it enters
// the tick, so the detector, the preview, the saved files, their uploads and every
// observer get the masked picture and nothing behind a mask can start an event.

#include <memory>
#include <vector>

#include "frame/Frame.h"
#include "util/PercentRects.h"

namespace vardeno::picture {

class PrivacyMask {
  public:
    void setAreas(std::vector<util::PercentRect> areas);
    bool empty() const { return areas_.empty(); }

    // The frame with its masked areas black: the same frame when there is no mask,
    // else a frame that reads through the masks (nothing is copied or converted
    // until a step reads; the whole picture at most once).
    frame::Frame apply(const frame::Frame& frame);

  private:
    std::vector<util::PercentRect> areas_;
    // The areas in pixels for the last frame size, shared with the frames masked.
    int width_ = -1;
    int height_ = -1;
    std::shared_ptr<const std::vector<util::PixelRect>> pixels_;
};

}  // namespace vardeno::picture
