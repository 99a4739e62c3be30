// What the web view adds to each frame tick on the UI thread: the observer's calls
// for a recorded frame (the status, the new frame, its JPEG), with the server on and
// nobody watching, and with viewers, whose parts then come from the recorded JPEG.
// Beside them, what the feed's thread spends when it must encode a frame itself.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "fakes/Fakes.h"
#include "record/JpegEncoder.h"
#include "web/WebView.h"

namespace {

namespace app = vardeno::app;
namespace web = vardeno::web;

// A loopback port below the ephemeral range, free as far as a bind says.
int FreeLoopbackPort() {
    for (int k = 0; k < 12000; ++k) {
        const int port = 20000 + static_cast<int>((::getpid() + k) % 12000);
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(s);
        if (free) {
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

void BM_TickCalls(benchmark::State& state) {
    vardeno::fakes::FakeWallClock wall;
    web::WebConfig config;
    config.port = FreeLoopbackPort();
    web::WebView view({.config = config,
                       .version = "bench",
                       .wall = wall,
                       .destination = [] { return std::string("/nonexistent/"); },
                       .tickTime = [] { return app::TickTime{}; }});
    const auto viewers = static_cast<int>(state.range(0));
    for (int k = 0; k < viewers; ++k) {
        view.feed().join();
    }
    // Two frames in turn, as a camera gives new ones, each with the JPEG recorded of it.
    std::vector<vardeno::frame::Frame> frames{vardeno::bench::Scene(640, 480, 1),
                                              vardeno::bench::Scene(640, 480, 2)};
    vardeno::record::JpegEncoder encoder;
    std::vector<std::string> jpegs;
    for (const auto& f : frames) {
        const auto bytes = encoder.encode(f.pixels(), 640, 480);
        jpegs.emplace_back(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    app::StatusView status;
    status.health.activity = app::Activity::Recording;
    status.change = 3.5;
    status.lastFile = "/home/me/Pictures/Vardeno/ZIVUD_2026_12_22/I_16_50_40__00007.jpg";
    status.waitingPerTarget = {{"ftp", 12}};
    std::size_t k = 0;
    for (auto _ : state) {
        const auto& f = frames[k % 2];
        const auto& jpeg = jpegs[k % 2];
        view.frameRecorded(
            {.frame = f,
             .jpeg = {reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()},
             .width = 640,
             .height = 480});
        view.frameArrived(f);
        view.statusChanged(status);
        ++k;
    }
    for (int v = 0; v < viewers; ++v) {
        view.feed().leave();
    }
    state.counters["reused"] = static_cast<double>(view.feed().partsReused());
}
BENCHMARK(BM_TickCalls)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The feed's thread, when no recorded JPEG fits: one 640 x 480 frame encoded.
void BM_Part_EncodeFrame(benchmark::State& state) {
    const auto frame = vardeno::bench::Scene(640, 480, 1);
    vardeno::record::JpegEncoder encoder;
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoder.encode(frame.pixels(), 640, 480).size());
    }
}
BENCHMARK(BM_Part_EncodeFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
