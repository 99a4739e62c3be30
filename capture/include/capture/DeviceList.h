#pragma once
// The cameras the GStreamer device monitor sees, for choosing --source.

#include <string>
#include <string_view>
#include <vector>

namespace vardeno::capture {

struct CameraInfo {
    std::string name;                  // as the device calls itself
    std::string devicePath;            // what --source takes; empty when the device has none
    std::vector<std::string> formats;  // "YUY2 640x480", "MJPG 1280x720", in the device's order
};

// Probes the video sources now. Throws std::runtime_error when GStreamer cannot start.
std::vector<CameraInfo> ListCameras();

// The distinct "FORMAT WIDTHxHEIGHT" entries of a caps description such as
// "video/x-raw, format=YUY2, width=640, height=480; image/jpeg, width=1280, height=720".
// Throws std::runtime_error when the text is not caps.
std::vector<std::string> CapsFormats(std::string_view capsText);

// One line of the listing: path, name in quotes, then the formats.
std::string CameraLine(const CameraInfo& camera);

}  // namespace vardeno::capture
