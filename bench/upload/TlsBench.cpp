// Upload rate over TLS against plain FTP and against curl --ssl-reqd, on the
// same loopback pyftpdlib server (TLS offered, plain accepted): 200 files of
// 40 KB over one connection each round. Reports the time per file, with
// the minimum, median and maximum of the rounds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchStatistics.h"
#include "FtpTlsSupport.h"
#include "upload/FtpClient.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using vardeno::bench::MinAndMax;

constexpr int kFiles = 200;
constexpr std::size_t kFileSize = 40'000;

// One server and one set of files for every benchmark.
struct Rig {
    TempDir tmp;
    TestCertificates certs{tmp.path() / "certs"};
    PyFtpsServer server{tmp.path() / "ftp", certs.localhost(), TlsMode::Offered};
    std::vector<fs::path> files;
    Rig() {
        for (int i = 0; i < kFiles; ++i) {
            files.push_back(tmp.path() / "rec" / ("I_" + std::to_string(100000 + i) + ".jpg"));
            WriteFile(files.back(), PatternBytes(kFileSize, static_cast<unsigned>(i)));
        }
    }
    std::string address(const std::string& scheme) const {
        return scheme + "localhost:" + std::to_string(server.port());
    }
};

Rig& SharedRig() {
    static Rig instance;
    return instance;
}

void PerFile(benchmark::State& state) {
    state.counters["per_file"] = benchmark::Counter(
        kFiles, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void UploadWithClient(benchmark::State& state, const std::string& scheme) {
    Rig& r = SharedRig();
    ScopedEnv store("SSL_CERT_FILE", r.certs.ca().string());
    for (auto _ : state) {
        FtpClient client;
        client.setAccount(r.address(scheme), "u", "secret");
        client.connect();
        client.login();
        for (const auto& f : r.files) {
            client.store(f.string(), f.filename().string());
        }
        client.disconnect();
    }
    PerFile(state);
}

void BM_Plain(benchmark::State& state) {
    UploadWithClient(state, "ftp://");
}
void BM_Tls(benchmark::State& state) {
    UploadWithClient(state, "ftpes://");
}

void BM_CurlSslReqd(benchmark::State& state) {
    Rig& r = SharedRig();
    std::string glob = "{";
    for (const auto& f : r.files) {
        glob += (glob.size() > 1 ? "," : "") + f.string();
    }
    glob += "}";
    const std::string ca = r.certs.ca().string();
    for (auto _ : state) {
        const std::vector<std::string> args = {"/usr/bin/curl",
                                               "-s",
                                               "-S",
                                               "--ssl-reqd",
                                               "--cacert",
                                               ca,
                                               "-T",
                                               glob,
                                               "ftp://u:secret@" + r.address("") + "/"};
        const fs::path log = r.tmp.path() / "curl.log";
        if (!RunLogged(args, log)) {
            state.SkipWithError(("curl failed: " + ReadFile(log)).c_str());
            break;
        }
    }
    PerFile(state);
}

// One round uploads every file once; seven rounds give min, median and max.
void Rounds(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1)
        ->Repetitions(7)
        ->Apply(MinAndMax)
        ->ReportAggregatesOnly(true);
}

BENCHMARK(BM_Plain)->Apply(Rounds);
BENCHMARK(BM_Tls)->Apply(Rounds);
BENCHMARK(BM_CurlSslReqd)->Apply(Rounds);

}  // namespace
}  // namespace vardeno::upload

BENCHMARK_MAIN();
