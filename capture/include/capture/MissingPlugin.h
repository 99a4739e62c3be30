#pragma once
// What a user reads when GStreamer lacks a plug-in for a file or a camera.

#include <string>
#include <string_view>

namespace vardeno::capture {

// The Debian package that holds what a missing-plugin message asks for, from
// the message's installer detail ("gstreamer|1.0|app|description|decoder-CAPS",
// "element-NAME", "urisource-SCHEME"); empty when none can be named.
std::string_view DebianPackageFor(std::string_view installerDetail);

// "missing plug-in: MPEG-2 System Stream demuxer (install gstreamer1.0-plugins-bad)";
// without the package when none can be named.
std::string MissingPluginText(std::string_view description, std::string_view installerDetail);

}  // namespace vardeno::capture
