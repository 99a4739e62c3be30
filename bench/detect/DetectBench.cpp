// The detectors' cost per tick, side by side in one run: the diagonals and the
// regions on packed frames (640x480, 1280x720, and 1920x1080 as an MJPEG camera's
// decoded frames are), and on 1920x1080 raw YUY2 frames converted where they are
// read, as a raw camera delivers them. Every figure is repeated; min, median and
// max are printed.

#include <benchmark/benchmark.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "RawConverter.h"
#include "detect/ChangeDetector.h"
#include "detect/Detection.h"
#include "frame/Frame.h"

namespace {

using vardeno::frame::Frame;

using vardeno::bench::MinAndMax;
using vardeno::bench::Scene;
namespace detect = vardeno::detect;

void BM_CompareImages(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16 == 360 ? 480 : width * 9 / 16;  // 640x480, 1280x720
    const Frame previous = Scene(width, height, 1);
    const Frame newest = Scene(width, height, 2);
    double change = 0.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(vardeno::detect::CompareImages(newest, previous, change));
        benchmark::DoNotOptimize(change);
    }
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
BENCHMARK(BM_CompareImages)->Arg(640)->Arg(1280)->Unit(benchmark::kMicrosecond);

void Statistics(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
    MinAndMax(b);
}

// One tick's comparison through the recorder's detector, two scenes in turn (the
// regions detector compares each with what it learned).
void Compare(benchmark::State& state, detect::Method method, const std::array<Frame, 2>& frames) {
    detect::Detector detector;
    detector.configure({.method = method, .minFrames = 1, .mask = {}});
    double change = 0.0;
    unsigned next = 0;
    for (auto _ : state) {
        const Frame& newest = frames[next % 2];
        const Frame& previous = frames[(next + 1) % 2];
        ++next;
        benchmark::DoNotOptimize(detector.compare(newest, previous, change));
        benchmark::DoNotOptimize(change);
    }
}

void Packed(benchmark::State& state, detect::Method method) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::array<Frame, 2> frames{Scene(width, height, 1), Scene(width, height, 2)};
    Compare(state, method, frames);
}

void BM_Diagonal_Packed(benchmark::State& state) {
    Packed(state, detect::Method::Diagonal);
}
void BM_Regions_Packed(benchmark::State& state) {
    Packed(state, detect::Method::Regions);
}
BENCHMARK(BM_Diagonal_Packed)->Args({640, 480})->Args({1920, 1080})->Apply(Statistics);
BENCHMARK(BM_Regions_Packed)->Args({640, 480})->Args({1920, 1080})->Apply(Statistics);

// The bench scene as a raw camera's YUY2 frame (BT.601 video range), converted on demand.
class Yuy2Frame {
  public:
    Yuy2Frame(int w, int h, std::uint32_t seed) {
        const Frame rgb = Scene(w, h, seed);
        const auto bytes = static_cast<gsize>(w) * static_cast<gsize>(h) * 2;
        buffer_ = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer_, &map, GST_MAP_WRITE);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; x += 2) {
                const auto luma = [&](int px) {
                    const std::uint32_t p = rgb.at(px, y);
                    const int r = static_cast<int>(p & 0xFF);
                    const int g = static_cast<int>((p >> 8) & 0xFF);
                    const int b = static_cast<int>((p >> 16) & 0xFF);
                    return static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 128) / 256 + 16);
                };
                std::uint8_t* out =
                    map.data + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) +
                                static_cast<std::size_t>(x)) *
                                   2;
                out[0] = luma(x);
                out[1] = 128;
                out[2] = luma(x + 1);
                out[3] = 128;
            }
        }
        gst_buffer_unmap(buffer_, &map);
        caps_ = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                    G_TYPE_INT, w, "height", G_TYPE_INT, h, "framerate",
                                    GST_TYPE_FRACTION, 30, 1, nullptr);
    }
    ~Yuy2Frame() {
        gst_buffer_unref(buffer_);
        gst_caps_unref(caps_);
    }
    Yuy2Frame(const Yuy2Frame&) = delete;
    Yuy2Frame& operator=(const Yuy2Frame&) = delete;

    // A new frame of the buffer, nothing converted yet, as each grab makes one.
    Frame grab(vardeno::capture::detail::RawConverter& converter) const {
        return converter.convert(caps_, buffer_);
    }

  private:
    GstBuffer* buffer_ = nullptr;
    GstCaps* caps_ = nullptr;
};

void Raw(benchmark::State& state, detect::Method method) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const Yuy2Frame a(width, height, 1);
    const Yuy2Frame b(width, height, 2);
    vardeno::capture::detail::RawConverter converter;
    detect::Detector detector;
    detector.configure({.method = method, .minFrames = 1, .mask = {}});
    double change = 0.0;
    Frame previous = a.grab(converter);
    unsigned next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Frame newest = (++next % 2 == 0 ? a : b).grab(converter);
        state.ResumeTiming();
        benchmark::DoNotOptimize(detector.compare(newest, previous, change));
        benchmark::DoNotOptimize(change);
        previous = std::move(newest);
    }
}

void BM_Diagonal_RawYuy2(benchmark::State& state) {
    Raw(state, detect::Method::Diagonal);
}
void BM_Regions_RawYuy2(benchmark::State& state) {
    Raw(state, detect::Method::Regions);
}
BENCHMARK(BM_Diagonal_RawYuy2)->Args({1920, 1080})->Apply(Statistics);
BENCHMARK(BM_Regions_RawYuy2)->Args({1920, 1080})->Apply(Statistics);

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    // Side by side: the repetitions of all benchmarks interleave, so that a change in
    // the machine's load falls on each alike.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
