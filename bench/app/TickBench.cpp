// One whole recording tick (a 1280 x 720 frame in, a 640 x 480 JPEG written) against
// its parts measured in the same run: the detector and the save.

#include <benchmark/benchmark.h>

#include <array>
#include <mutex>

#include "BenchSupport.h"
#include "app/Recorder.h"
#include "detect/ChangeDetector.h"

namespace {

using vardeno::bench::BenchFolder;
using vardeno::bench::Scene;
namespace app = vardeno::app;
namespace frame = vardeno::frame;

// Hands out two different scenes in turn, as a camera would new frames.
class AlternatingSource final : public frame::FrameSource {
  public:
    AlternatingSource() : frames_{Scene(1280, 720, 1), Scene(1280, 720, 2)} {}
    void OpenCaptureDevice() override {}
    frame::Grab GrabFrame() override { return {frames_[next_++ % 2], true}; }

  private:
    std::array<frame::Frame, 2> frames_;
    unsigned next_ = 0;
};

class NoUpload final : public vardeno::upload::UploadStarter {
  public:
    void Start() override {}
};

class SteadyTicks final : public vardeno::util::TickClock {
  public:
    std::uint32_t now() override { return now_ += 200; }

  private:
    std::uint32_t now_ = 0;
};

class FixedTime final : public vardeno::util::WallClock {
  public:
    vardeno::util::LocalDateTime now() override { return {2026, 12, 21, 10, 0, 0}; }
};

class NoProtection final : public vardeno::settings::SecretProtector {
  public:
    std::string protect(std::string_view clear) override { return std::string(clear); }
    std::string unprotect(std::string_view stored) override { return std::string(stored); }
};

void BM_RecordingTick(benchmark::State& state) {
    BenchFolder dir;
    AlternatingSource source;
    NoUpload upload;
    SteadyTicks ticks;
    FixedTime wall;
    NoProtection protector;
    app::RecorderState recorderState;
    app::Recorder recorder(recorderState, source, upload, ticks, wall, protector);
    vardeno::settings::Controls controls;
    controls.DED_Dest_Folder = dir.path().string();
    controls.EDT_Timer_Refresh = "200";
    controls.EDT_Seuil_Detect = "5";
    controls.CBX_JPEG_Size = 0;
    controls.CKB_Use_Same_File_Name = true;  // one file, rewritten: the disk does not fill up
    recorder.FormCreate();
    recorder.BTN_Start_Stop_RecClick(true);
    for (auto _ : state) {
        recorder.TMR_Refresh_IMGTimer(controls);
        std::lock_guard lock(recorderState.Upload_Lock);
        recorderState.Upload_Queue.clear();
    }
    if (!recorder.indicators().statusText.empty()) {
        state.SkipWithError(recorder.indicators().statusText.c_str());
    }
}
BENCHMARK(BM_RecordingTick)->Unit(benchmark::kMillisecond);

// The parts, measured in the same run.
void BM_Part_CompareImages(benchmark::State& state) {
    const frame::Frame a = Scene(1280, 720, 1);
    const frame::Frame b = Scene(1280, 720, 2);
    double change = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vardeno::detect::CompareImages(a, b, change));
    }
}
BENCHMARK(BM_Part_CompareImages)->Unit(benchmark::kMillisecond);

void BM_Part_Save(benchmark::State& state) {
    BenchFolder dir;
    // The same two frames in turn as the tick gets, so both see the same caches.
    const std::array<frame::Frame, 2> frames{Scene(1280, 720, 1), Scene(1280, 720, 2)};
    vardeno::record::FrameRecorder recorder;
    const std::string dest = dir.dest();
    std::int32_t number = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(recorder.save({.frame = frames[static_cast<unsigned>(number) % 2],
                                                .Dest_Folder = dest,
                                                .Frame_Count = ++number,
                                                .Use_Same_File_Name = true,
                                                .File_Name_Prefix = "Img_",
                                                .CBX_JPEG_Size = 0,
                                                .now = {2026, 12, 21, 10, 0, 0}}));
    }
}
BENCHMARK(BM_Part_Save)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
