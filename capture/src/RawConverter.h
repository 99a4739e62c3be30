#pragma once
// Turns one raw video buffer into a frame that keeps the buffer in the camera's
// format and converts only the pixels a step reads, as the whole-frame converter
// would convert them; keeps its converter while the caps stay the same. Used by
// one thread at a time.

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>

#include "GstPtr.h"
#include "frame/Frame.h"

namespace vardeno::capture::detail {

class RawFormat;

class RawConverter {
  public:
    // Throws std::runtime_error for caps it cannot convert or a buffer it cannot map.
    frame::Frame convert(GstCaps* caps, GstBuffer* buffer);

    // False where frames of the last caps were converted whole at once: only
    // GStreamer's converter gives their colours.
    bool convertsOnDemand() const;

  private:
    CapsPtr caps_;
    std::shared_ptr<const RawFormat> format_;
};

}  // namespace vardeno::capture::detail
