#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "capture/Frame.h"
#include "detect/ChangeDetector.h"

namespace {

using vardeno::capture::Frame;

// A camera-like picture: colour bars over gradients, with noise that differs per seed.
Frame Scene(int width, int height, std::uint32_t seed) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) *
                                      static_cast<std::size_t>(height));
    std::uint32_t noise = seed;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245U + 12345U;
            const auto n = (noise >> 16) % 12;
            const int bar = x * 7 / width;
            const auto r = static_cast<std::uint32_t>((bar & 1) ? 200 : 40 + 150 * x / width) + n;
            const auto g = static_cast<std::uint32_t>((bar & 2) ? 190 : 30 + 180 * y / height) + n;
            const auto b = static_cast<std::uint32_t>((bar & 4) ? 200 : 60) + n;
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                   static_cast<std::size_t>(x)] = r + 256 * g + 65536 * b;
        }
    }
    return Frame(width, height, std::move(pixels));
}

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
