// The main thread's time per tick with a raw YUY2 camera at 1280 x 720 and 1920 x
// 1080, side by side in one run: the recorded tick as it is (pixels converted
// where they are read), its parts, the same tick converting the whole frame first,
// the floor for the job (only the used YUY2 samples, 4:2:0 JPEG at quality 80,
// written and renamed), and the idle tick against the grab alone. Every figure is
// repeated; min, median and max are printed.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "RawConverter.h"
#include "RawJpegFloor.h"
#include "TickFakes.h"
#include "app/Recorder.h"
#include "detect/ChangeDetector.h"
#include "record/JpegEncoder.h"
#include "record/NearestScaler.h"
#include "util/Files.h"

namespace {

using vardeno::bench::BenchFolder;
using vardeno::bench::FixedTime;
using vardeno::bench::MinAndMax;
using vardeno::bench::NoProtection;
using vardeno::bench::NoUpload;
using vardeno::bench::RecordingControls;
using vardeno::bench::Scene;
using vardeno::bench::SteadyTicks;
using vardeno::bench::TimeTicks;
namespace app = vardeno::app;
namespace capture = vardeno::capture;
namespace frame = vardeno::frame;
namespace record = vardeno::record;

constexpr int kOutWidth = 640;
constexpr int kOutHeight = 480;

std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// The bench's scene as a camera's YUY2 buffer (BT.601 video range, rows packed).
struct Yuy2 {
    Yuy2(int w, int h, std::uint32_t seed) : width(w), height(h) {
        const frame::Frame rgb = Scene(w, h, seed);
        const auto bytes = static_cast<gsize>(w) * static_cast<gsize>(h) * 2;
        buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; x += 2) {
                const auto yuv = [&](int px) {
                    const std::uint32_t p = rgb.at(px, y);
                    const int r = static_cast<int>(p & 0xFF);
                    const int g = static_cast<int>((p >> 8) & 0xFF);
                    const int b = static_cast<int>((p >> 16) & 0xFF);
                    return std::array<int, 3>{(66 * r + 129 * g + 25 * b + 128) / 256 + 16,
                                              (-38 * r - 74 * g + 112 * b + 128) / 256 + 128,
                                              (112 * r - 94 * g - 18 * b + 128) / 256 + 128};
                };
                const auto a = yuv(x);
                const auto c = yuv(x + 1);
                std::uint8_t* out =
                    map.data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                static_cast<std::size_t>(x)) *
                                   2;
                out[0] = Clamp(a[0]);
                out[1] = Clamp((a[1] + c[1]) / 2);
                out[2] = Clamp(c[0]);
                out[3] = Clamp((a[2] + c[2]) / 2);
            }
        }
        gst_buffer_unmap(buffer, &map);
        caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                   G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate",
                                   GST_TYPE_FRACTION, 30, 1, nullptr);
    }
    ~Yuy2() {
        gst_buffer_unref(buffer);
        gst_caps_unref(caps);
    }
    Yuy2(const Yuy2&) = delete;
    Yuy2& operator=(const Yuy2&) = delete;

    int width;
    int height;
    GstBuffer* buffer = nullptr;
    GstCaps* caps = nullptr;
};

// Two camera buffers in turn, each grab a new frame of the camera's buffer as
// the capture source makes it; `whole` converts each frame whole at once, as
// the program did before frames converted on demand.
class RawSource final : public frame::FrameSource {
  public:
    RawSource(int width, int height, bool whole) : whole_(whole) {
        frames_[0] = std::make_unique<Yuy2>(width, height, 1);
        frames_[1] = std::make_unique<Yuy2>(width, height, 2);
    }
    void OpenCaptureDevice() override {}
    frame::Grab GrabFrame() override {
        const Yuy2& raw = *frames_[next_++ % 2];
        current_ = {};
        current_ = converter_.convert(raw.caps, raw.buffer);
        if (whole_) {
            benchmark::DoNotOptimize(current_.pixels().data());
        }
        return {current_, true};
    }

  private:
    bool whole_;
    std::array<std::unique_ptr<Yuy2>, 2> frames_;
    capture::detail::RawConverter converter_;
    frame::Frame current_;
    unsigned next_ = 0;
};

void Tick(benchmark::State& state, bool whole, bool recording) {
    BenchFolder dir;
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), whole);
    NoUpload upload;
    SteadyTicks ticks;
    FixedTime wall;
    NoProtection protector;
    app::RecorderState recorderState;
    app::Recorder recorder(recorderState, source, upload, ticks, wall, protector);
    const vardeno::settings::Controls controls = RecordingControls(dir.path().string());
    recorder.FormCreate();
    if (recording) {
        recorder.BTN_Start_Stop_RecClick(true);
    }
    TimeTicks(state, recorder, recorderState, controls);
}

void BM_RecordedTick(benchmark::State& state) {
    Tick(state, false, true);
}
void BM_RecordedTick_WholeFrameFirst(benchmark::State& state) {
    Tick(state, true, true);
}
void BM_IdleTick(benchmark::State& state) {
    Tick(state, false, false);
}

// The source's own cost: a new frame of the camera's buffer, nothing read.
void BM_Part_Grab(benchmark::State& state) {
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.GrabFrame());
    }
}

void BM_Part_Compare(benchmark::State& state) {
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    frame::Frame previous = source.GrabFrame().frame;
    double change = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        frame::Frame newest = source.GrabFrame().frame;
        state.ResumeTiming();
        benchmark::DoNotOptimize(vardeno::detect::CompareImages(newest, previous, change));
        previous = std::move(newest);
    }
}

void BM_Part_PickAndConvert(benchmark::State& state) {
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    record::NearestScaler scaler;
    std::vector<std::uint32_t> out;
    for (auto _ : state) {
        state.PauseTiming();
        const frame::Frame f = source.GrabFrame().frame;
        state.ResumeTiming();
        scaler.scale(f, kOutWidth, kOutHeight, out);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_Part_Encode(benchmark::State& state) {
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    record::NearestScaler scaler;
    std::vector<std::uint32_t> scaled;
    scaler.scale(source.GrabFrame().frame, kOutWidth, kOutHeight, scaled);
    record::JpegEncoder encoder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(scaled, kOutWidth, kOutHeight).data());
    }
}

void BM_Part_WriteAndRename(benchmark::State& state) {
    BenchFolder dir;
    RawSource source(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    record::NearestScaler scaler;
    std::vector<std::uint32_t> scaled;
    scaler.scale(source.GrabFrame().frame, kOutWidth, kOutHeight, scaled);
    record::JpegEncoder encoder;
    const auto jpeg = encoder.encode(scaled, kOutWidth, kOutHeight);
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    std::string path = dir.dest();
    path += "Img_.jpg";  // appended: GCC 12 warns falsely (-Wrestrict) on string + literal
    for (auto _ : state) {
        vardeno::util::PendingFile file(path, std::as_bytes(std::span(bytes)));
        file.replace(path);
    }
}

// The floor: libjpeg fed the used YUY2 samples as 4:2:0 planes, no conversion.
using RawJpeg = vardeno::bench::RawJpegFloor;

void BM_Floor(benchmark::State& state) {
    BenchFolder dir;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::array<std::unique_ptr<Yuy2>, 2> frames{std::make_unique<Yuy2>(width, height, 1),
                                                      std::make_unique<Yuy2>(width, height, 2)};
    std::vector<int> columns;
    std::vector<int> rows;
    for (int i = 0; i < kOutWidth; ++i) {
        columns.push_back(record::NearestSource(i, width, kOutWidth));
    }
    for (int j = 0; j < kOutHeight; ++j) {
        rows.push_back(record::NearestSource(j, height, kOutHeight));
    }
    RawJpeg jpeg;
    std::string path = dir.dest();
    path += "Img_.jpg";  // appended: GCC 12 warns falsely (-Wrestrict) on string + literal
    unsigned next = 0;
    for (auto _ : state) {
        const Yuy2& raw = *frames[next++ % 2];
        GstMapInfo map;
        gst_buffer_map(raw.buffer, &map, GST_MAP_READ);
        jpeg.pick(raw.width, static_cast<std::size_t>(raw.width) * 2, columns, rows, map.data);
        gst_buffer_unmap(raw.buffer, &map);
        if (jpeg.encode() == 0) {
            state.SkipWithError("encoding failed");
            break;
        }
        vardeno::util::PendingFile file(path, std::as_bytes(std::span(jpeg.bytes())));
        file.replace(path);
    }
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({1280, 720})->Args({1920, 1080});
    b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true);
    MinAndMax(b);
}

BENCHMARK(BM_RecordedTick)->Apply(Sizes);
BENCHMARK(BM_Part_Grab)->Apply(Sizes);
BENCHMARK(BM_Part_Compare)->Apply(Sizes);
BENCHMARK(BM_Part_PickAndConvert)->Apply(Sizes);
BENCHMARK(BM_Part_Encode)->Apply(Sizes);
BENCHMARK(BM_Part_WriteAndRename)->Apply(Sizes);
BENCHMARK(BM_RecordedTick_WholeFrameFirst)->Apply(Sizes);
BENCHMARK(BM_Floor)->Apply(Sizes);
BENCHMARK(BM_IdleTick)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    // The figures stand side by side: repetitions of all benchmarks interleave, so
    // that a change in the machine's load falls on each alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
