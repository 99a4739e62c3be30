// Removing a day of recordings: files per second, and what a pass doing it costs
// the recording tick that runs at the same time.

#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchStatistics.h"
#include "BenchSupport.h"
#include "TickFakes.h"
#include "app/Recorder.h"
#include "storage/Housekeeping.h"
#include "storage/Sweep.h"

namespace {

namespace app = vardeno::app;
namespace frame = vardeno::frame;
namespace storage = vardeno::storage;
using vardeno::bench::AlternatingSource;
using vardeno::bench::BenchFolder;
using vardeno::bench::FixedTime;
using vardeno::bench::Max;
using vardeno::bench::MinAndMax;
using vardeno::bench::NoProtection;
using vardeno::bench::NoUpload;
using vardeno::bench::Scene;
using vardeno::bench::SteadyTicks;

// A tmpfs of its own where this process may mount one, as the tests do; else the
// scratch folder's file system. The label says which.
class BenchDisk {
  public:
    explicit BenchDisk(bool tmpfs) {
        // A refused mount, as for a process without the privilege, is no error: the benchmark goes
        // on in the plain folder. The 4 GiB limit leaves room for the largest day, 400,000 files
        // of 4096 bytes, about 1.5 GiB of data.
        if (tmpfs && ::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                             "size=4g") == 0) {
            mounted_ = true;
        }
    }
    ~BenchDisk() {
        // The destructor's body runs before folder_ is destroyed, so the mount is gone by the time
        // the folder's own cleanup starts. MNT_DETACH lets the unmount succeed even if something
        // on it is still in use.
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same folder a second time.
    BenchDisk(const BenchDisk&) = delete;
    BenchDisk& operator=(const BenchDisk&) = delete;

    std::string dest() const { return folder_.dest(); }
    const char* kind() const { return mounted_ ? "tmpfs" : "scratch folder"; }

  private:
    BenchFolder folder_;
    // Set only after a successful mount; it decides both the unmounting and the label.
    bool mounted_ = false;
};

// One day folder of `files` recordings of `bytes` each, five a second from midnight.
void MakeDay(const std::string& dest, int files, std::size_t bytes) {
    // The paths are joined as plain text, so dest must end in a slash. Only its last level is
    // created here, so its parent must exist. A folder that is already there does no harm, and any
    // other mkdir failure shows when the first file is opened.
    const std::string day = dest + "ZIVUD_2026_12_01/";
    ::mkdir(dest.c_str(), 0777);
    ::mkdir(day.c_str(), 0777);
    const std::string data(bytes, 'j');
    for (int i = 0; i < files; ++i) {
        // File index 18,004 falls in second 3600 and is named I_01_00_00__18005.jpg. The last of
        // 400,000 gets 22:13:19 and a six-digit number, since %05d is only a minimum width. The
        // running number keeps the names unique even within one second.
        const int second = i / 5;
        char name[64];
        std::snprintf(name, sizeof name, "I_%02d_%02d_%02d__%05d.jpg", second / 3600 % 24,
                      second / 60 % 60, second % 60, i + 1);
        const std::string path = day + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            throw std::runtime_error("cannot make " + path + ": " + ::strerror(errno));
        }
        ::close(fd);
    }
}

// Stands for an empty upload queue: no file is waiting, and a file given up needs no bookkeeping.
class NoBacklog final : public storage::UploadBacklog {
  public:
    std::unordered_set<std::string> waitingFiles() override { return {}; }
    void giveUp(const std::string&, std::string_view) override {}
};

// Answers with a default value instead of asking the file system. That is enough here because the
// limits set Min_Free_MB to 0 and leave the choice to the age of the day.
class NoSpaceProbe final : public storage::SpaceProbe {
  public:
    vardeno::util::DiskSpace space(const vardeno::util::Folder&) override { return {}; }
};

// The age limit takes the whole day: no free-space reading between the removals.
storage::PassResult RemoveDay(const std::string& dest, const std::atomic<bool>& stop) {
    NoSpaceProbe space;
    NoBacklog backlog;
    const storage::Limits limits{
        .Dest_Folder = dest, .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}};
    // The pass is dated 22 December and the day folder 1 December, 21 days apart against a
    // Keep_Days of 1. Both dates are fixed, so the result does not depend on the machine's clock.
    return storage::RunPass(
        limits,
        {.space = space, .backlog = backlog, .now = {2026, 12, 22, 12, 0, 0}, .stop = stop});
}

// Arguments: files in the day, 1 for a tmpfs of its own.
void BM_RemoveADay(benchmark::State& state) {
    const int files = static_cast<int>(state.range(0));
    BenchDisk disk(state.range(1) == 1);
    const std::atomic<bool> stop{false};
    for (auto _ : state) {
        // Each iteration needs a fresh day, as the one before removed it; making the files is kept
        // out of the measured time.
        state.PauseTiming();
        MakeDay(disk.dest(), files, 4096);
        state.ResumeTiming();
        const storage::PassResult result = RemoveDay(disk.dest(), stop);
        // A pass that left files behind would look faster than it is, so anything but one removal
        // with the full count ends the benchmark with an error.
        if (result.removals.size() != 1 ||
            result.removals[0].files != static_cast<std::uint64_t>(files)) {
            state.SkipWithError("the pass did not remove the whole day");
            break;
        }
    }
    // kIsRate divides the total by the measured time, which is real time here because of
    // UseRealTime below.
    state.counters["files/s"] =
        benchmark::Counter(static_cast<double>(files) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetLabel(disk.kind());
}
// One iteration per repetition, since each removal needs a whole day written first; the spread
// comes from the five repetitions.
BENCHMARK(BM_RemoveADay)
    ->Args({50000, 1})
    ->Args({400000, 1})
    ->Args({50000, 0})
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(MinAndMax)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Tells when a pass has read the day's listing and starts removing.
class SignallingBacklog final : public storage::UploadBacklog {
  public:
    std::unordered_set<std::string> waitingFiles() override {
        // Called on the housekeeping thread. The flag is never cleared, so each measurement needs
        // a new object.
        listed_ = true;
        return {};
    }
    void giveUp(const std::string&, std::string_view) override {}
    bool listed() const { return listed_; }

  private:
    // Atomic because the benchmark thread polls it while the housekeeping thread sets it.
    std::atomic<bool> listed_{false};
};

// The same date as in RemoveDay, so the day folder of 1 December is past the age limit here too.
class FixedDay final : public vardeno::util::WallClock {
  public:
    vardeno::util::LocalDateTime now() override { return {2026, 12, 22, 12, 0, 0}; }
};

// How long the close sequence waits for housekeeping that is half-way through a day
// of 400,000 files: the time of stop() alone.
void BM_StopHalfWayThroughADay(benchmark::State& state) {
    constexpr int kFiles = 400000;
    BenchDisk disk(true);
    for (auto _ : state) {
        state.PauseTiming();
        MakeDay(disk.dest(), kFiles, 4096);
        NoSpaceProbe space;
        SignallingBacklog backlog;
        FixedDay wall;
        // Declared after the probe, the backlog and the clock, so it is destroyed before them.
        storage::Housekeeping housekeeping({.space = space,
                                            .backlog = backlog,
                                            .wall = wall,
                                            .onReport = {},
                                            .interval = std::chrono::hours(1),
                                            .quietAfterShortPass = std::chrono::seconds(10)});
        // The limits are set before the start, so the first pass already finds the day to remove.
        housekeeping.setLimits(
            {.Dest_Folder = disk.dest(), .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}});
        housekeeping.start();
        // Without this wait, stop() could come while the pass is still reading the listing, and
        // the time would not be that of interrupting removals.
        while (!backlog.listed()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));  // well into the removals
        state.ResumeTiming();
        housekeeping.stop();
        state.PauseTiming();
        // The stopped pass leaves part of the day behind; it is cleared untimed so that the next
        // fill starts from an empty folder.
        std::filesystem::remove_all(disk.dest() + "ZIVUD_2026_12_01");
        // The timer has to be running when the loop ends, because the library stops it itself
        // there.
        state.ResumeTiming();
    }
    state.SetLabel(disk.kind());
}
BENCHMARK(BM_StopHalfWayThroughADay)
    ->Iterations(1)
    ->Repetitions(5)
    ->Apply(MinAndMax)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Takes a copy, so the caller's order stays as it was. For an even count it gives the upper of the
// two middle values: with 200 ticks, index 100, the 101st smallest. The list must not be empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Ticks back to back, before and while a pass removes a day of 400,000 files on the
// same file system; the counters are tick times in milliseconds.
void BM_TickWhileRemovingADay(benchmark::State& state) {
    constexpr int kFiles = 400000;
    BenchDisk disk(true);
    AlternatingSource source;
    NoUpload upload;
    SteadyTicks ticks;
    FixedTime wall({2026, 12, 22, 10, 0, 0});
    NoProtection protector;
    app::RecorderState recorderState;
    // The recorder writes below "tick" and the day lies below "rec/", so the pass and the ticks
    // share the file system but not a folder.
    app::Recorder recorder(recorderState, source, upload, ticks, wall, protector);
    const vardeno::settings::Controls controls =
        vardeno::bench::RecordingControls(disk.dest() + "tick");
    recorder.FormCreate();
    recorder.BTN_Start_Stop_RecClick(true);
    const auto tickMs = [&] {
        const auto start = std::chrono::steady_clock::now();
        vardeno::bench::TickAndSend(recorder, recorderState, controls);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    const std::string dest = disk.dest() + "rec/";
    for (auto _ : state) {
        state.PauseTiming();
        MakeDay(dest, kFiles, 4096);
        state.ResumeTiming();
        std::vector<double> idle;
        // The baseline is taken with the full day already on the disk, so the two sets of ticks
        // differ by the running pass and not by the files present.
        for (int i = 0; i < 200; ++i) {
            idle.push_back(tickMs());
        }
        // Only this flag is read while the thread runs. removed and passMs are plain variables,
        // written by the thread and read after the join.
        std::atomic<bool> done{false};
        const std::atomic<bool> stop{false};
        std::uint64_t removed = 0;
        double passMs = 0;
        std::thread pass([&] {
            const auto start = std::chrono::steady_clock::now();
            const storage::PassResult result = RemoveDay(dest, stop);
            passMs =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            removed = result.removals.empty() ? 0 : result.removals[0].files;
            done = true;
        });
        std::vector<double> busy;
        // The last tick may begin during the pass and end after it, so it can be partly
        // undisturbed.
        while (!done) {
            busy.push_back(tickMs());
        }
        pass.join();
        // An empty list means the pass ended before a single tick ran; Median would then read past
        // the end of it.
        if (removed != kFiles || busy.empty()) {
            state.SkipWithError("the pass did not remove the whole day");
            break;
        }
        state.counters["idle_median_ms"] = Median(idle);
        state.counters["idle_max_ms"] = Max(idle);
        state.counters["busy_median_ms"] = Median(busy);
        state.counters["busy_max_ms"] = Max(busy);
        state.counters["busy_ticks"] = static_cast<double>(busy.size());
        state.counters["pass_ms"] = passMs;
        // The change of the median in percent of the idle one: from 4.0 to 5.0 ms gives 25.
        state.counters["rise_%"] = 100.0 * (Median(busy) - Median(idle)) / Median(idle);
    }
    if (!recorder.indicators().statusText.empty()) {
        state.SkipWithError(recorder.indicators().statusText.c_str());
    }
    state.SetLabel(disk.kind());
}
// The counters are assigned, not summed, so one iteration per repetition keeps each set of
// figures. The benchmark's own time also covers the 200 idle ticks, so the counters are the result
// to read.
BENCHMARK(BM_TickWhileRemovingADay)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
