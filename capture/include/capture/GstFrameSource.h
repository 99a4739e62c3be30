#pragma once
// The camera on GStreamer: one pipeline ending in an appsink that keeps only
// the newest frame, converted to the packed format when a grab takes it.

#include <chrono>
#include <memory>
#include <string_view>

#include "frame/FrameSource.h"

namespace vardeno::capture {

class GstFrameSource final : public frame::FrameSource {
  public:
    // How long a source that has delivered may go without a new frame before it
    // counts as lost: a camera that hangs without an error is not recorded as a
    // frozen picture.
    static constexpr std::chrono::milliseconds kDefaultStallDeadline{10'000};
    // How long a source that failed or was lost waits before it is opened again.
    static constexpr std::chrono::seconds kRetryDelay{2};

    // Never throws: a text that names nothing usable makes every grab fail
    // with the reason.
    explicit GstFrameSource(std::string_view spec,
                            std::chrono::milliseconds stallDeadline = kDefaultStallDeadline);
    ~GstFrameSource() override;
    GstFrameSource(const GstFrameSource&) = delete;
    GstFrameSource& operator=(const GstFrameSource&) = delete;

    // Starts opening the source on the source's own thread and returns at once.
    void OpenCaptureDevice() override;

    // Takes the newest frame without waiting, or the current one again (not new)
    // when nothing came since the last grab. A failed or lost source throws
    // ("camera lost: <reason>") and is reopened every kRetryDelay in the background.
    frame::Grab GrabFrame() override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

std::unique_ptr<frame::FrameSource> MakeFrameSource(std::string_view spec);

}  // namespace vardeno::capture
