/*
 * Times the steps of saving one recorded picture, first apart and then together. Scaling, encoding
 * and three ways of writing a file each get their own benchmark, and the last one runs the whole
 * save through FrameRecorder, so its time can be set beside the parts. Inputs are built before
 * each timed loop. The write benchmarks share one constant buffer and the same file name, so they
 * differ only in how the bytes reach the disk.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "frame/Frame.h"
#include "record/FrameRecorder.h"
#include "record/JpegEncoder.h"
#include "record/NearestScaler.h"
#include "util/Files.h"

namespace {

using vardeno::frame::Frame;
namespace record = vardeno::record;
namespace util = vardeno::util;

using vardeno::bench::BenchFolder;
using vardeno::bench::Scene;

void BM_Scale_ColumnTable(benchmark::State& state) {
    const Frame frame = Scene(1280, 720);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // The scaler and the output vector live across the iterations, so storage they hold can be
    // used again and the loop need not start from nothing each time.
    record::NearestScaler scaler;
    std::vector<std::uint32_t> out;
    for (auto _ : state) {
        scaler.scale(frame, width, height, out);
        benchmark::DoNotOptimize(out.data());
        // With the pointer handed out above, this makes the compiler treat the pixels as read, so
        // it cannot drop the stores as unused.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Scale_ColumnTable)->Args({640, 480})->Unit(benchmark::kMicrosecond);

// The same mapping with the source column worked out for every pixel. The sizes
// come from the arguments so the compiler cannot fold the division away.
void BM_Scale_DivisionPerPixel(benchmark::State& state) {
    const Frame frame = Scene(1280, 720);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    // The loop below writes through a bare pointer, so the buffer needs its full size beforehand:
    // 640 x 480 gives 307,200 pixels.
    std::vector<std::uint32_t> out(static_cast<std::size_t>(width * height));
    for (auto _ : state) {
        std::uint32_t* target = out.data();
        for (int y = 0; y < height; ++y) {
            // The row is mapped once per line and the column once per pixel, so a 640 x 480
            // picture takes 480 + 307,200 calls of NearestSource.
            const std::uint32_t* source =
                frame.row(record::NearestSource(y, frame.height(), height));
            for (int x = 0; x < width; ++x) {
                *target++ = source[record::NearestSource(x, frame.width(), width)];
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Scale_DivisionPerPixel)->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_Encode(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = width * 3 / 4;
    record::NearestScaler scaler;
    std::vector<std::uint32_t> scaled;
    // Scaling happens once, before the loop, so only the encoder is timed. The height follows from
    // the width at 4:3: 640 gives 480 and 320 gives 240.
    scaler.scale(Scene(1280, 720), width, height, scaled);
    record::JpegEncoder encoder;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto jpeg = encoder.encode(scaled, width, height);
        bytes = jpeg.size();
        benchmark::DoNotOptimize(jpeg.data());
    }
    // The size is that of the last picture encoded, in whole KiB rounded down.
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + ", " +
                   std::to_string(bytes / 1024) + " KiB");
}
BENCHMARK(BM_Encode)->Arg(640)->Arg(320)->Unit(benchmark::kMicrosecond);

// Built on the first call and shared afterwards. The callers fetch it before their loops, so the
// filling is never timed.
const std::vector<std::uint8_t>& FiftyKilobytes() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> b(50 * 1024);
        for (std::size_t i = 0; i < b.size(); ++i) {
            // The cast keeps the low eight bits, so index 2 gives 262 - 256 = 6. As 131 is odd,
            // the pattern runs through all 256 values before it repeats.
            b[i] = static_cast<std::uint8_t>(i * 131);
        }
        return b;
    }();
    return bytes;
}

// Truncate and rewrite in place, as a plain save would.
void BM_Write_Plain(benchmark::State& state) {
    BenchFolder dir;
    const std::string path = dir.dest() + "I_10_00_00__00001.jpg";
    const auto& bytes = FiftyKilobytes();
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // The null test comes first, so fwrite never gets a null file; a short write counts as a
        // failure too.
        if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
            state.SkipWithError("write failed");
        }
        // Closing belongs to the timed work, because it hands over what stdio still holds in its
        // buffer.
        if (f != nullptr) {
            std::fclose(f);
        }
    }
}
BENCHMARK(BM_Write_Plain)->Unit(benchmark::kMicrosecond);

void BM_Write_TemporaryAndRename(benchmark::State& state) {
    BenchFolder dir;
    const std::string path = dir.dest() + "I_10_00_00__00001.jpg";
    const auto& bytes = FiftyKilobytes();
    for (auto _ : state) {
        // From the second iteration on, the target already exists, so this times replacing a file
        // rather than creating one.
        util::ReplaceFile(path, std::as_bytes(std::span(bytes)));
    }
}
BENCHMARK(BM_Write_TemporaryAndRename)->Unit(benchmark::kMicrosecond);

// The settings file's way, flushed to the disk: what a recording would pay for it.
void BM_Write_TemporaryAndRename_Durable(benchmark::State& state) {
    BenchFolder dir;
    const std::string path = dir.dest() + "I_10_00_00__00001.jpg";
    const auto& bytes = FiftyKilobytes();
    for (auto _ : state) {
        util::ReplaceFile(path, std::as_bytes(std::span(bytes)), {.durable = true});
    }
}
BENCHMARK(BM_Write_TemporaryAndRename_Durable)->Unit(benchmark::kMicrosecond);

// One whole save as a recording tick makes it: a 1280 x 720 frame in, names and
// folders, scaling, encoding and the write of a 640 x 480 JPEG.
void BM_Save(benchmark::State& state) {
    BenchFolder dir;
    const std::string dest = dir.dest();
    const Frame frame = Scene(1280, 720);
    record::FrameRecorder recorder;
    // The time and the event stay fixed, so only Frame_Count tells the saves apart. It is raised
    // before each save, which makes the first one 8.
    record::SaveRequest request{.frame = frame,
                                .Dest_Folder = dest,
                                .Rec_Motion = true,
                                .Event_Count = 3,
                                .Frame_Count = 7,
                                .File_Name_Prefix = "Img_",
                                .CBX_JPEG_Size = 0,
                                .now = {2026, 12, 21, 10, 0, 0}};
    for (auto _ : state) {
        // A name of its own each time, as the frame count gives: no taken-name retries.
        ++request.Frame_Count;
        benchmark::DoNotOptimize(recorder.save(request));
    }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
