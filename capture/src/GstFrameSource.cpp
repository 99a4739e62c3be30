#include "capture/GstFrameSource.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/pbutils/missing-plugins.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "GstInit.h"
#include "GstPtr.h"
#include "NetworkProbe.h"
#include "RawConverter.h"
#include "capture/JpegDecode.h"
#include "capture/MissingPlugin.h"
#include "capture/SourceSpec.h"
#include "util/Files.h"

namespace vardeno::capture {

namespace {

using namespace detail;
using Clock = std::chrono::steady_clock;

// Some pipelines neither fail nor deliver (a file with only sound can stall in
// the decoder); a network camera's first key frame comes well within this.
constexpr std::chrono::seconds kFirstFrameDeadline{15};
constexpr const char* kSinkName = "vardeno_sink";
constexpr const char* kNoDevice = "no capture device found";

// The formats cameras send, so the pipeline never converts: raw ones go through
// the video converter and JPEG through libjpeg, only for the frame a grab takes.
// Raw frames no larger than the JPEG limit a side (the pixels in all are checked
// by FrameLimit); a JPEG stream may announce no size, its frames are checked.
constexpr const char* kSinkCaps =
    "video/x-raw, format=(string){ RGBx, BGRx, xRGB, xBGR, RGBA, BGRA, ARGB, ABGR, RGB, BGR, "
    "YUY2, UYVY, YVYU, I420, YV12, NV12, NV21, Y42B, Y444, GRAY8 }, width=(int)[1, 8192], "
    "height=(int)[1, 8192]; image/jpeg";

constexpr const char* kTestCamera =
    "videotestsrc is-live=true pattern=ball ! "
    "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1";

// playbin flags: video only, and no converter or scaler in front of the sink.
constexpr guint kPlayFlagVideo = 0x1;
constexpr guint kPlayFlagNativeVideo = 0x40;

bool StartsWithNoCase(std::string_view text, std::string_view start) {
    return text.size() >= start.size() &&
           std::equal(start.begin(), start.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// The first line of GStreamer's debug text that says what went wrong. Its first
// line names the source file, the function and the element path; a stopped
// stream's "reason error" line only repeats that something failed.
std::string UsefulDebugLine(std::string_view debug) {
    while (!debug.empty()) {
        const auto end = debug.find('\n');
        std::string_view line = debug.substr(0, end);
        debug = end == std::string_view::npos ? std::string_view{} : debug.substr(end + 1);
        const bool location = line.find("(): ") != std::string_view::npos;
        const bool generic = line.starts_with("streaming stopped, reason error");
        if (!line.empty() && !location && !generic) {
            // The address is named already, and a redirect target says nothing more.
            return std::string(line.substr(0, line.find(", URL: ")));
        }
    }
    return {};
}

// "<element>: <GStreamer's message> (<first useful debug line>)", e.g.
// "rtspsrc: Not Found (404)"; the debug line alone when it repeats the message.
std::string ErrorText(GstMessage* message) {
    GError* rawError = nullptr;
    gchar* rawDebug = nullptr;
    gst_message_parse_error(message, &rawError, &rawDebug);
    ErrorPtr error(rawError);
    CharPtr debug(rawDebug);
    const std::string details = debug ? debug.get() : "";
    if (details.find("reason not-negotiated") != std::string::npos) {
        return "the source gives no picture format this program reads";
    }
    if (details.find("reason not-linked") != std::string::npos) {
        return "the source has no video";
    }
    std::string text = error ? error->message : "unknown error";
    const std::string line = UsefulDebugLine(details);
    if (!line.empty()) {
        const std::string_view bare =
            std::string_view(text).substr(0, text.ends_with('.') ? text.size() - 1 : text.size());
        if (StartsWithNoCase(line, bare)) {
            text = line;
        } else {
            text = std::string(bare) + " (" + line + ")";
        }
    }
    GstObject* source = GST_MESSAGE_SRC(message);
    if (source != nullptr && GST_IS_ELEMENT(source)) {
        if (GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(source))) {
            text =
                std::string(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory))) + ": " + text;
        }
    }
    return text;
}

// The text of a missing-plugin message; empty for any other message.
std::string MissingPluginOf(GstMessage* message) {
    if (!gst_is_missing_plugin_message(message)) {
        return {};
    }
    CharPtr description(gst_missing_plugin_message_get_description(message));
    CharPtr detail(gst_missing_plugin_message_get_installer_detail(message));
    return MissingPluginText(description ? description.get() : "", detail ? detail.get() : "");
}

// Why a frame size the source announced is refused; empty when it is within the limits.
std::string FrameSizeProblem(int width, int height) {
    if (width <= kMaxJpegSide && height <= kMaxJpegSide &&
        static_cast<std::size_t>(width) * static_cast<std::size_t>(height) <= kMaxJpegPixels) {
        return {};
    }
    return "the source announces " + std::to_string(width) + "x" + std::to_string(height) +
           " frames, more than " + std::to_string(kMaxJpegSide) + " pixels a side or " +
           std::to_string(kMaxJpegPixels) + " pixels in all";
}

// The size a source announces, checked in its caps before any frame of that size is
// made: a refused size fails the negotiation, so no element allocates for it.
class FrameLimit {
  public:
    // Runs on a streaming thread: the caps asked about (ACCEPT_CAPS), allocated for
    // (ALLOCATION) and set (CAPS), each refused when too large.
    static GstPadProbeReturn OnData(GstPad*, GstPadProbeInfo* info, gpointer self) {
        auto* limit = static_cast<FrameLimit*>(self);
        if ((GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM) != 0) {
            GstQuery* query = GST_PAD_PROBE_INFO_QUERY(info);
            GstCaps* caps = nullptr;
            if (GST_QUERY_TYPE(query) == GST_QUERY_CAPS) {
                // A source of one size asks first: refused, it negotiates nothing.
                gst_query_parse_caps(query, &caps);
                if (caps != nullptr && gst_caps_is_fixed(caps) && limit->refuses(caps)) {
                    CapsPtr none(gst_caps_new_empty());
                    gst_query_set_caps_result(query, none.get());
                    return GST_PAD_PROBE_HANDLED;
                }
            } else if (GST_QUERY_TYPE(query) == GST_QUERY_ACCEPT_CAPS) {
                gst_query_parse_accept_caps(query, &caps);
                if (limit->refuses(caps)) {
                    gst_query_set_accept_caps_result(query, FALSE);
                    return GST_PAD_PROBE_HANDLED;
                }
            } else if (GST_QUERY_TYPE(query) == GST_QUERY_ALLOCATION) {
                gst_query_parse_allocation(query, &caps, nullptr);
                if (limit->refuses(caps)) {
                    return GST_PAD_PROBE_DROP;  // the query fails: no pool is made
                }
            }
            return GST_PAD_PROBE_OK;
        }
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
            return GST_PAD_PROBE_OK;
        }
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (!limit->refuses(caps)) {
            return GST_PAD_PROBE_OK;
        }
        gst_event_unref(event);
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_NOT_NEGOTIATED;
        return GST_PAD_PROBE_HANDLED;
    }

    std::string refusal() const {
        std::lock_guard lock(mutex_);
        return refusal_;
    }

  private:
    // Whether `caps` (of one size) are too large; the first refusal is kept.
    bool refuses(const GstCaps* caps) {
        const GstStructure* structure = caps != nullptr && gst_caps_get_size(caps) > 0
                                            ? gst_caps_get_structure(caps, 0)
                                            : nullptr;
        int width = 0;
        int height = 0;
        if (structure == nullptr || !gst_structure_get_int(structure, "width", &width) ||
            !gst_structure_get_int(structure, "height", &height)) {
            return false;
        }
        std::string problem = FrameSizeProblem(width, height);
        if (problem.empty()) {
            return false;
        }
        std::lock_guard lock(mutex_);
        if (refusal_.empty()) {
            refusal_ = std::move(problem);
        }
        return true;
    }

    mutable std::mutex mutex_;
    std::string refusal_;
};

// A started pipeline and its appsink. Destroying it stops the pipeline, which
// joins its streaming threads: only the source's thread (or the destructor)
// does that, never a grab.
class Pipeline {
  public:
    Pipeline(GstPtr<GstElement> pipeline, GstPtr<GstElement> sink)
        : pipeline_(std::move(pipeline)),
          sink_(std::move(sink)),
          bus_(gst_element_get_bus(pipeline_.get())) {
        GstPtr<GstPad> pad(gst_element_get_static_pad(sink_.get(), "sink"));
        if (pad) {
            gst_pad_add_probe(pad.get(),
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                           GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM),
                              &FrameLimit::OnData, limit_.get(), nullptr);
        }
    }
    ~Pipeline() { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    GstElement* element() const { return pipeline_.get(); }
    GstAppSink* sink() const { return GST_APP_SINK(sink_.get()); }
    GstBus* bus() const { return bus_.get(); }
    // Why the source's frame size was refused; empty while none was.
    std::string refusal() const { return limit_->refusal(); }

  private:
    // First: the streaming threads that call it end with the pipeline, before it goes.
    std::unique_ptr<FrameLimit> limit_ = std::make_unique<FrameLimit>();
    GstPtr<GstElement> pipeline_;
    GstPtr<GstElement> sink_;
    GstPtr<GstBus> bus_;
};

void ConfigureSink(GstElement* element, bool sync) {
    CapsPtr caps(gst_caps_from_string(kSinkCaps));
    auto* sink = GST_APP_SINK(element);
    gst_app_sink_set_caps(sink, caps.get());
    gst_app_sink_set_max_buffers(sink, 1);
    gst_app_sink_set_drop(sink, TRUE);
    gst_app_sink_set_emit_signals(sink, FALSE);
    gst_base_sink_set_sync(GST_BASE_SINK(element), sync ? TRUE : FALSE);
    gst_base_sink_set_last_sample_enabled(GST_BASE_SINK(element), FALSE);
}

// The builders below throw std::runtime_error with the reason alone; the open
// step names the source in front of it.

GstPtr<GstElement> MakeElement(const char* factory) {
    auto element = AdoptFloating(gst_element_factory_make(factory, nullptr));
    if (!element) {
        std::string text = std::string("GStreamer element '") + factory + "' is not installed";
        const auto package = DebianPackageFor(std::string("gstreamer|1.0|vardeno|") + factory +
                                              "|element-" + factory);
        if (!package.empty()) {
            text += " (install " + std::string(package) + ")";
        }
        throw std::runtime_error(text);
    }
    return element;
}

GstPtr<GstElement> MakeSink(bool sync) {
    auto sink = MakeElement("appsink");
    ConfigureSink(sink.get(), sync);
    return sink;
}

void RequireExisting(const std::string& path) {
    util::EntryKind kind = util::EntryKind::Missing;
    try {
        kind = util::FactsOf(path, util::Links::Follow).kind;
    } catch (const util::FileError&) {
        // What cannot be looked at is not there for the source either.
    }
    if (kind == util::EntryKind::Missing) {
        throw std::runtime_error("not found");
    }
}

// Source element + appsink in a new pipeline.
std::unique_ptr<Pipeline> LinkToSink(GstPtr<GstElement> source, bool sync) {
    auto sink = MakeSink(sync);
    auto pipeline = AdoptFloating(gst_pipeline_new(nullptr));
    gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(source.get())),
                     GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
    if (!gst_element_link(source.get(), sink.get())) {
        throw std::runtime_error("the source gives no format this program reads");
    }
    return std::make_unique<Pipeline>(std::move(pipeline), std::move(sink));
}

std::unique_ptr<Pipeline> BuildFromDescription(const std::string& description, bool sync) {
    const auto full = description + " ! appsink name=" + kSinkName;
    GError* rawError = nullptr;
    auto pipeline = AdoptFloating(
        gst_parse_launch_full(full.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &rawError));
    ErrorPtr error(rawError);
    if (error) {
        throw std::runtime_error(error->message);
    }
    GstPtr<GstElement> sink(pipeline && GST_IS_BIN(pipeline.get())
                                ? gst_bin_get_by_name(GST_BIN(pipeline.get()), kSinkName)
                                : nullptr);
    if (!sink) {
        throw std::runtime_error("the description makes no pipeline");
    }
    ConfigureSink(sink.get(), sync);
    return std::make_unique<Pipeline>(std::move(pipeline), std::move(sink));
}

std::unique_ptr<Pipeline> BuildDevice(const std::string& path) {
    RequireExisting(path);
    auto source = MakeElement("v4l2src");
    g_object_set(source.get(), "device", path.c_str(), nullptr);
    // A camera's frames are live: show the newest at once.
    return LinkToSink(std::move(source), false);
}

std::unique_ptr<Pipeline> BuildFirstDevice() {
    auto monitor = AdoptFloating(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    // Not started: get_devices probes the hardware once and returns.
    DeviceListPtr devices(gst_device_monitor_get_devices(monitor.get()));
    if (!devices) {
        throw std::runtime_error(kNoDevice);
    }
    auto* device = GST_DEVICE(devices->data);
    auto source = AdoptFloating(gst_device_create_element(device, nullptr));
    if (!source) {
        CharPtr name(gst_device_get_display_name(device));
        throw std::runtime_error(std::string("cannot make a source for ") +
                                 (name ? name.get() : "device"));
    }
    return LinkToSink(std::move(source), false);
}

// An HTTP camera's multipart stream could in principle gain more streams, so the
// demuxer never says it has found them all and decodebin never shows its
// pictures. A camera sends one stream. Runs on a GStreamer thread; touches only
// the new element.
void OnElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory != nullptr && std::string_view(gst_plugin_feature_get_name(
                                  GST_PLUGIN_FEATURE(factory))) == "multipartdemux") {
        g_object_set(element, "single-stream", TRUE, nullptr);
    }
}

std::unique_ptr<Pipeline> BuildPlaybin(const std::string& uri) {
    auto sink = MakeSink(true);  // sync: a file plays in real time, not as fast as it reads
    auto playbin = MakeElement("playbin");
    g_object_set(playbin.get(), "uri", uri.c_str(), "flags", kPlayFlagVideo | kPlayFlagNativeVideo,
                 "video-sink", sink.get(), nullptr);
    g_signal_connect(playbin.get(), "deep-element-added", G_CALLBACK(OnElementAdded), nullptr);
    return std::make_unique<Pipeline>(std::move(playbin), std::move(sink));
}

// Links a demuxer's or decoder's first video pad to the sink; the sink pad is
// linked once, so further pads stay unlinked. Runs on a GStreamer thread.
void LinkToSinkPad(GstElement*, GstPad* pad, gpointer sinkElement) {
    GstPtr<GstPad> sinkPad(gst_element_get_static_pad(GST_ELEMENT(sinkElement), "sink"));
    if (!sinkPad || gst_pad_is_linked(sinkPad.get())) {
        return;
    }
    CapsPtr caps(gst_pad_get_current_caps(pad));
    if (!caps) {
        caps.reset(gst_pad_query_caps(pad, nullptr));
    }
    const GstStructure* structure =
        caps && gst_caps_get_size(caps.get()) > 0 ? gst_caps_get_structure(caps.get(), 0) : nullptr;
    const std::string_view name = structure != nullptr ? gst_structure_get_name(structure) : "";
    if (name.starts_with("video/") || name.starts_with("image/")) {
        gst_pad_link(pad, sinkPad.get());  // a refusal shows on the bus as not-negotiated
    }
}

// decodebin stops where the sink takes over: at JPEG (decoded by this program,
// as a camera's), and at sound and subtitles, which nothing reads. Runs on a
// GStreamer thread.
gboolean ContinuePlugging(GstElement*, GstPad*, GstCaps* caps, gpointer) {
    const GstStructure* structure =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (structure == nullptr) {
        return TRUE;
    }
    const std::string_view name = gst_structure_get_name(structure);
    return name == "image/jpeg" || name.starts_with("audio/") || name.starts_with("text/") ||
                   name.starts_with("subpicture/") || name.starts_with("application/x-subtitle")
               ? FALSE
               : TRUE;
}

// Adds `factory` to the running pipeline behind the type finder. Runs on the
// streaming thread, before the first byte goes on: the element is there for it.
GstElement* AddBehind(GstElement* typefind, const char* factory) {
    GstElement* element = gst_element_factory_make(factory, nullptr);
    if (element == nullptr) {
        return nullptr;
    }
    GstObject* parent = gst_element_get_parent(typefind);
    gst_bin_add(GST_BIN(parent), element);  // takes the floating reference
    gst_object_unref(parent);
    gst_element_link(typefind, element);
    gst_element_sync_state_with_parent(element);
    return element;
}

// Most HTTP cameras serve MJPEG (multipart/x-mixed-replace): those parts go
// from the demuxer straight to the sink, the JPEG decoded only for the frame a
// grab takes. playbin put a buffering queue, decodebin's multiqueue and a queue
// of its own in between, each a thread and a hand-off per frame. Whatever else
// an address serves goes through decodebin, as playbin plugged it. Runs on the
// streaming thread.
void OnHttpType(GstElement* typefind, guint, GstCaps* caps, gpointer sinkElement) {
    const GstStructure* structure =
        gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    if (structure != nullptr && gst_structure_has_name(structure, "multipart/x-mixed-replace")) {
        GstElement* demux = AddBehind(typefind, "multipartdemux");
        if (demux != nullptr) {
            // One stream: see OnElementAdded. A live camera: the newest part at once.
            g_object_set(demux, "single-stream", TRUE, nullptr);
            gst_base_sink_set_sync(GST_BASE_SINK(sinkElement), FALSE);
            g_signal_connect(demux, "pad-added", G_CALLBACK(LinkToSinkPad), sinkElement);
            return;
        }
    }
    GstElement* decode = AddBehind(typefind, "decodebin");
    if (decode != nullptr) {
        g_signal_connect(decode, "autoplug-continue", G_CALLBACK(ContinuePlugging), nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(LinkToSinkPad), sinkElement);
        g_signal_connect(decode, "deep-element-added", G_CALLBACK(OnElementAdded), nullptr);
    }
}

// http:// and https://: the address's own source element, a type finder, and
// behind it what the stream needs (see OnHttpType).
std::unique_ptr<Pipeline> BuildHttp(const std::string& uri) {
    GError* rawError = nullptr;
    auto source =
        AdoptFloating(gst_element_make_from_uri(GST_URI_SRC, uri.c_str(), nullptr, &rawError));
    ErrorPtr error(rawError);
    if (!source) {
        throw std::runtime_error(error ? error->message : "no source element for the address");
    }
    auto typefind = MakeElement("typefind");
    // sync as playbin had it, for what is not a camera's multipart stream
    auto sink = MakeSink(true);
    auto pipeline = AdoptFloating(gst_pipeline_new(nullptr));
    gst_bin_add_many(GST_BIN(pipeline.get()), GST_ELEMENT(gst_object_ref(source.get())),
                     GST_ELEMENT(gst_object_ref(typefind.get())),
                     GST_ELEMENT(gst_object_ref(sink.get())), nullptr);
    if (!gst_element_link(source.get(), typefind.get())) {
        throw std::runtime_error("the source gives no format this program reads");
    }
    // The sink lives as long as the pipeline, and with it the handler.
    g_signal_connect(typefind.get(), "have-type", G_CALLBACK(OnHttpType), sink.get());
    return std::make_unique<Pipeline>(std::move(pipeline), std::move(sink));
}

std::unique_ptr<Pipeline> BuildFile(const std::string& path) {
    RequireExisting(path);
    GError* rawError = nullptr;
    CharPtr uri(gst_filename_to_uri(path.c_str(), &rawError));
    ErrorPtr error(rawError);
    if (!uri) {
        throw std::runtime_error(error ? error->message : "not a valid file name");
    }
    return BuildPlaybin(uri.get());
}

std::unique_ptr<Pipeline> Build(const SourceSpec& spec) {
    switch (spec.kind) {
        case SourceKind::Auto:
            return BuildFirstDevice();
        case SourceKind::Test:
            return BuildFromDescription(kTestCamera, false);
        case SourceKind::Device:
            return BuildDevice(spec.value);
        case SourceKind::File:
            return BuildFile(spec.value);
        case SourceKind::Uri:
            if (StartsWithNoCase(spec.value, "http://") ||
                StartsWithNoCase(spec.value, "https://")) {
                return BuildHttp(spec.value);
            }
            return BuildPlaybin(spec.value);
        case SourceKind::Pipeline:
            // sync: a pipeline reading a file would otherwise race through it.
            return BuildFromDescription(spec.value, true);
    }
    throw std::runtime_error("unknown kind of source");
}

// Runs on the source's thread: building and starting may take a while (a
// device probe, a network camera's address). Never returns null.
std::unique_ptr<Pipeline> Open(const SourceSpec& spec) {
    InitGstreamer();
    if (spec.kind == SourceKind::Uri) {
        // GStreamer's own words for an unreachable camera say nothing of why.
        CheckReachable(spec.value);
    }
    auto pipeline = Build(spec);
    if (gst_element_set_state(pipeline->element(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        std::string missing;
        while (MessagePtr message{gst_bus_pop_filtered(
            pipeline->bus(),
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT))}) {
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
                throw std::runtime_error(missing.empty() ? ErrorText(message.get()) : missing);
            }
            if (missing.empty()) {
                missing = MissingPluginOf(message.get());
            }
        }
        throw std::runtime_error(missing.empty() ? "the pipeline does not start" : missing);
    }
    return pipeline;
}

// What the source is doing. Only Impl::setPhaseLocked changes it.
enum class Phase {
    Closed,     // not opened yet (or its thread could not start): a grab says why
    Unusable,   // the text names no source: never opens
    Opening,    // the source's thread builds and starts a pipeline
    Retrying,   // opening failed or the camera was lost: the next attempt waits kRetryDelay
    Starting,   // a pipeline runs and has delivered nothing yet
    Playing,    // the pipeline delivers
    Rewinding,  // a file ended after delivering: the source's thread seeks back to its start
    Stopped,    // closing, or the source's thread ended on an error
};

constexpr const char* kPhaseNames[] = {"Closed",   "Unusable", "Opening",   "Retrying",
                                       "Starting", "Playing",  "Rewinding", "Stopped"};
static_assert(std::size(kPhaseNames) == static_cast<std::size_t>(Phase::Stopped) + 1);

[[maybe_unused]] const char* PhaseName(Phase phase) {
    return kPhaseNames[static_cast<std::size_t>(phase)];
}

// The phases that own a pipeline.
bool HasPipeline(Phase phase) {
    return phase == Phase::Starting || phase == Phase::Playing || phase == Phase::Rewinding;
}

[[maybe_unused]] bool IsLegalMove(Phase from, Phase to) {
    if (to == Phase::Stopped) {
        return from != Phase::Stopped;  // the destructor, or the thread ending on an error
    }
    switch (from) {
        case Phase::Closed:
            return to == Phase::Unusable || to == Phase::Opening;
        case Phase::Opening:
            return to == Phase::Starting || to == Phase::Retrying || to == Phase::Closed;
        case Phase::Retrying:
            return to == Phase::Opening;
        case Phase::Starting:
            return to == Phase::Playing || to == Phase::Retrying;
        case Phase::Playing:
            return to == Phase::Rewinding || to == Phase::Retrying;
        case Phase::Rewinding:
            return to == Phase::Playing || to == Phase::Retrying;
        case Phase::Unusable:
        case Phase::Stopped:
            return false;
    }
    return false;
}

}  // namespace

struct GstFrameSource::Impl {
    Impl(std::string_view text, std::chrono::milliseconds stall) : stallDeadline(stall) {
        try {
            spec = ParseSourceSpec(text);
            failure = "capture device not opened";
        } catch (const std::exception& e) {
            failure = e.what();
            setPhaseLocked(Phase::Unusable, failure);  // no other thread yet
        }
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            if (phase != Phase::Stopped) {
                setPhaseLocked(Phase::Stopped);
            }
        }
        wake.notify_all();
        if (worker.joinable()) {
            worker.join();
        }
    }

    // The ONLY way to change the phase; `why` goes into the debug trace.
    void setPhaseLocked(Phase next, std::string_view why = {}) {
        assert(IsLegalMove(phase, next) && "illegal capture phase change");
#ifndef NDEBUG
        std::clog << "capture: " << PhaseName(phase) << " -> " << PhaseName(next)
                  << (why.empty() ? "" : ": ") << why << '\n';
#else
        (void)why;
#endif
        phase = next;
    }

    void start() {
        std::lock_guard lock(mutex);
        if (phase != Phase::Closed) {
            return;
        }
        failure = "opening " + spec.displayName();
        setPhaseLocked(Phase::Opening);
        try {
            worker = std::thread([this] { threadMain(); });
        } catch (const std::system_error& e) {
            failure = std::string("cannot start the capture thread: ") + e.what();
            setPhaseLocked(Phase::Closed, failure);
        }
    }

    // Runs on the source's thread. Nothing leaves it: grabs report why it stopped.
    void threadMain() {
        try {
            run();
        } catch (const std::exception& e) {
            std::lock_guard lock(mutex);
            failure = std::string("capture thread stopped: ") + e.what();
            retired.clear();
            pipeline.reset();
            if (phase != Phase::Stopped) {
                setPhaseLocked(Phase::Stopped, failure);
            }
        }
    }

    // Runs on the source's thread: opens, reopens after a failure and stops
    // dropped pipelines, so that no grab ever waits for GStreamer.
    void run() {
        std::unique_lock lock(mutex);
        while (phase != Phase::Stopped) {
            if (!retired.empty()) {
                dropRetired(lock);
            } else if (phase == Phase::Opening) {
                openPipeline(lock);
            } else if (phase == Phase::Rewinding) {
                rewind(lock);
            } else if (phase == Phase::Retrying && Clock::now() >= nextAttempt) {
                setPhaseLocked(Phase::Opening);
            } else if (phase == Phase::Retrying) {
                wake.wait_until(lock, nextAttempt);
            } else {
                wake.wait(lock);
            }
        }
    }

    // Stopping a pipeline joins its streaming threads: done unlocked, so grabs go on.
    void dropRetired(std::unique_lock<std::mutex>& lock) {
        auto dropped = std::move(retired);
        retired.clear();
        lock.unlock();
        dropped.clear();
        lock.lock();
    }

    void openPipeline(std::unique_lock<std::mutex>& lock) {
        lock.unlock();
        std::unique_ptr<Pipeline> opened;
        std::string reason;
        try {
            opened = Open(spec);
        } catch (const std::exception& e) {
            reason = e.what();
        }
        lock.lock();
        if (phase == Phase::Stopped) {
            lock.unlock();
            opened.reset();
            lock.lock();
            return;
        }
        if (!opened) {
            retryLocked(reason);
            return;
        }
        pipeline = std::move(opened);
        missingPlugin.clear();
        ++generation;
        pipelineStarted = Clock::now();
        waitingText = "no frame yet from " + spec.displayName();
        setPhaseLocked(Phase::Starting);
    }

    // A file behaves as a camera that never stops: it plays again from the start.
    void rewind(std::unique_lock<std::mutex>& lock) {
        GstPtr<GstElement> element(GST_ELEMENT(gst_object_ref(pipeline->element())));
        // Playing again before the seek: a file that ends during it asks for another.
        setPhaseLocked(Phase::Playing);
        lock.unlock();
        const bool sought = gst_element_seek_simple(
            element.get(), GST_FORMAT_TIME,
            static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        lock.lock();
        // Only the pipeline that was sought fails: it may have been lost meanwhile.
        if (!sought && HasPipeline(phase) && pipeline->element() == element.get()) {
            retryLocked("cannot start the file again");
        }
    }

    // GStreamer's texts may quote the address, password and all.
    std::string describe(const std::string& reason) const {
        if (delivered) {
            return spec.scrub("camera lost: " + reason);
        }
        if (reason == kNoDevice) {
            return reason;
        }
        return spec.scrub("cannot open " + spec.displayName() + ": " + reason);
    }

    // Drops the pipeline (the source's thread stops it) and schedules a reopen.
    void retryLocked(const std::string& reason) {
        if (pipeline) {
            retired.push_back(std::move(pipeline));
        }
        failure = describe(reason);
        nextAttempt = Clock::now() + kRetryDelay;
        setPhaseLocked(Phase::Retrying, failure);
        wake.notify_all();
    }

    // Runs on the grabbing thread: the grab fails with the loss.
    [[noreturn]] void loseLocked(const std::string& reason) {
        retryLocked(reason);
        throw std::runtime_error(failure);
    }

    // Reads the bus on the grabbing thread; throws when the pipeline failed.
    void readBusLocked() {
        while (MessagePtr message{gst_bus_pop_filtered(
            pipeline->bus(), static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                                         GST_MESSAGE_ELEMENT))}) {
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ELEMENT) {
                // The error that follows says only that "a plug-in" is missing.
                if (missingPlugin.empty()) {
                    missingPlugin = MissingPluginOf(message.get());
                }
                continue;
            }
            if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
                // The negotiation that failed on a refused size says only "not negotiated".
                if (std::string refused = pipeline->refusal(); !refused.empty()) {
                    loseLocked(refused);
                }
                loseLocked(missingPlugin.empty() ? ErrorText(message.get()) : missingPlugin);
            }
            if (spec.kind != SourceKind::File) {
                loseLocked("end of stream");
            }
            if (phase == Phase::Starting) {
                loseLocked("no video frames in the file");
            }
            if (phase == Phase::Playing) {
                setPhaseLocked(Phase::Rewinding);
            }
            wake.notify_all();
        }
    }

    // A source that hangs without an error, or never delivers, is lost too.
    void checkDeadlinesLocked(Clock::time_point now, bool gotSample) {
        if (phase == Phase::Starting && now - pipelineStarted > kFirstFrameDeadline) {
            loseLocked(missingPlugin.empty()
                           ? "no frame within " + std::to_string(kFirstFrameDeadline.count()) + " s"
                           : missingPlugin);
        }
        if (phase != Phase::Starting && !gotSample && now - lastSample > stallDeadline) {
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(now - lastSample);
            loseLocked("no new frame for " + std::to_string(silent.count()) + " ms");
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
            // Cameras announce their size; a stream (multipart over HTTP) may not.
            AnnouncedSize announced;
            if (!gst_structure_get_int(structure, "width", &announced.width) ||
                !gst_structure_get_int(structure, "height", &announced.height)) {
                announced = {};
            }
            return DecodeJpeg({mapped.data(), mapped.size()}, announced, &pixelPool);
        }
        return raw.convert(caps, buffer);
    }

    // Runs on the grabbing thread; never waits for GStreamer.
    frame::Grab grab() {
        SamplePtr sample;
        {
            std::lock_guard lock(mutex);
            if (!HasPipeline(phase)) {
                throw std::runtime_error(failure);
            }
            if (generation != grabbedGeneration) {
                // A new pipeline: nothing of the lost one is shown again.
                grabbedGeneration = generation;
                current = {};
                frameFailure.clear();
            }
            // Pulled before the bus is read, so that the end of a short file
            // finds its last frame already taken.
            sample.reset(gst_app_sink_try_pull_sample(pipeline->sink(), 0));
            // A refused size may fail the negotiation without an error on the bus (a
            // parser goes on pushing): the source is refused before it counts as opened.
            if (std::string refused = pipeline->refusal(); !refused.empty()) {
                loseLocked(refused);
            }
            const auto now = Clock::now();
            if (sample) {
                delivered = true;
                lastSample = now;
                if (phase == Phase::Starting) {
                    setPhaseLocked(Phase::Playing);
                }
            }
            readBusLocked();
            checkDeadlinesLocked(now, sample != nullptr);
            if (!sample) {
                if (current.empty()) {
                    throw std::runtime_error(frameFailure.empty() ? waitingText : frameFailure);
                }
                return {current, false};
            }
        }
        // Outside the lock: the source's thread may publish a pipeline meanwhile.
        // The previous frame goes first, so that the source never holds two.
        current = {};
        try {
            current = convert(sample.get());
        } catch (const std::runtime_error& e) {
            frameFailure = e.what();
            throw;
        }
        frameFailure.clear();
        return {current, true};
    }

    SourceSpec spec;                      // set once, before the thread starts
    detail::RawConverter raw;             // grabbing thread only
    frame::PixelPool pixelPool;           // decoded JPEG frames' buffers, for the next ones
    frame::Frame current;                 // grabbing thread only
    std::string frameFailure;             // grabbing thread only: why the last frame was unreadable
    std::uint64_t grabbedGeneration = 0;  // grabbing thread only
    const std::chrono::milliseconds stallDeadline;

    std::mutex mutex;
    std::condition_variable wake;
    Phase phase = Phase::Closed;
    std::unique_ptr<Pipeline> pipeline;              // set in the phases hasPipeline names
    std::vector<std::unique_ptr<Pipeline>> retired;  // for the source's thread to stop
    std::string failure;                             // what a grab reports without a pipeline
    std::string waitingText;
    std::string missingPlugin;     // what the current pipeline found missing, if anything
    std::uint64_t generation = 0;  // counts the pipelines made
    bool delivered = false;        // a frame came since opening: failures read "camera lost"
    Clock::time_point nextAttempt{};
    Clock::time_point pipelineStarted{};
    Clock::time_point lastSample{};  // when the current pipeline last delivered
    std::thread worker;
};

GstFrameSource::GstFrameSource(std::string_view spec, std::chrono::milliseconds stallDeadline)
    : impl_(std::make_unique<Impl>(spec, stallDeadline)) {}

GstFrameSource::~GstFrameSource() = default;

void GstFrameSource::OpenCaptureDevice() {
    impl_->start();
}

frame::Grab GstFrameSource::GrabFrame() {
    return impl_->grab();
}

std::unique_ptr<frame::FrameSource> MakeFrameSource(std::string_view spec) {
    return std::make_unique<GstFrameSource>(spec);
}

}  // namespace vardeno::capture
