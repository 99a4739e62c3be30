#pragma once
// The camera on GStreamer: one pipeline ending in an appsink that keeps only
// the newest frame, converted to the packed format when a grab takes it.

#include <memory>
#include <string_view>

#include "capture/FrameSource.h"

namespace vardeno::capture {

class GstFrameSource final : public FrameSource {
  public:
    // Never throws: a text that names nothing usable makes every grab fail
    // with the reason.
    explicit GstFrameSource(std::string_view spec);
    ~GstFrameSource() override;
    GstFrameSource(const GstFrameSource&) = delete;
    GstFrameSource& operator=(const GstFrameSource&) = delete;

    // Starts opening the source on the source's own thread and returns at once.
    void OpenCaptureDevice() override;

    // Takes the newest frame without waiting. A failed or lost source throws
    // ("camera lost: <reason>") and is reopened every 2 s in the background.
    Frame GrabFrame() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<FrameSource> MakeFrameSource(std::string_view spec);

}  // namespace vardeno::capture
