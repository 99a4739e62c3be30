// Uploads over a slow link: 25 ms each way and 20 Mbit/s (bench/upload/delayed-link.py,
// a relay in front of pyftpdlib), plain FTP and explicit TLS, the upload worker
// and curl over one connection side by side on the same server. Each round sends
// kFiles files of 40 KB; reports files per second with the rounds' min, median
// and max.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "BenchStatistics.h"
#include "FtpTestSupport.h"
#include "FtpTlsSupport.h"
#include "upload/FtpTarget.h"
#include "upload/TargetSessions.h"

#ifndef VARDENO_SOURCE_DIR
#error "VARDENO_SOURCE_DIR names the source tree"
#endif

namespace vardeno::upload {
namespace {

using namespace ftptest;
using vardeno::bench::MinAndMax;
using namespace std::chrono_literals;

constexpr int kFiles = 90;
constexpr std::size_t kFileSize = 40'000;

// The relay and its server, stopped by PID.
class DelayedLink {
  public:
    DelayedLink(const fs::path& folder, const CertificateFiles* cert) {
        fs::create_directories(folder / "root");
        std::vector<std::string> args = {"/usr/bin/python3",
                                         VARDENO_SOURCE_DIR "/bench/upload/delayed-link.py",
                                         "--root", (folder / "root").string()};
        if (cert != nullptr) {
            args.insert(args.end(), {"--cert", cert->cert.string(), "--key", cert->key.string()});
        }
        const fs::path log = folder / "link.log";
        pid_ = SpawnLogged(args, log);
        const bool ready = WaitUntil(
            [&] {
                if (!fs::exists(log)) {
                    return false;
                }
                for (const auto& line : Lines(ReadFile(log))) {
                    if (!line.empty() &&
                        line.find_first_not_of("0123456789") == std::string::npos) {
                        port_ = std::stoi(line);
                        return true;
                    }
                }
                return false;
            },
            30s);
        if (!ready) {
            throw std::runtime_error("the delayed link did not start: " + ReadFile(log));
        }
    }
    ~DelayedLink() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    DelayedLink(const DelayedLink&) = delete;
    DelayedLink& operator=(const DelayedLink&) = delete;
    int port() const { return port_; }

  private:
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
        return lines;
    }
    pid_t pid_ = -1;
    int port_ = 0;
};

struct Rig {
    TempDir tmp;
    TestCertificates certs{tmp.path() / "certs"};
    CertificateFiles localhost = certs.localhost();
    DelayedLink plain{tmp.path() / "plain", nullptr};
    DelayedLink tls{tmp.path() / "tls", &localhost};
    std::vector<fs::path> files;
    Rig() {
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(tmp.path() / "rec" / ("I_" + std::to_string(100000 + i) + ".jpg"));
            WriteFile(files.back(), PatternBytes(kFileSize, static_cast<unsigned>(i)));
        }
    }
};

Rig& SharedRig() {
    static Rig instance;
    return instance;
}

void Rate(benchmark::State& state) {
    state.counters["files_per_s"] =
        benchmark::Counter(kFiles, benchmark::Counter::kIsIterationInvariantRate);
}

// With more than one session the further ones open one at a time after files have
// waited untaken for the second argument in ms: 3000 as in the program (the ramp counts
// in the round's rate), 0 for the rate once all are open.
void Worker(benchmark::State& state, bool tls) {
    const int most = static_cast<int>(state.range(0));
    const std::chrono::milliseconds openAfter(state.range(1));
    Rig& r = SharedRig();
    ScopedEnv store("SSL_CERT_FILE", r.certs.ca().string());
    const DelayedLink& link = tls ? r.tls : r.plain;
    for (auto _ : state) {
        UploadShared shared;
        {
            std::lock_guard lock(shared.Upload_Lock);
            shared.Use_FTP = true;
            shared.Ftp.host =
                (tls ? "ftpes://localhost:" : "localhost:") + std::to_string(link.port());
            shared.Ftp.user = "u";
            shared.Ftp.password = "secret";
            shared.Max_Connections = most;
            for (const auto& f : r.files) {
                shared.Upload_Queue.push_back(
                    TFichier{f.string(), f.filename().string(), "ZIVUD_2010_12_21/"});
            }
        }
        auto sessions = MakeFtpSessions(shared, {}, {}, nullptr, {}, openAfter);
        const bool done = WaitUntil(
            [&] {
                std::lock_guard lock(shared.Upload_Lock);
                return shared.Upload_Queue.empty();
            },
            std::chrono::minutes(5), [&] { sessions->Start(); });
        if (!done) {
            state.SkipWithError("the backlog did not drain");
        }
    }
    Rate(state);
}

void Curl(benchmark::State& state, bool tls) {
    Rig& r = SharedRig();
    const DelayedLink& link = tls ? r.tls : r.plain;
    std::string glob = "{";
    for (const auto& f : r.files) {
        glob += (glob.size() > 1 ? "," : "") + f.string();
    }
    glob += "}";
    const std::string url =
        "ftp://u:secret@localhost:" + std::to_string(link.port()) + "/ZIVUD_2010_12_21/";
    for (auto _ : state) {
        std::vector<std::string> args = {
            "/usr/bin/curl",    "-s", "-S", "--ftp-pasv", "--disable-epsv", "--ftp-skip-pasv-ip",
            "--ftp-create-dirs"};
        if (tls) {
            args.insert(args.end(), {"--ssl-reqd", "--cacert", r.certs.ca().string()});
        }
        args.insert(args.end(), {"-T", glob, url});
        const fs::path log = r.tmp.path() / "curl.log";
        if (!RunLogged(args, log)) {
            state.SkipWithError(("curl failed: " + ReadFile(log)).c_str());
            break;
        }
    }
    Rate(state);
}

void BM_LinkWorkerFtp(benchmark::State& state) {
    Worker(state, false);
}
void BM_LinkCurlFtp(benchmark::State& state) {
    Curl(state, false);
}
void BM_LinkWorkerFtps(benchmark::State& state) {
    Worker(state, true);
}
void BM_LinkCurlFtps(benchmark::State& state) {
    Curl(state, true);
}

// Run with --benchmark_enable_random_interleaving=true so that the rounds of the
// worker and curl alternate and see the same machine.
#define LINK_BENCH(name)                \
    BENCHMARK(name)                     \
        ->Unit(benchmark::kMillisecond) \
        ->UseRealTime()                 \
        ->Iterations(1)                 \
        ->Repetitions(3)                \
        ->Apply(MinAndMax)
LINK_BENCH(BM_LinkWorkerFtp)
    ->ArgNames({"sessions", "open_after_ms"})
    ->Args({1, 0})
    ->Args({3, 3000})
    ->Args({3, 0});
LINK_BENCH(BM_LinkCurlFtp);
LINK_BENCH(BM_LinkWorkerFtps)
    ->ArgNames({"sessions", "open_after_ms"})
    ->Args({1, 0})
    ->Args({3, 3000})
    ->Args({3, 0});
LINK_BENCH(BM_LinkCurlFtps);

}  // namespace
}  // namespace vardeno::upload

BENCHMARK_MAIN();
