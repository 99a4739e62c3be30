#pragma once
// What the --source text names: the first camera, the test camera, a device, a
// file, a network camera or a pipeline description.

#include <string>
#include <string_view>

namespace vardeno::capture {

enum class SourceKind { Auto, Test, Device, File, Uri, Pipeline };

struct SourceSpec {
    SourceKind kind = SourceKind::Auto;
    std::string value;  // device path, file path, URI or pipeline description

    // How messages name the source; a password in a URI is masked.
    std::string displayName() const;

    // A message about the source as it may be shown: the address as displayName
    // gives it, and the address's password masked wherever else it appears
    // (GStreamer's texts may quote the address).
    std::string scrub(std::string text) const;
};

// Reads a source text: "" or "auto", "test", "/dev/...", a file path,
// rtsp(s):// or http(s)://, or "gst:" followed by a pipeline description.
// Throws std::runtime_error for an unknown scheme or an empty pipeline.
SourceSpec ParseSourceSpec(std::string_view text);

// Throws std::runtime_error with one line the program can print at start when
// the text names nothing usable now: an unknown scheme, a missing device or
// file, a pipeline that does not parse.
void CheckSourceSpec(std::string_view text);

}  // namespace vardeno::capture
