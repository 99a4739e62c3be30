#include "capture/MissingPlugin.h"

namespace vardeno::capture {

namespace {

struct Holder {
    std::string_view start;  // of what is missing: "decoder-video/x-h264", "element-x264enc"
    std::string_view with;   // and a field it must hold, or empty
    std::string_view package;
};

// Debian 12's split of GStreamer's plug-ins, for what cameras and common files
// need; the first entry that matches names the package.
constexpr Holder kHolders[] = {
    {"decoder-video/mpeg,", "systemstream=(boolean)true", "gstreamer1.0-plugins-bad"},  // .mpg
    {"decoder-video/mpegts", "", "gstreamer1.0-plugins-bad"},                           // .ts
    {"decoder-application/x-hls", "", "gstreamer1.0-plugins-bad"},
    {"decoder-application/dash+xml", "", "gstreamer1.0-plugins-bad"},
    {"decoder-video/x-ms-asf", "", "gstreamer1.0-plugins-ugly"},  // .wmv, .asf
    {"decoder-application/vnd.rn-realmedia", "", "gstreamer1.0-plugins-ugly"},
    {"decoder-video/quicktime", "", "gstreamer1.0-plugins-good"},  // .mp4, .mov
    {"decoder-video/x-matroska", "", "gstreamer1.0-plugins-good"},
    {"decoder-video/x-msvideo", "", "gstreamer1.0-plugins-good"},  // .avi
    {"decoder-image/jpeg", "", "gstreamer1.0-plugins-good"},
    {"decoder-multipart/x-mixed-replace", "", "gstreamer1.0-plugins-good"},
    {"decoder-video/", "", "gstreamer1.0-libav"},  // the decoders of H.264, H.265, MPEG-4 and more
    {"element-playbin", "", "gstreamer1.0-plugins-base"},
    {"element-appsink", "", "gstreamer1.0-plugins-base"},
    {"element-v4l2src", "", "gstreamer1.0-plugins-good"},
    {"element-x264enc", "", "gstreamer1.0-plugins-ugly"},
    {"element-h264parse", "", "gstreamer1.0-plugins-bad"},
    {"element-h265parse", "", "gstreamer1.0-plugins-bad"},
    {"element-avdec_", "", "gstreamer1.0-libav"},
    {"urisource-rtsp", "", "gstreamer1.0-plugins-good"},
    {"urisource-http", "", "gstreamer1.0-plugins-good"},
    {"urisource-rtmp", "", "gstreamer1.0-plugins-bad"},
};

}  // namespace

std::string_view DebianPackageFor(std::string_view installerDetail) {
    // The need is the fifth field; anything before it names GStreamer and the program.
    std::string_view need = installerDetail;
    for (int field = 0; field < 4; ++field) {
        const auto bar = need.find('|');
        if (bar == std::string_view::npos) {
            return {};
        }
        need.remove_prefix(bar + 1);
    }
    for (const auto& holder : kHolders) {
        if (need.starts_with(holder.start) &&
            (holder.with.empty() || need.find(holder.with) != std::string_view::npos)) {
            return holder.package;
        }
    }
    return {};
}

std::string MissingPluginText(std::string_view description, std::string_view installerDetail) {
    std::string text = "missing plug-in: ";
    text += description.empty() ? std::string_view("unknown") : description;
    const auto package = DebianPackageFor(installerDetail);
    if (!package.empty()) {
        text += " (install ";
        text += package;
        text += ')';
    }
    return text;
}

}  // namespace vardeno::capture
