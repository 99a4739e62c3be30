#pragma once
// Converts one raw video buffer to the packed format; keeps its converter
// while the caps stay the same. Used by one thread at a time.

#include <gst/gst.h>
#include <gst/video/video.h>

#include "GstPtr.h"
#include "frame/Frame.h"

namespace vardeno::capture::detail {

class RawConverter {
  public:
    // Throws std::runtime_error for caps it cannot convert or a buffer it cannot map.
    frame::Frame convert(GstCaps* caps, GstBuffer* buffer);

  private:
    void configure(GstCaps* caps);

    CapsPtr caps_;
    GstVideoInfo in_{};
    GstVideoInfo out_{};
    ConverterPtr converter_;
};

}  // namespace vardeno::capture::detail
