#include "capture/GstFrameSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GstPtr.h"
#include "RawConverter.h"
#include "capture/JpegDecode.h"
#include "capture/SourceSpec.h"

namespace vardeno::capture {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

constexpr auto kRetryDelay = std::chrono::seconds(2);
// Some pipelines neither fail nor deliver (a file with only sound can stall in
// the decoder); a network camera's first key frame comes well within this.
constexpr auto kFirstFrameDeadline = std::chrono::seconds(15);  // named in the message below
constexpr const char* kSinkName = "vardeno_sink";
constexpr const char* kNoDevice = "no capture device found";

// The formats cameras send, so the pipeline never converts: raw ones go through
// the video converter and JPEG through libjpeg, only for the frame a grab takes.
constexpr const char* kSinkCaps =
    "video/x-raw, format=(string){ RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, RGB, BGR, "
    "YUY2, UYVY, YVYU, I420, YV12, NV12, NV21, Y42B, Y444, GRAY8 }; image/jpeg";

constexpr const char* kTestCamera =
    "videotestsrc is-live=true pattern=ball ! "
    "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1";

// playbin flags: video only, and no converter or scaler in front of the sink.
constexpr guint kPlayFlagVideo = 0x1;
constexpr guint kPlayFlagNativeVideo = 0x40;

std::string errorText(GstMessage* message) {
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    ErrorPtr error(rawError);
    CharPtr debug(rawDebug);
    // "Internal data stream error." alone says nothing; the debug text has the cause.
    const std::string details = debug ? debug.get() : "";
    if (details.find("reason not-negotiated") != std::string::npos) {
        return "the source gives no picture format this program reads";
    }
    if (details.find("reason not-linked") != std::string::npos) {
        return "the source has no video";
    }
    return error ? error->message : "unknown error";
}

// A started pipeline and its appsink. Destroying it stops the pipeline, which
// joins its streaming threads: only the source's thread (or the destructor)
// does that, never a grab.
class Pipeline {
  public:
    Pipeline(GstPtr<GstElement> pipeline, GstPtr<GstElement> sink)
        : pipeline_(std::move(pipeline)),
          sink_(std::move(sink)),
          bus_(gst_element_get_bus(pipeline_.get())) {}
    ~Pipeline() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* element() const { return pipeline_.get(); }
    GstAppSink* sink() const { return GST_APP_SINK(sink_.get()); }
    GstBus* bus() const { return bus_.get(); }

  private:
    GstPtr<GstElement> pipeline_;
    GstPtr<GstElement> sink_;
    GstPtr<GstBus> bus_;
};

struct OpenResult {
    std::unique_ptr<Pipeline> pipeline;
    std::string error;
};

OpenResult failed(std::string reason) {
    return {nullptr, std::move(reason)};
}

void configureSink(GstElement* element, bool sync) {
    CapsPtr caps(gst_caps_from_string(kSinkCaps));
    auto* sink = GST_APP_SINK(element);
    gst_app_sink_set_caps(sink, caps.get());
    gst_app_sink_set_max_buffers(sink, 1);
    gst_app_sink_set_drop(sink, TRUE);
    gst_app_sink_set_emit_signals(sink, FALSE);
    gst_base_sink_set_sync(GST_BASE_SINK(element), sync ? TRUE : FALSE);
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(element), FALSE);
}

GstPtr<GstElement> makeElement(const char* factory, std::string& error) {
    auto element = adoptFloating(gst_element_factory_make(factory, nullptr));
    if (!element) {
        error = std::string("GStreamer element '") + factory + "' is not installed";
    }
    return element;
}

GstPtr<GstElement> makeSink(bool sync, std::string& error) {
    auto sink = makeElement("appsink", error);
    if (sink) {
        configureSink(sink.get(), sync);
    }
    return sink;
}

// Source element + appsink in a new pipeline.
OpenResult linkToSink(GstPtr<GstElement> source, bool sync) {
    std::string error;
    auto sink = makeSink(sync, error);
    if (!sink) {
        return failed(error);
    }
    auto pipeline = adoptFloating(gst_pipeline_new(nullptr));
    gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(source.get())),
                     GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
    if (!gst_element_link(source.get(), sink.get())) {
        return failed("the source gives no format this program reads");
    }
    return {std::make_unique<Pipeline>(std::move(pipeline), std::move(sink)), {}};
}

OpenResult buildFromDescription(const std::string& description, bool sync) {
    const auto full = description + " ! appsink name=" + kSinkName;
    GError* rawError = nullptr;
    auto pipeline = adoptFloating(
        gst_parse_launch_full(full.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawError));
    ErrorPtr error(rawError);
    if (error) {
        return failed(error->message);
    }
    if (!pipeline || !GST_IS_BIN(pipeline.get())) {
        return failed("the description makes no pipeline");
    }
    GstPtr<GstElement> sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), kSinkName));
    if (!sink) {
        return failed("the description makes no pipeline");
    }
    configureSink(sink.get(), sync);
    return {std::make_unique<Pipeline>(std::move(pipeline), std::move(sink)), {}};
}

OpenResult buildDevice(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return failed("not found");
    }
    std::string error;
    auto source = makeElement("v4l2src", error);
    if (!source) {
        return failed(error);
    }
    g_object_set(source.get(), "device", path.c_str(), nullptr);
    // A camera's frames are live: show the newest at once.
    return linkToSink(std::move(source), false);
}

OpenResult buildFirstDevice() {
    auto monitor = adoptFloating(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    // Not started: get_devices probes the hardware once and returns.
    DeviceListPtr devices(gst_device_monitor_get_devices(monitor.get()));
    if (!devices) {
        return failed(kNoDevice);
    }
    auto* device = GST_DEVICE(devices->data);
    auto source = adoptFloating(gst_device_create_element(device, nullptr));
    if (!source) {
        CharPtr name(gst_device_get_display_name(device));
        return failed(std::string("cannot make a source for ") + (name ? name.get() : "device"));
    }
    return linkToSink(std::move(source), false);
}

OpenResult buildPlaybin(const std::string& uri) {
    std::string error;
    auto sink = makeSink(true, error);  // sync: a file plays in real time, not as fast as it reads
    if (!sink) {
        return failed(error);
    }
    auto playbin = makeElement("playbin", error);
    if (!playbin) {
        return failed(error);
    }
    g_object_set(playbin.get(), "uri", uri.c_str(), "flags", kPlayFlagVideo | kPlayFlagNativeVideo,
                 "video-sink", sink.get(), nullptr);
    return {std::make_unique<Pipeline>(std::move(playbin), std::move(sink)), {}};
}

OpenResult buildFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return failed("not found");
    }
    GError* rawError = nullptr;
    CharPtr uri(gst_filename_to_uri(path.c_str(), &rawError));
    ErrorPtr error(rawError);
    if (!uri) {
        return failed(error ? error->message : "not a valid file name");
    }
    return buildPlaybin(uri.get());
}

// Runs on the source's thread: building and starting may take a while (a
// device probe, a network camera's address).
OpenResult open(const SourceSpec& spec) {
    GError* rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        ErrorPtr error(rawError);
        return failed(std::string("cannot start GStreamer: ") +
                      (error ? error->message : "unknown reason"));
    }
    OpenResult result;
    switch (spec.kind) {
        case SourceKind::Auto:
            result = buildFirstDevice();
            break;
        case SourceKind::Test:
            result = buildFromDescription(kTestCamera, false);
            break;
        case SourceKind::Device:
            result = buildDevice(spec.value);
            break;
        case SourceKind::File:
            result = buildFile(spec.value);
            break;
        case SourceKind::Uri:
            result = buildPlaybin(spec.value);
            break;
        case SourceKind::Pipeline:
            // sync: a pipeline reading a file would otherwise race through it.
            result = buildFromDescription(spec.value, true);
            break;
    }
    if (!result.pipeline) {
        return result;
    }
    if (gst_element_set_state(result.pipeline->element(), GST_STATE_PLAYING) ==
        GST_STATE_CHANGE_FAILURE) {
        MessagePtr message(gst_bus_pop_filtered(result.pipeline->bus(), GST_MESSAGE_ERROR));
        return failed(message ? errorText(message.get()) : "the pipeline does not start");
    }
    return result;
}

}  // namespace

struct GstFrameSource::Impl {
    Impl(std::string_view text, std::chrono::milliseconds stall) : stallDeadline(stall) {
        try {
            spec = ParseSourceSpec(text);
            failure = "capture device not opened";
        } catch (const std::exception& e) {
            failure = e.what();
            unusable = true;
        }
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stop = true;
        }
        wake.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
    }

    // Runs on the source's thread: opens, reopens after a failure and stops
    // dropped pipelines, so that no grab ever waits for GStreamer.
    void run() {
        std::unique_lock lock(mutex);
        while (!stop) {
            if (!retired.empty()) {
                auto dropped = std::move(retired);
                retired.clear();
                lock.unlock();
                dropped.clear();
                lock.lock();
                continue;
            }
            if (loopRequested && pipeline) {
                loopRequested = false;
                GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref(pipeline->element())));
                lock.unlock();
                const bool sought = gst_element_seek_simple(
                    element.get(), GST_FORMAT_TIME,
                    static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
                lock.lock();
                if (!sought && pipeline && pipeline->element() == element.get()) {
                    failLocked("cannot start the file again");
                }
                continue;
            }
            if (wantOpen && Clock::now() >= nextAttempt) {
                wantOpen = false;
                lock.unlock();
                OpenResult result;
                try {
                    result = open(spec);
                } catch (const std::exception& e) {
                    result = failed(e.what());
                }
                lock.lock();
                if (stop) {
                    lock.unlock();
                    result.pipeline.reset();
                    lock.lock();
                    break;
                }
                if (result.pipeline) {
                    pipeline = std::move(result.pipeline);
                    ++generation;
                    pipelineDelivered = false;
                    pipelineStarted = Clock::now();
                    waitingText = "no frame yet from " + spec.displayName();
                } else {
                    failure = describe(result.error);
                    wantOpen = true;
                    nextAttempt = Clock::now() + kRetryDelay;
                }
                continue;
            }
            if (wantOpen) {
                wake.wait_until(lock, nextAttempt);
            } else {
                wake.wait(lock);
            }
        }
    }

    std::string describe(const std::string& reason) const {
        if (delivered) {
            return "camera lost: " + reason;
        }
        if (reason == kNoDevice) {
            return reason;
        }
        return "cannot open " + spec.displayName() + ": " + reason;
    }

    // Drops the pipeline (the source's thread stops it) and schedules a reopen.
    void failLocked(const std::string& reason) {
        retired.push_back(std::move(pipeline));
        pipeline.reset();
        failure = describe(reason);
        wantOpen = true;
        loopRequested = false;
        nextAttempt = Clock::now() + kRetryDelay;
        wake.notify_all();
    }

    // Reads the bus on the grabbing thread; throws when the pipeline failed.
    void readBusLocked() {
        while (MessagePtr message{gst_bus_pop_filtered(
            pipeline->bus(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))}) {
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
                failLocked(errorText(message.get()));
                throw std::runtime_error(failure);
            }
            if (spec.kind == SourceKind::File && !pipelineDelivered) {
                failLocked("no video frames in the file");
                throw std::runtime_error(failure);
            }
            if (spec.kind == SourceKind::File) {
                // A file behaves as a camera that never stops: play it again.
                loopRequested = true;
                wake.notify_all();
            } else {
                failLocked("end of stream");
                throw std::runtime_error(failure);
            }
        }
    }

    frame::Frame convert(GstSample* sample) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstCaps* caps = gst_sample_get_caps(sample);
        if (buffer == nullptr || caps == nullptr) {
            throw std::runtime_error("frame without data from " + spec.displayName());
        }
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        if (gst_structure_has_name(structure, "image/jpeg")) {
            MappedBuffer mapped(buffer);
            if (!mapped.mapped()) {
                throw std::runtime_error("cannot read JPEG frame from " + spec.displayName());
            }
            return DecodeJpeg({mapped.data(), mapped.size()});
        }
        return raw.convert(caps, buffer);
    }

    frame::Frame grab() {
        SamplePtr sample;
        {
            std::lock_guard lock(mutex);
            if (!pipeline) {
                throw std::runtime_error(failure);
            }
            if (generation != grabbedGeneration) {
                // A new pipeline: nothing of the lost one is shown again.
                grabbedGeneration = generation;
                current = {};
            }
            // Pulled before the bus is read, so that the end of a short file
            // finds its last frame already taken.
            sample.reset(gst_app_sink_try_pull_sample(pipeline->sink(), 0));
            const auto now = Clock::now();
            if (sample) {
                delivered = true;
                pipelineDelivered = true;
                lastSample = now;
            }
            readBusLocked();
            if (pipelineDelivered && !sample && now - lastSample > stallDeadline) {
                failLocked("no new frame for " +
                           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              now - lastSample)
                                              .count()) +
                           " ms");
                throw std::runtime_error(failure);
            }
            if (!pipelineDelivered && Clock::now() - pipelineStarted > kFirstFrameDeadline) {
                failLocked("no frame within 15 s");
                throw std::runtime_error(failure);
            }
            if (!sample) {
                if (current.empty()) {
                    throw std::runtime_error(waitingText);
                }
                return current;
            }
        }
        // Outside the lock: the source's thread may publish a pipeline meanwhile.
        current = convert(sample.get());
        return current;
    }

    SourceSpec spec;
    bool unusable = false;                // the text names nothing: never open
    detail::RawConverter raw;             // grabbing thread only
    frame::Frame current;                 // grabbing thread only
    std::uint64_t grabbedGeneration = 0;  // grabbing thread only

    std::mutex mutex;
    std::condition_variable wake;
    std::unique_ptr<Pipeline> pipeline;
    std::vector<std::unique_ptr<Pipeline>> retired;
    std::string failure;
    std::string waitingText;
    std::uint64_t generation = 0;    // counts the pipelines made
    bool delivered = false;          // a frame came since the source was opened
    bool pipelineDelivered = false;  // a frame came from the current pipeline
    bool wantOpen = false;
    bool loopRequested = false;
    bool stop = false;
    Clock::time_point nextAttempt{};
    Clock::time_point pipelineStarted{};
    Clock::time_point lastSample{};  // when the current pipeline last delivered
    std::chrono::milliseconds stallDeadline;
    std::thread worker;
};

GstFrameSource::GstFrameSource(std::string_view spec, std::chrono::milliseconds stallDeadline)
    : impl_(std::make_unique<Impl>(spec, stallDeadline)) {}

GstFrameSource::~GstFrameSource() = default;

void GstFrameSource::OpenCaptureDevice() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->unusable || impl_->worker.joinable()) {
        return;
    }
    impl_->failure = "opening " + impl_->spec.displayName();
    impl_->wantOpen = true;
    impl_->nextAttempt = Clock::now();
    try {
        impl_->worker = std::thread([impl = impl_.get()] {
            try {
                impl->run();
            } catch (const std::exception& e) {
                // Nothing leaves the thread: grabs report why the source stopped.
                std::lock_guard stopped(impl->mutex);
                impl->failure = std::string("capture thread stopped: ") + e.what();
                impl->retired.clear();
                impl->pipeline.reset();
            }
        });
    } catch (const std::system_error& e) {
        impl_->failure = std::string("cannot start the capture thread: ") + e.what();
        impl_->wantOpen = false;
    }
}

frame::Frame GstFrameSource::GrabFrame() {
    return impl_->grab();
}

std::unique_ptr<frame::FrameSource> MakeFrameSource(std::string_view spec) {
    return std::make_unique<GstFrameSource>(spec);
}

}  // namespace vardeno::capture
