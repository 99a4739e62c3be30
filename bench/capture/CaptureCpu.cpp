// Measures what grabbing costs: the CPU time of this process with a 1280 x 720,
// 30 fps source, while nothing reads its appsink and while the frame source
// grabs every 200 ms, for a raw (YUY2) and an MJPEG camera. The two phases use
// the same pipeline and alternate in short rounds, so that a change in the
// machine's load during the run falls on both alike.

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "capture/GstFrameSource.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Totals {
    double cpu = 0;      // process CPU seconds
    double wall = 0;     // seconds
    double grabCpu = 0;  // CPU seconds of the grabbing thread inside GrabFrame
    int grabs = 0;
    int newFrames = 0;
    int failures = 0;

    double corePercent() const { return wall > 0 ? cpu / wall * 100 : 0; }
};

// One phase of `length`, waking every 200 ms as the frame tick does; grabs when asked.
void Phase(vardeno::frame::FrameSource& camera, bool grab, Clock::duration length, Totals& totals) {
    const double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto start = Clock::now();
    auto tick = start;
    while (Clock::now() - start < length) {
        tick += 200ms;
        std::this_thread::sleep_until(tick);
        if (!grab) {
            continue;
        }
        const double before = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
        try {
            const auto grabbed = camera.GrabFrame();
            totals.newFrames += grabbed.isNew ? 1 : 0;
        } catch (const std::exception& e) {
            ++totals.failures;
            std::fprintf(stderr, "grab failed: %s\n", e.what());
        }
        totals.grabCpu += CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
        ++totals.grabs;
    }
    totals.cpu += CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    totals.wall += std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;  // per phase, in 4 rounds
    const auto round = std::chrono::milliseconds(seconds * 1000 / 4);
    struct Case {
        const char* name;
        const char* source;
    };
    const Case cases[] = {
        {"YUY2",
         "videotestsrc is-live=true pattern=ball ! "
         "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1"},
        {"MJPEG",
         "videotestsrc is-live=true pattern=ball ! "
         "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! jpegenc"},
    };
    std::printf(
        "1280 x 720 at 30 fps, %d s without grabs and %d s grabbing every 200 ms, "
        "alternating in 4 rounds; CPU in %% of one core\n",
        seconds, seconds);
    bool withinTarget = true;
    for (const auto& c : cases) {
        vardeno::capture::GstFrameSource camera(std::string("gst:") + c.source);
        camera.OpenCaptureDevice();
        Totals warmUp;
        Phase(camera, true, 2s, warmUp);  // past the start-up; converter made
        Totals bare;
        Totals grabbed;
        for (int r = 0; r < 4; ++r) {
            Phase(camera, false, round, bare);
            Phase(camera, true, round, grabbed);
        }
        const double extra = grabbed.corePercent() - bare.corePercent();
        const double grabMillis = grabbed.grabs > 0 ? grabbed.grabCpu / grabbed.grabs * 1000 : 0;
        std::printf(
            "%-6s bare source %6.2f%%  grabbed %6.2f%%  extra %+5.2f%%  (inside GrabFrame "
            "%.2f%%: %.2f ms CPU per grab; %d grabs, %d new frames, %d failed)\n",
            c.name, bare.corePercent(), grabbed.corePercent(), extra,
            grabbed.wall > 0 ? grabbed.grabCpu / grabbed.wall * 100 : 0, grabMillis, grabbed.grabs,
            grabbed.newFrames, grabbed.failures);
        withinTarget = withinTarget && extra <= 2.0 && grabbed.failures == 0;
    }
    std::printf("target: at most 2%% of one core above the bare source: %s\n",
                withinTarget ? "met" : "NOT met");
    return withinTarget ? 0 : 1;
}
