#pragma once
// Whether anything answers at a network camera's address. GStreamer says only
// "Could not open resource for reading and writing." or "Internal data stream
// error." when a camera cannot be reached; the socket says why.

#include <chrono>
#include <string_view>

namespace vardeno::capture::detail {

// Long enough for a camera across a slow network; short enough that closing
// the program while a camera is away is not held up for long.
inline constexpr std::chrono::seconds kProbeDeadline{5};

// Connects to the host and port of an rtsp(s):// or http(s):// address and
// closes again. Throws std::runtime_error with the reason alone ("connection
// refused", "host cam.local not found", "no answer within 5 s") when that fails.
void CheckReachable(std::string_view uri);

}  // namespace vardeno::capture::detail
