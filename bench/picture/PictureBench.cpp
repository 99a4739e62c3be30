// What the [picture] settings cost: the time stamp per saved 640 x 480 file (a new
// text, as once a second, and the same text again), beside the copy of the picture
// it draws into; the privacy mask per camera frame; the pre-capture ring's one
// scaled copy per new frame while armed, and the tick without a new frame with a
// full ring against the same tick without pre-capture, side by side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "TickFakes.h"
#include "app/Recorder.h"
#include "picture/PreCaptureRing.h"
#include "picture/PrivacyMask.h"
#include "picture/TimeStamp.h"

namespace {

namespace app = vardeno::app;
namespace frame = vardeno::frame;
namespace picture = vardeno::picture;
using vardeno::bench::BenchFolder;
using vardeno::bench::FixedTime;
using vardeno::bench::MinAndMax;
using vardeno::bench::NoProtection;
using vardeno::bench::NoUpload;
using vardeno::bench::Scene;
using vardeno::bench::SteadyTicks;

#define PICTURE_BENCHMARK(name)         \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMicrosecond) \
        ->Repetitions(5)                \
        ->Apply(MinAndMax)              \
        ->ReportAggregatesOnly(true)

void Stamp(benchmark::State& state, bool newText) {
    std::vector<std::string> problems;
    picture::TimeStamp stamp;
    stamp.setFormat("%Y-%m-%d %H:%M:%S", problems);
    if (!stamp.active()) {
        state.SkipWithError(problems.empty() ? "no stamp" : problems.front().c_str());
        return;
    }
    const frame::Frame scene = Scene(640, 480);
    std::vector<std::uint32_t> pixels(scene.pixels().begin(), scene.pixels().end());
    int second = 0;
    for (auto _ : state) {
        if (newText) {
            second = (second + 1) % 60;
        }
        stamp.draw(pixels, 640, 480, {2026, 12, 25, 7, 5, second});
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
void BM_Stamp_640x480_NewText(benchmark::State& state) {
    Stamp(state, true);
}
void BM_Stamp_640x480_SameText(benchmark::State& state) {
    Stamp(state, false);
}
PICTURE_BENCHMARK(BM_Stamp_640x480_NewText);
PICTURE_BENCHMARK(BM_Stamp_640x480_SameText);

// The copy a camera frame already at the file's size needs before the stamp is drawn.
void BM_Stamp_CopyOf640x480(benchmark::State& state) {
    const frame::Frame scene = Scene(640, 480);
    std::vector<std::uint32_t> pixels(scene.pixels().size());
    for (auto _ : state) {
        std::memcpy(pixels.data(), scene.pixels().data(), scene.pixels().size_bytes());
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}
PICTURE_BENCHMARK(BM_Stamp_CopyOf640x480);

// Two masks over a quarter of the picture: the masked frame made (what every new
// frame costs) and then read whole (what the preview adds; a converted frame's copy).
void Mask(benchmark::State& state, bool readWhole) {
    const int width = static_cast<int>(state.range(0));
    const frame::Frame scene = Scene(width, width * 3 / 4);
    picture::PrivacyMask mask;
    mask.setAreas({{0, 0, 25, 50}, {60, 60, 85, 100}});
    for (auto _ : state) {
        const frame::Frame masked = mask.apply(scene);
        if (readWhole) {
            benchmark::DoNotOptimize(masked.pixels().data());
        }
        benchmark::DoNotOptimize(masked.width());
    }
}
void BM_Mask_Made(benchmark::State& state) {
    Mask(state, false);
}
void BM_Mask_ReadWhole(benchmark::State& state) {
    Mask(state, true);
}
PICTURE_BENCHMARK(BM_Mask_Made)->Arg(640);
PICTURE_BENCHMARK(BM_Mask_ReadWhole)->Arg(640);

// One new 1280 x 720 camera frame into a full ring of 640 x 480 frames.
void BM_PreCapture_KeepOneFrame(benchmark::State& state) {
    const frame::Frame scene = Scene(1280, 720);
    picture::PreCaptureRing ring;
    ring.setCapacity(picture::kMaxPreCapture);
    for (auto _ : state) {
        ring.keep(scene, 640, 480, {2026, 12, 25, 7, 5, 0});
    }
}
PICTURE_BENCHMARK(BM_PreCapture_KeepOneFrame);

// A still scene: new frames until the ring is full, then a camera slower than the
// tick (the same frame, not new).
class StillSource final : public frame::FrameSource {
  public:
    void OpenCaptureDevice() override {}
    frame::Grab GrabFrame() override { return {frame_, ++grabs_ <= kNewFrames}; }
    static constexpr int kNewFrames = picture::kMaxPreCapture + 1;

  private:
    frame::Frame frame_ = Scene(1280, 720);
    int grabs_ = 0;
};

// Armed, waiting for motion, on ticks without a new frame: the ring full or none.
void ArmedTickWithoutNewFrame(benchmark::State& state, const char* preCapture) {
    BenchFolder dir;
    StillSource source;
    NoUpload upload;
    SteadyTicks ticks;
    FixedTime wall;
    NoProtection protector;
    app::RecorderState recorderState;
    app::Recorder recorder(recorderState, source, upload, ticks, wall, protector);
    vardeno::settings::Controls controls =
        vardeno::bench::RecordingControls(dir.path().string(), false);
    controls.Pre_Capture = preCapture;
    recorder.FormCreate();
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    for (int i = 0; i < StillSource::kNewFrames; ++i) {
        recorder.TMR_Refresh_IMGTimer(controls);
    }
    for (auto _ : state) {
        recorder.TMR_Refresh_IMGTimer(controls);
    }
    if (!recorder.indicators().statusText.empty()) {
        state.SkipWithError(recorder.indicators().statusText.c_str());
    }
}
void BM_ArmedTick_NoNewFrame_PreCapture0(benchmark::State& state) {
    ArmedTickWithoutNewFrame(state, "0");
}
void BM_ArmedTick_NoNewFrame_PreCapture50(benchmark::State& state) {
    ArmedTickWithoutNewFrame(state, "50");
}
PICTURE_BENCHMARK(BM_ArmedTick_NoNewFrame_PreCapture0);
PICTURE_BENCHMARK(BM_ArmedTick_NoNewFrame_PreCapture50);

}  // namespace

BENCHMARK_MAIN();
