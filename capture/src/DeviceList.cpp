/*
 * Turns what GStreamer reports about video sources into plain strings. ListCameras probes the
 * devices and fills a CameraInfo for each, while CapsFormats takes caps as text; both start
 * GStreamer first and share FormatsOf, so they name formats alike. CameraLine only joins the
 * finished fields and needs no GStreamer.
 */
#include "capture/DeviceList.h"

#include <algorithm>
#include <stdexcept>

#include "GstPtr.h"

namespace vardeno::capture {
namespace {

using detail::AdoptFloating;
using detail::CapsPtr;
using detail::CharPtr;
using detail::DeviceListPtr;
using detail::ErrorPtr;

// Can be called before every use: once GStreamer is initialised, a further gst_init_check simply
// succeeds. Unlike gst_init, it reports failure instead of ending the process.
void StartGstreamer() {
    GError* rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        ErrorPtr error(rawError);
        throw std::runtime_error(std::string("cannot start GStreamer: ") +
                                 (error ? error->message : "unknown reason"));
    }
}

// A fixed size as "640", a range or a list as GStreamer writes it.
std::string Dimension(const GstStructure* structure, const char* field) {
    int value = 0;
    // Succeeds only for a single integer; a range falls through and is serialized, so width=[ 1,
    // 1920 ] gives "[ 1, 1920 ]". A missing field gives "?".
    if (gst_structure_get_int(structure, field, &value)) {
        return std::to_string(value);
    }
    const GValue* any = gst_structure_get_value(structure, field);
    if (any == nullptr) {
        return "?";
    }
    const CharPtr text(gst_value_serialize(any));
    return text ? std::string(text.get()) : std::string("?");
}

std::string FormatName(const GstStructure* structure) {
    const std::string media = gst_structure_get_name(structure);
    if (media == "image/jpeg") {
        return "MJPG";
    }
    // Null when the field is absent or holds a list, as in format={ YUY2, NV12 }; the media type,
    // here "video/x-raw", then stands in.
    if (const char* format = gst_structure_get_string(structure, "format")) {
        return format;
    }
    return media;
}

std::vector<std::string> FormatsOf(const GstCaps* caps) {
    std::vector<std::string> formats;
    // ANY caps have size 0 and so give an empty list.
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        std::string entry =
            FormatName(s) + " " + Dimension(s, "width") + "x" + Dimension(s, "height");
        // Devices list each size once per frame rate: say each size once.
        if (std::find(formats.begin(), formats.end(), entry) == formats.end()) {
            formats.push_back(std::move(entry));
        }
    }
    return formats;
}

std::string DevicePath(GstDevice* device) {
    GstStructure* properties = gst_device_get_properties(device);
    if (properties == nullptr) {
        return {};
    }
    std::string path;
    // v4l2 names it device.path; PipeWire's v4l2 nodes api.v4l2.path.
    for (const char* key : {"device.path", "api.v4l2.path"}) {
        if (const char* value = gst_structure_get_string(properties, key)) {
            // Copied, because value points into properties, which is freed below; the break rather
            // than a return makes sure that happens.
            path = value;
            break;
        }
    }
    gst_structure_free(properties);
    return path;
}

}  // namespace

std::vector<CameraInfo> ListCameras() {
    StartGstreamer();
    const auto monitor = AdoptFloating(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    // A null list means no cameras: the loop is skipped and the result is empty, not an error. The
    // list owns the devices, so the loop only borrows them.
    const DeviceListPtr devices(gst_device_monitor_get_devices(monitor.get()));
    std::vector<CameraInfo> cameras;
    for (GList* item = devices.get(); item != nullptr; item = item->next) {
        auto* device = GST_DEVICE(item->data);
        CameraInfo camera;
        const CharPtr name(gst_device_get_display_name(device));
        camera.name = name ? name.get() : "";
        camera.devicePath = DevicePath(device);
        if (const CapsPtr caps{gst_device_get_caps(device)}) {
            camera.formats = FormatsOf(caps.get());
        }
        cameras.push_back(std::move(camera));
    }
    return cameras;
}

std::vector<std::string> CapsFormats(std::string_view capsText) {
    StartGstreamer();
    // The copy supplies the terminating zero that a string_view need not have.
    const CapsPtr caps(gst_caps_from_string(std::string(capsText).c_str()));
    if (!caps) {
        throw std::runtime_error("not a caps description: " + std::string(capsText));
    }
    return FormatsOf(caps.get());
}

std::string CameraLine(const CameraInfo& camera) {
    // With a path, the line reads /dev/video0 "Cam"  YUY2 640x480, MJPG 1280x720; a dash keeps the
    // first column filled when there is none.
    std::string line = camera.devicePath.empty() ? std::string("-") : camera.devicePath;
    line += " \"" + camera.name + "\"";
    for (std::size_t i = 0; i < camera.formats.size(); ++i) {
        line += (i == 0 ? "  " : ", ") + camera.formats[i];
    }
    return line;
}

}  // namespace vardeno::capture
