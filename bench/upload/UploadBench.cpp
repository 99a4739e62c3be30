// A backlog of 1,000 files of 40 KB sent to a loopback pyftpdlib server: by the
// upload worker (queued, then started), by the worker reading them from its
// journal through its window, and by curl over one connection. Reports files
// per second for each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "upload/FtpTarget.h"
#include "upload/UploadJournal.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

// Times one set of files going to a local server in three ways, with the folder, server and files
// set up once per benchmark, outside the timed loop. The two worker benchmarks fill an
// UploadShared under Upload_Lock, hand it to MakeFtpWorker and poll until nothing is left. The
// third runs curl as a child process on the same files.
constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 40'000;

std::vector<fs::path> MakeFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
        // Counting from 100000 keeps the number six digits wide, I_100000.jpg to I_100999.jpg, so
        // name order is also creation order.
        files.push_back(folder / ("I_" + std::to_string(100000 + i) + ".jpg"));
        WriteFile(files.back(), PatternBytes(kFileSize, static_cast<unsigned>(i)));
    }
    return files;
}

void BM_WorkerBacklog(benchmark::State& state) {
    TempDir tmp;
    PyFtpServer server(tmp.path() / "ftp", "u", "secret");
    const auto files = MakeFiles(tmp.path() / "rec" / "ZIVUD_2010_12_21");
    for (auto _ : state) {
        UploadShared shared;
        {
            // The inner block releases the lock before the poll below, which takes it again on
            // this same thread.
            std::lock_guard lock(shared.Upload_Lock);
            shared.Use_FTP = true;
            shared.Ftp.host = server.address();
            shared.Ftp.user = "u";
            shared.Ftp.password = "secret";
            for (const auto& f : files) {
                shared.Upload_Queue.push_back(
                    TFichier{f.string(), f.filename().string(), "ZIVUD_2010_12_21/"});
            }
        }
        // Declared after shared, so it is destroyed first and never outlives the state it refers
        // to.
        auto worker = MakeFtpWorker(shared, {});
        const bool done = WaitUntil(
            [&] {
                std::lock_guard lock(shared.Upload_Lock);
                return shared.Upload_Queue.empty();
            },
            std::chrono::minutes(10), [&] { worker->Start(); });
        if (!done) {
            state.SkipWithError("the backlog did not drain");
        }
    }
    // The rate is the value times the passes over the elapsed time: 3 passes in 6 s give 3 * 1000
    // / 6 = 500 files per second.
    state.counters["files_per_s"] =
        benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_WorkerBacklogFromJournal(benchmark::State& state) {
    TempDir tmp;
    PyFtpServer server(tmp.path() / "ftp", "u", "secret");
    const auto files = MakeFiles(tmp.path() / "rec" / "ZIVUD_2010_12_21");
    const std::string path = (tmp.path() / "uploads.db").string();
    for (auto _ : state) {
        state.PauseTiming();
        // The database path is the same in every pass; opening it and adding the files stay off
        // the clock.
        OpenedJournal journal = OpenJournal(path, "bench");
        for (const auto& f : files) {
            journal.recorder->add(TFichier{f.string(), f.filename().string(), "ZIVUD_2010_12_21/"},
                                  0, false);
        }
        UploadShared shared;
        // Must follow the adds: the count and last id are read from the journal here.
        ResetWindow(shared, true, journal.recorder->waitingCount(), journal.recorder->lastId());
        {
            std::lock_guard lock(shared.Upload_Lock);
            shared.Use_FTP = true;
            shared.Ftp.host = server.address();
            shared.Ftp.user = "u";
            shared.Ftp.password = "secret";
        }
        state.ResumeTiming();
        // The worker gets a bare pointer into journal, which is declared earlier and so outlives
        // it.
        auto worker = MakeFtpWorker(shared, {}, {}, journal.worker.get());
        const bool done = WaitUntil([&] { return WaitingFiles(shared) == 0; },
                                    std::chrono::minutes(10), [&] { worker->Start(); });
        if (!done) {
            state.SkipWithError("the backlog did not drain");
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CurlOneConnection(benchmark::State& state) {
    TempDir tmp;
    PyFtpServer server(tmp.path() / "ftp", "u", "secret");
    // curl is not told to create remote folders, so the target must exist before the first
    // transfer.
    fs::create_directories(server.root() / "ZIVUD_2010_12_21");
    const auto files = MakeFiles(tmp.path() / "rec" / "ZIVUD_2010_12_21");
    std::string glob = "{";
    for (const auto& f : files) {
        // curl expands {a,b} after -T into one upload per path. The size is 1 while only the brace
        // is there, so the first path gets no comma. The list is a single argument, which Linux
        // caps at 128 KiB: 1,000 paths must average under about 131 bytes each, comma included.
        glob += (glob.size() > 1 ? "," : "") + f.string();
    }
    glob += "}";
    // The closing slash makes curl append each local file's name to the address.
    std::string url = "ftp://u:secret@" + server.address() + "/ZIVUD_2010_12_21/";
    for (auto _ : state) {
        const std::vector<std::string> args = {"/usr/bin/curl",  "-s", "-S", "--ftp-pasv",
                                               "--disable-epsv", "-T", glob, url};
        const fs::path log = tmp.path() / "curl.log";
        if (!RunLogged(args, log)) {
            // -s with -S hides the progress meter but keeps errors, so the log holds the reason.
            state.SkipWithError(("curl failed: " + ReadFile(log)).c_str());
            break;
        }
    }
    state.counters["files_per_s"] =
        benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// Wall time is what counts, as the benchmark's own thread mostly waits.
BENCHMARK(BM_WorkerBacklog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_WorkerBacklogFromJournal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlOneConnection)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace vardeno::upload

BENCHMARK_MAIN();
