#pragma once
// What the tick benchmarks give the recorder instead of a camera, a worker, clocks
// and the password protection, and the recording they all time.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "BenchSupport.h"
#include "app/Recorder.h"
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

// Recording into `folder` at a 200 ms tick, 640 x 480 files. Same-name mode rewrites one
// file, so the disk does not fill up; otherwise each tick writes a new file.
inline settings::Controls RecordingControls(std::string folder, bool sameName = true) {
    settings::Controls controls;
    controls.DED_Dest_Folder = std::move(folder);
    controls.EDT_Timer_Refresh = "200";
    controls.EDT_Seuil_Detect = "5";
    controls.CBX_JPEG_Size = 0;
    controls.CKB_Use_Same_File_Name = sameName;
    return controls;
}

// One tick, the queue then emptied as an upload would empty it.
inline void TickAndSend(app::Recorder& recorder, app::RecorderState& recorderState,
                        const settings::Controls& controls) {
    recorder.TMR_Refresh_IMGTimer(controls);
    upload::UploadShared& shared = recorderState.uploads();
    std::lock_guard lock(shared.Upload_Lock);
    shared.Upload_Queue.clear();
}

// Times one tick per iteration; the files still to be named are named after the
// loop, and a status text left by the ticks fails the benchmark.
inline void TimeTicks(benchmark::State& state, app::Recorder& recorder,
                      app::RecorderState& recorderState, const settings::Controls& controls) {
    for (auto _ : state) {
        TickAndSend(recorder, recorderState, controls);
    }
    recorder.finishFiles();
    if (!recorder.indicators().statusText.empty()) {
        state.SkipWithError(recorder.indicators().statusText.c_str());
    }
}

}  // namespace vardeno::bench
