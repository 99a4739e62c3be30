#pragma once
// Starting GStreamer, for every module entry that may be the first to use it.

#include <gst/gst.h>

#include <stdexcept>
#include <string>

#include "GstPtr.h"

namespace vardeno::capture::detail {

// Later calls return at once; throws std::runtime_error with GStreamer's reason.
inline void InitGstreamer() {
    GError* rawError = nullptr;
    if (!gst_init_check(nullptr, nullptr, &rawError)) {
        ErrorPtr error(rawError);
        throw std::runtime_error(std::string("cannot start GStreamer: ") +
                                 (error ? error->message : "unknown reason"));
    }
}

}  // namespace vardeno::capture::detail
