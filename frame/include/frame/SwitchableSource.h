#pragma once
// A frame source whose camera can be exchanged while the recorder runs: the user
// chooses another camera and the next tick grabs from it, without a restart.

#include <memory>
#include <utility>

#include "frame/FrameSource.h"

namespace vardeno::frame {

class SwitchableSource final : public FrameSource {
  public:
    explicit SwitchableSource(std::unique_ptr<FrameSource> source) : source_(std::move(source)) {}

    void OpenCaptureDevice() override {
        opened_ = true;
        source_->OpenCaptureDevice();
    }
    Grab GrabFrame() override { return source_->GrabFrame(); }

    // The old source goes; the new one opens at once when the old one had been opened.
    void replace(std::unique_ptr<FrameSource> source) {
        source_ = std::move(source);
        if (opened_) {
            source_->OpenCaptureDevice();
        }
    }

  private:
    std::unique_ptr<FrameSource> source_;
    bool opened_ = false;
};

}  // namespace vardeno::frame
