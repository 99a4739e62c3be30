// One whole recording tick (a 1280 x 720 frame in, a 640 x 480 JPEG written) against
// its parts measured in the same run: the detector and the save; the tick with
// and without its upload journal side by side, with the files named on their own
// thread as in a run and in the tick; what naming a file costs that thread (its
// flush, the journal's entry, the rename, the folder's flush); the journal's entry
// alone, and the memory a start with a large backlog takes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "TickFakes.h"
#include "app/JournalNames.h"
#include "app/Recorder.h"
#include "detect/ChangeDetector.h"
#include "upload/UploadJournal.h"
#include "util/Files.h"

namespace {

using vardeno::bench::AlternatingSource;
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
namespace frame = vardeno::frame;

// The tick alone, or with its journal (as in a run: the recorder's own
// connection, the checkpointer beside it); the files named on the committer's
// thread as in a run, or in the tick itself.
void RecordingTick(benchmark::State& state, bool journaled, bool sameName,
                   bool namedInTick = false) {
    BenchFolder dir;
    AlternatingSource source;
    NoUpload upload;
    SteadyTicks ticks;
    FixedTime wall;
    NoProtection protector;
    vardeno::upload::OpenedJournal journal;
    if (journaled) {
        journal = vardeno::upload::OpenJournal(dir / "uploads.db", "bench");
    }
    app::RecorderState recorderState;
    app::Recorder recorder(recorderState, source, upload, ticks, wall, protector,
                           journal.recorder.get(), {.onCallersThread = namedInTick});
    const vardeno::settings::Controls controls = RecordingControls(dir.path().string(), sameName);
    recorder.FormCreate();
    recorder.BTN_Start_Stop_RecClick(true);
    TimeTicks(state, recorder, recorderState, controls);
}

void BM_RecordingTick(benchmark::State& state) {
    RecordingTick(state, false, true);
}
void BM_RecordingTick_Journal(benchmark::State& state) {
    RecordingTick(state, true, true);
}
void BM_RecordingTick_NewFiles(benchmark::State& state) {
    RecordingTick(state, false, false);
}
void BM_RecordingTick_NewFiles_Journal(benchmark::State& state) {
    RecordingTick(state, true, false);
}
void BM_RecordingTick_NewFiles_Journal_NamedInTick(benchmark::State& state) {
    RecordingTick(state, true, false, true);
}

// Each with min and max beside the mean and median over the repetitions.
#define TICK_BENCHMARK(name)            \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMillisecond) \
        ->Repetitions(5)                \
        ->Apply(MinAndMax)              \
        ->ReportAggregatesOnly(true)

TICK_BENCHMARK(BM_RecordingTick);
TICK_BENCHMARK(BM_RecordingTick_Journal);
TICK_BENCHMARK(BM_RecordingTick_NewFiles);
TICK_BENCHMARK(BM_RecordingTick_NewFiles_Journal);
TICK_BENCHMARK(BM_RecordingTick_NewFiles_Journal_NamedInTick);

// What naming a file costs the committer's thread, per file, in batches of
// range(0) files (4 at a 50 ms tick, 1 at 200 ms): the flush of each file, the
// journal's durable entry, the rename, the folder's flush and the confirmation.
void BM_Part_NameFiles(benchmark::State& state) {
    BenchFolder dir;
    vardeno::upload::OpenedJournal journal =
        vardeno::upload::OpenJournal(dir / "uploads.db", "bench");
    vardeno::upload::UploadShared shared;
    app::JournalNames names(*journal.recorder, shared);
    vardeno::record::FileCommitter committer(&names, {.gather = std::chrono::hours(1)});
    const std::vector<std::byte> bytes(60'000, std::byte{0x5a});
    const std::string day = "ZIVUD_2026_12_21/";
    std::filesystem::create_directories(dir / day);
    const auto batch = static_cast<int>(state.range(0));
    std::int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i) {
            const std::string name = "I_10_00_00__" + std::to_string(++n) + ".jpg";
            const std::string path = dir / (day + name);
            committer.hand({vardeno::util::PendingFile(path, bytes), {path, name, day}, false}, n);
        }
        state.ResumeTiming();
        committer.finish();
    }
    for (const auto& named : committer.takeNamed()) {
        if (!named.error.empty() || !named.logError.empty()) {
            state.SkipWithError((named.error + named.logError).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_Part_NameFiles)
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Apply(MinAndMax)
    ->ReportAggregatesOnly(true);

// The journal's part of naming one file alone, without the durable commit: its
// entry and its confirmation, in same-name mode with the removal of the file's row.
void BM_Part_JournalInsert(benchmark::State& state) {
    BenchFolder dir;
    vardeno::upload::UploadJournal journal(dir / "uploads.db");
    const bool sameName = state.range(0) != 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string name = sameName ? "Img_.jpg" : "I_10_00_00__" + std::to_string(++n);
        benchmark::DoNotOptimize(journal.add({dir / name, name, "ZIVUD_2026_12_21/"}, n, sameName));
    }
}
BENCHMARK(BM_Part_JournalInsert)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->Apply(MinAndMax)
    ->ReportAggregatesOnly(true);

// The spread of those entries over a long run, the slowest ones included (the
// recorder's connection: durable commits, the checkpointer beside it).
void BM_Part_JournalInsertSpread(benchmark::State& state) {
    BenchFolder dir;
    // As in a run: the checkpointer works beside the inserts.
    vardeno::upload::OpenedJournal opened =
        vardeno::upload::OpenJournal(dir / "uploads.db", "bench");
    vardeno::upload::UploadJournal& journal = *opened.recorder;
    std::vector<double> us;
    std::int64_t n = 0;
    for (auto _ : state) {
        const std::string name = "I_10_00_00__" + std::to_string(++n) + ".jpg";
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(journal.add({dir / name, name, "ZIVUD_2026_12_21/"}, n, false));
        us.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(us.begin(), us.end());
    state.counters["min_us"] = us.front();
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}
BENCHMARK(BM_Part_JournalInsertSpread)->Iterations(20'000)->Unit(benchmark::kMicrosecond);

// What flushing each JPEG and its folder costs (a 640 x 480 picture's size),
// against the plain write: what the tick would pay if it named the files itself.
void BM_Part_WriteJpeg(benchmark::State& state) {
    BenchFolder dir;
    const std::vector<std::byte> bytes(60'000, std::byte{0x5a});
    const bool durable = state.range(0) != 0;
    for (auto _ : state) {
        vardeno::util::ReplaceFile(dir / "Img_.jpg", bytes, {.durable = durable});
    }
}
BENCHMARK(BM_Part_WriteJpeg)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->Apply(MinAndMax)
    ->ReportAggregatesOnly(true);

// Resident memory of this process, in kB.
double ResidentKb() {
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

// A start over a journal of N waiting files: opened, the backlog counted, the
// first window read. Reports how much resident memory that took.
void BM_StartWithABacklog(benchmark::State& state) {
    BenchFolder dir;
    const std::string path = dir / "uploads.db";
    {
        vardeno::upload::UploadJournal journal(path);
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            const std::string name = "I_10_00_00__" + std::to_string(i) + ".jpg";
            journal.add({dir / name, name, "ZIVUD_2026_12_21/"}, i, false);
        }
    }
    double grown = 0;
    for (auto _ : state) {
        const double before = ResidentKb();
        vardeno::upload::OpenedJournal opened = vardeno::upload::OpenJournal(path, "bench");
        vardeno::upload::UploadShared shared;
        vardeno::upload::ResetWindow(shared, true, opened.recorder->waitingCount(),
                                     opened.recorder->lastId());
        for (auto& row :
             opened.worker->waitingAfter(0, opened.worker->lastId(), vardeno::upload::kWindow)) {
            shared.Upload_Queue.push_back(std::move(row));
        }
        grown = std::max(grown, ResidentKb() - before);
        benchmark::DoNotOptimize(shared.Upload_Queue.size());
    }
    state.counters["resident_growth_kB"] = grown;
}
BENCHMARK(BM_StartWithABacklog)->Arg(0)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(5);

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
