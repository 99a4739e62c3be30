#pragma once
// What the tick benchmarks give the recorder instead of a camera, a worker, clocks
// and the password protection.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "BenchSupport.h"
#include "frame/FrameSource.h"
#include "settings/Settings.h"
#include "upload/UploadQueue.h"
#include "util/Clock.h"

namespace vardeno::bench {

// Hands out two different 1280 x 720 scenes in turn, as a camera would new frames.
class AlternatingSource final : public frame::FrameSource {
  public:
    AlternatingSource() : frames_{Scene(1280, 720, 1), Scene(1280, 720, 2)} {}
    void OpenCaptureDevice() override {}
    frame::Grab GrabFrame() override { return {frames_[next_++ % 2], true}; }

  private:
    std::array<frame::Frame, 2> frames_;
    unsigned next_ = 0;
};

class NoUpload final : public upload::UploadStarter {
  public:
    void Start() override {}
};

class SteadyTicks final : public util::TickClock {
  public:
    std::uint32_t now() override { return now_ += 200; }

  private:
    std::uint32_t now_ = 0;
};

class FixedTime final : public util::WallClock {
  public:
    explicit FixedTime(util::LocalDateTime at = {2026, 12, 21, 10, 0, 0}) : at_(at) {}
    util::LocalDateTime now() override { return at_; }

  private:
    util::LocalDateTime at_;
};

class NoProtection final : public settings::SecretProtector {
  public:
    std::string protect(std::string_view clear) override { return std::string(clear); }
    std::string unprotect(std::string_view stored) override { return std::string(stored); }
};

}  // namespace vardeno::bench
