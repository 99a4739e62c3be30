/*
 * Builds test media, produces reference pixels and polls a FrameSource until it shows the wanted
 * result. The pipeline helpers start GStreamer themselves, wait with a time limit, and release
 * what they hold before reporting a failure as std::runtime_error. The polling helpers read that
 * same exception type as "not yet" and try again every 20 ms on a steady clock, so changes to the
 * system time do not move their deadlines. Pixels are packed with red in the lowest byte, the
 * layout that ChannelDistance compares.
 */
#pragma once
// Small GStreamer helpers for the capture tests: run a pipeline to its end,
// pull one reference frame, grab with a deadline.

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frame/FrameSource.h"

namespace vardeno::capture::testing {

using namespace std::chrono_literals;
using TestClock = std::chrono::steady_clock;
using frame::Frame;
using frame::FrameSource;

inline void InitGst() {
    // The checking form reports failure instead of ending the process as gst_init would. Calling
    // it again after a successful start does no harm, so helpers call it without coordinating.
    if (!gst_init_check(nullptr, nullptr, nullptr)) {
        throw std::runtime_error("GStreamer does not start");
    }
}

// Runs a finite pipeline until its end; throws with the pipeline's error.
inline void RunToEnd(const std::string& description) {
    InitGst();
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
    // The parser can set an error and still return a partly built pipeline. The error is therefore
    // tested first, and the pipeline released if there is one.
    if (error != nullptr) {
        std::string text = error->message;
        g_error_free(error);
        if (pipeline != nullptr) {
            gst_object_unref(pipeline);
        }
        throw std::runtime_error("bad test pipeline: " + text);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // Blocks for up to 60 s. A null message means neither the end nor an error came in that time.
    // The end of stream reaches the bus once the sinks have had all their data.
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    // Failures are collected as text and thrown at the very end, so the message, the bus and the
    // pipeline are released on every path from here on.
    std::string failure;
    if (message == nullptr) {
        failure = "test pipeline did not end: " + description;
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        GError* e = nullptr;
        // The parsed error is a copy that belongs to the caller, hence the free below.
        gst_message_parse_error(message, &e, nullptr);
        failure = std::string("test pipeline failed: ") + (e != nullptr ? e->message : "?");
        if (e != nullptr) {
            g_error_free(e);
        }
    }
    if (message != nullptr) {
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    // A pipeline must be back in the NULL state before its last reference goes. This also makes a
    // filesink close its file, so callers can read or rename it after the return.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

struct Rgbx {
    int width = 0;
    int height = 0;
    // Row after row without padding: the pixel at x, y is at y * width + x.
    std::vector<std::uint32_t> pixels;
};

// The first frame of `description`, which must end in RGBx caps, read row by
// row with its own stride.
inline Rgbx PullReference(const std::string& description) {
    InitGst();
    // The sink is appended here, so the description must not bring its own. With sync=false the
    // frame is handed over as soon as it is made, without waiting for its display time.
    GstElement* pipeline =
        gst_parse_launch((description + " ! appsink name=ref sync=false").c_str(), nullptr);
    if (pipeline == nullptr) {
        throw std::runtime_error("bad reference pipeline");
    }
    // Looking an element up by name returns a new reference, released separately from the
    // pipeline's.
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "ref");
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    // Null when the stream ends, fails or stays silent for 30 s. In these cases the pixels stay
    // empty and the check at the end throws.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 30 * GST_SECOND);
    Rgbx out;
    if (sample != nullptr) {
        GstVideoInfo info;
        gst_video_info_from_caps(&info, gst_sample_get_caps(sample));
        GstVideoFrame frame;
        // Mapping gives access to the pixel memory until the unmap. The sample owns the buffer, so
        // it must be released after that and not before.
        if (gst_video_frame_map(&frame, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            out.width = GST_VIDEO_FRAME_WIDTH(&frame);
            out.height = GST_VIDEO_FRAME_HEIGHT(&frame);
            const auto stride = static_cast<std::size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0));
            const auto* data =
                static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0));
            for (int y = 0; y < out.height; ++y) {
                for (int x = 0; x < out.width; ++x) {
                    // The stride counts bytes from one row to the next and may exceed width * 4,
                    // so the row offset uses it and not the width.
                    const auto* p = data + static_cast<std::size_t>(y) * stride +
                                    static_cast<std::size_t>(x) * 4;
                    // Bytes 0x10, 0x20, 0x30 become 0x00302010. The fourth byte is filler in RGBx
                    // and is left out, so the top byte stays zero.
                    out.pixels.push_back(static_cast<std::uint32_t>(p[0]) |
                                         static_cast<std::uint32_t>(p[1]) << 8 |
                                         static_cast<std::uint32_t>(p[2]) << 16);
                }
            }
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    gst_object_unref(sink);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Catches a missing sample and a failed mapping alike, after the cleanup.
    if (out.pixels.empty()) {
        throw std::runtime_error("no reference frame from " + description);
    }
    return out;
}

// Grabs until a frame comes (or the deadline passes: then the last error is thrown).
inline Frame GrabWithin(FrameSource& source, std::chrono::milliseconds limit = 20s) {
    const auto deadline = TestClock::now() + limit;
    for (;;) {
        try {
            return source.GrabFrame().frame;
        } catch (const std::runtime_error& e) {
            // The deadline is looked at only after a failed grab, so there is at least one
            // attempt, and a frame that arrives late still counts. Exceptions of other types pass
            // straight through to the test.
            if (TestClock::now() > deadline) {
                throw std::runtime_error(std::string("no frame in time, last error: ") + e.what());
            }
        }
        std::this_thread::sleep_for(20ms);
    }
}

// Grabs until a grab fails with a message containing `expected`; returns that
// message, or nothing when the deadline passes.
inline std::optional<std::string> ErrorWithin(FrameSource& source, const std::string& expected,
                                              std::chrono::milliseconds limit = 20s) {
    const auto deadline = TestClock::now() + limit;
    // Successful grabs and failures with other messages are both passed over, which lets a test
    // wait for a camera to be lost while it still delivers.
    while (TestClock::now() <= deadline) {
        try {
            source.GrabFrame();
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            if (text.find(expected) != std::string::npos) {
                return text;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

// Returns the largest difference among the three colour channels and ignores the top byte. For
// 0x000000FF and 0x000300FA the channels differ by 5, 0 and 3, so the result is 5.
inline int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        const int ca = static_cast<int>((a >> shift) & 0xFF);
        const int cb = static_cast<int>((b >> shift) & 0xFF);
        worst = std::max(worst, ca > cb ? ca - cb : cb - ca);
    }
    return worst;
}

}  // namespace vardeno::capture::testing
