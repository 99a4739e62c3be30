#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchSupport.h"
#include "detect/ChangeDetector.h"
#include "frame/Frame.h"

namespace {

using vardeno::frame::Frame;

using vardeno::bench::Scene;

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

}  // namespace

BENCHMARK_MAIN();
