// Measures what grabbing costs: the CPU time of this process over a run with a
// 1280 x 720, 30 fps source, once feeding an appsink that nobody reads and once
// grabbed every 200 ms by the frame source, for a raw (YUY2) and an MJPEG camera.

#include <gst/gst.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>
#include <thread>

#include "capture/GstFrameSource.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double cpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double processCpuSeconds() {
    return cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
}

// The grabbing thread only: what one grab costs, without the streaming threads.
double threadCpuSeconds() {
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

struct Measure {
    double corePercent = 0;
    int grabs = 0;
    int newFrames = 0;
    int failures = 0;
    double grabMillis = 0;  // mean CPU time of one grab on the grabbing thread
};

// The same source feeding an appsink that keeps one buffer and is never read.
Measure bare(const std::string& source, std::chrono::seconds length) {
    const auto description =
        source + " ! appsink max-buffers=1 drop=true sync=true enable-last-sample=false";
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    if (pipeline == nullptr) {
        throw std::runtime_error("cannot make " + description);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::this_thread::sleep_for(2s);  // past the start-up
    const double cpu = processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(length);
    Measure m;
    m.corePercent = (processCpuSeconds() - cpu) /
                    std::chrono::duration<double>(Clock::now() - start).count() * 100;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return m;
}

Measure grabbed(const std::string& source, std::chrono::seconds length) {
    vardeno::capture::GstFrameSource camera("gst:" + source);
    camera.OpenCaptureDevice();
    std::this_thread::sleep_for(2s);
    const double cpu = processCpuSeconds();
    const auto start = Clock::now();
    Measure m;
    double grabSeconds = 0;
    vardeno::capture::Frame previous;
    auto tick = start;
    while (Clock::now() - start < length) {
        tick += 200ms;
        std::this_thread::sleep_until(tick);
        const double before = threadCpuSeconds();
        try {
            const auto frame = camera.GrabFrame();
            if (!frame.sharesPixelsWith(previous)) {
                ++m.newFrames;
            }
            previous = frame;
        } catch (const std::exception& e) {
            ++m.failures;
            std::fprintf(stderr, "grab failed: %s\n", e.what());
        }
        grabSeconds += threadCpuSeconds() - before;
        ++m.grabs;
    }
    m.corePercent = (processCpuSeconds() - cpu) /
                    std::chrono::duration<double>(Clock::now() - start).count() * 100;
    m.grabMillis = m.grabs > 0 ? grabSeconds / m.grabs * 1000 : 0;
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    const std::chrono::seconds length(argc > 1 ? std::atoi(argv[1]) : 20);
    struct Case {
        const char* name;
        std::string source;
    };
    const std::string raw =
        "videotestsrc is-live=true pattern=ball ! "
        "video/x-raw,format=YUY2,width=1280,height=720,framerate=30/1";
    const Case cases[] = {
        {"YUY2", raw},
        {"MJPEG",
         "videotestsrc is-live=true pattern=ball ! "
         "video/x-raw,format=I420,width=1280,height=720,framerate=30/1 ! jpegenc"},
    };
    std::printf("1280 x 720 at 30 fps, %lld s each, grabs every 200 ms; CPU of one core\n",
                static_cast<long long>(length.count()));
    bool withinTarget = true;
    for (const auto& c : cases) {
        const auto base = bare(c.source, length);
        const auto grab = grabbed(c.source, length);
        const double extra = grab.corePercent - base.corePercent;
        std::printf(
            "%-6s bare source %6.2f%%  grabbed %6.2f%%  extra %+5.2f%%  (grabbing thread alone "
            "%.2f%%: %.2f ms CPU per grab; %d grabs, %d new frames, %d failed)\n",
            c.name, base.corePercent, grab.corePercent, extra, grab.grabMillis / 200.0 * 100.0,
            grab.grabMillis, grab.grabs, grab.newFrames, grab.failures);
        withinTarget = withinTarget && extra <= 2.0 && grab.failures == 0;
    }
    std::printf("target: at most 2%% of one core above the bare source: %s\n",
                withinTarget ? "met" : "NOT met");
    return withinTarget ? 0 : 1;
}
