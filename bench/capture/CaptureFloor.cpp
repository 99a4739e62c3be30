// The floor for the whole program's job: a process that records a camera every
// 200 ms as 640 x 480 JPEG files with nothing but the work itself, one thread,
// no pipeline of queues, no detector, no journal. bench/app/versus-peers runs it
// beside the program, ffmpeg and gst-launch.
//
//   capture_floor mjpeg http://HOST:PORT/PATH FOLDER [--no-flush]
//       reads the multipart stream from a plain socket, keeps the newest picture and
//       at each tick decodes it, picks the nearest pixels, encodes and writes it;
//   capture_floor raw 'GSTREAMER SOURCE ! video/x-raw,format=YUY2,...' FOLDER
//       pulls the newest buffer from an appsink at each tick and encodes only the
//       YUY2 samples used, as 4:2:0 planes.
//
// Each file is written under a temporary name, flushed to the disk and renamed, as
// the program does (--no-flush: not flushed, as ffmpeg and gst-launch write theirs).
// Runs until SIGINT or SIGTERM.

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RawJpegFloor.h"
#include "capture/JpegDecode.h"
#include "record/JpegEncoder.h"
#include "record/NearestScaler.h"
#include "util/Files.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kTick = 200ms;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// The signal handler sets it and both recording loops read it once per pass. RunRaw sleeps out the
// current tick first, so it may still write one more file before it ends.
std::atomic<bool> stopping{false};

void OnSignal(int) {
    stopping = true;
}

// Numbers the files from 1 in each run, so a second run into the same folder uses the same names
// again.
class Writer {
  public:
    Writer(std::string folder, bool flush) : folder_(std::move(folder)), flush_(flush) {}

    void write(std::span<const std::uint8_t> jpeg) {
        char name[32];
        // Five digits are the minimum, not the limit: picture 7 becomes /I_00007.jpg and picture
        // 100000 takes six digits. Even a ten-digit count needs only 18 of the 32 bytes,
        // terminator included.
        std::snprintf(name, sizeof name, "/I_%05u.jpg", ++count_);
        std::string path = folder_;
        path += name;  // appended: GCC 12 warns falsely (-Wrestrict) on string + literal
        vardeno::util::PendingFile file(path, std::as_bytes(jpeg));
        // The flush has to come before the rename. The other way round, a power cut could leave
        // the final name on a file whose contents never reached the disk.
        if (flush_) {
            file.flush();
        }
        file.replace(path);
    }

  private:
    std::string folder_;
    bool flush_;
    unsigned count_ = 0;
};

// host, port and path of http://host:port/path
struct Address {
    std::string host;
    std::string port = "80";
    std::string path = "/";
};

Address ParseAddress(std::string_view url) {
    constexpr std::string_view scheme = "http://";
    if (!url.starts_with(scheme)) {
        throw std::runtime_error("only http:// addresses");
    }
    url.remove_prefix(scheme.size());
    Address a;
    const auto slash = url.find('/');
    std::string_view hostPort = url.substr(0, slash);
    if (slash != std::string_view::npos) {
        a.path = std::string(url.substr(slash));
    }
    const auto colon = hostPort.find(':');
    a.host = std::string(hostPort.substr(0, colon));
    if (colon != std::string_view::npos) {
        a.port = std::string(hostPort.substr(colon + 1));
    }
    return a;
}

// Returns a blocking socket that the caller closes, with the request already sent. The response is
// left unread, its headers included, since Multipart skips those itself.
int Connect(const Address& a) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(a.host.c_str(), a.port.c_str(), &hints, &list) != 0 || list == nullptr) {
        throw std::runtime_error("cannot look up " + a.host);
    }
    const int fd = socket(list->ai_family, list->ai_socktype, list->ai_protocol);
    // connect still reads the address out of the list, so the list is freed only after it.
    const bool connected = fd >= 0 && connect(fd, list->ai_addr, list->ai_addrlen) == 0;
    freeaddrinfo(list);
    if (!connected) {
        throw std::runtime_error("cannot connect to the camera");
    }
    // Asking as HTTP/1.0 keeps chunked transfer coding out of the answer; feed() would take its
    // size lines for part of the stream.
    std::string request = "GET ";
    request += a.path;
    request += " HTTP/1.0\r\nHost: ";
    request += a.host;
    request += "\r\n\r\n";
    if (send(fd, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        throw std::runtime_error("cannot send the request");
    }
    return fd;
}

// The parts of a multipart/x-mixed-replace stream, each with its Content-Length.
class Multipart {
  public:
    // Takes what was read; true when a new whole picture is in newest().
    bool feed(const char* data, std::size_t size) {
        // A read can end anywhere, even inside a header, so unused bytes and the parsing position
        // stay in the members between calls. With 50000 bytes wanted and 30000 buffered, the call
        // returns and a later one completes the picture.
        buffer_.append(data, size);
        bool fresh = false;
        // Goes on until the buffer holds no further whole picture. When one read completes two,
        // the second overwrites the first in newest_, as only the latest matters at the tick.
        for (;;) {
            if (!headersSeen_) {
                const auto end = buffer_.find("\r\n\r\n");
                if (end == std::string::npos) {
                    return fresh;
                }
                buffer_.erase(0, end + 4);
                headersSeen_ = true;
            }
            // Zero means that the next part's headers are still to be read. The boundary is never
            // compared: the line break and boundary line left after a picture are erased together
            // with those headers.
            if (want_ == 0) {
                const auto length = buffer_.find("Content-Length:");
                const auto end =
                    length == std::string::npos ? length : buffer_.find("\r\n\r\n", length);
                if (end == std::string::npos) {
                    return fresh;
                }
                // 15 is the length of "Content-Length:". strtoul skips the space after it and
                // stops at the line's end, so "Content-Length: 5120" gives 5120.
                want_ = std::strtoul(buffer_.c_str() + length + 15, nullptr, 10);
                buffer_.erase(0, end + 4);
            }
            if (buffer_.size() < want_) {
                return fresh;
            }
            newest_.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(want_));
            buffer_.erase(0, want_);
            want_ = 0;
            fresh = true;
        }
    }

    // A view into newest_, valid only until feed() stores the next picture.
    std::span<const std::uint8_t> newest() const {
        return {reinterpret_cast<const std::uint8_t*>(newest_.data()), newest_.size()};
    }

  private:
    std::string buffer_;
    std::string newest_;
    std::size_t want_ = 0;
    bool headersSeen_ = false;
};

// Reads all the time but decodes only at a tick: at 30 pictures a second about six arrive per tick
// and one is decoded. Returns 0 after a signal and 1 when the stream ends.
int RunMjpeg(const std::string& url, Writer& writer) {
    const int fd = Connect(ParseAddress(url));
    Multipart stream;
    std::vector<char> chunk(256 * 1024);
    vardeno::record::NearestScaler scaler;
    vardeno::record::JpegEncoder encoder;
    std::vector<std::uint32_t> scaled;
    bool fresh = false;
    auto tick = Clock::now() + kTick;
    while (!stopping) {
        // Rounded up, because 0.4 ms left would otherwise become a timeout of 0 and the loop would
        // spin until the tick.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(tick - Clock::now());
        pollfd wait{fd, POLLIN, 0};
        // The lower bound of 0 matters when a tick is overdue, since poll takes a negative timeout
        // as waiting without limit.
        const int ready = poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count())));
        if (ready > 0) {
            const ssize_t got = read(fd, chunk.data(), chunk.size());
            if (got <= 0) {
                std::fprintf(stderr, "the camera closed the stream\n");
                return 1;
            }
            // feed() stands first so that it runs even when fresh is already true; with the
            // operands swapped, the bytes just read would be lost.
            fresh = stream.feed(chunk.data(), static_cast<std::size_t>(got)) || fresh;
        }
        if (Clock::now() < tick) {
            continue;
        }
        // Stepped from the planned time, not from now, so the work's duration does not add up as
        // drift. Ticks missed in a stall follow at once, one after another.
        tick += kTick;
        // No new picture since the last file means no file at this tick, instead of the same
        // picture twice.
        if (!fresh) {
            continue;
        }
        fresh = false;
        const vardeno::frame::Frame frame = vardeno::capture::DecodeJpeg(stream.newest());
        scaler.scale(frame, kWidth, kHeight, scaled);
        writer.write(encoder.encode(scaled, kWidth, kHeight));
    }
    close(fd);
    return 0;
}

int RunRaw(const std::string& description, Writer& writer) {
    gst_init(nullptr, nullptr);
    std::string full = description;
    // A queue of one that drops the old buffer keeps the newest frame for the tick, and sync=false
    // hands frames over without waiting for their clock time. The name is how the sink is found
    // again below.
    full += " ! appsink name=floor max-buffers=1 drop=true sync=false";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(full.c_str(), &error);
    // gst_parse_launch can return a pipeline and still set an error, so either sign counts as
    // failure.
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "%s\n", error != nullptr ? error->message : "no pipeline");
        return 1;
    }
    // This lookup returns a reference of its own, released after the loop; the cast on the next
    // line adds none.
    GstElement* sinkElement = gst_bin_get_by_name(GST_BIN(pipeline), "floor");
    auto* sink = GST_APP_SINK(sinkElement);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    vardeno::bench::RawJpegFloor jpeg;
    std::vector<int> columns;
    std::vector<int> rows;
    int width = 0;
    auto tick = Clock::now() + kTick;
    while (!stopping) {
        std::this_thread::sleep_until(tick);
        tick += kTick;
        // With a timeout of 0 it does not wait: no new frame gives null and the tick passes
        // without a file.
        GstSample* sample = gst_app_sink_try_pull_sample(sink, 0);
        if (sample == nullptr) {
            continue;
        }
        const GstStructure* caps = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
        int w = 0;
        int h = 0;
        gst_structure_get_int(caps, "width", &w);
        gst_structure_get_int(caps, "height", &h);
        // The tables are kept from tick to tick; width starts at 0, so the first sample fills
        // them.
        if (w != width) {
            width = w;
            columns.clear();
            rows.clear();
            for (int i = 0; i < kWidth; ++i) {
                columns.push_back(vardeno::record::NearestSource(i, w, kWidth));
            }
            for (int j = 0; j < kHeight; ++j) {
                rows.push_back(vardeno::record::NearestSource(j, h, kHeight));
            }
        }
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        // YUY2 takes two bytes per pixel, so a row of 1280 pixels is 2560 bytes. pick() copies
        // what it needs, which lets the buffer go back to the pipeline before the encoding starts.
        jpeg.pick(w, static_cast<std::size_t>(w) * 2, columns, rows, map.data);
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
        if (jpeg.encode() == 0) {
            std::fprintf(stderr, "encoding failed\n");
            return 1;
        }
        writer.write(jpeg.bytes());
    }
    // GStreamer wants an element in the NULL state before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sinkElement);
    gst_object_unref(pipeline);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Four arguments mean that no option was given; the check below accepts only --no-flush as a
    // fifth.
    const bool flush = argc == 4;
    if (argc != 4 && (argc != 5 || std::string_view(argv[4]) != "--no-flush")) {
        std::fprintf(stderr, "usage: capture_floor mjpeg|raw SOURCE FOLDER [--no-flush]\n");
        return 2;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    Writer writer(argv[3], flush);
    try {
        const std::string_view mode = argv[1];
        return mode == "mjpeg" ? RunMjpeg(argv[2], writer) : RunRaw(argv[2], writer);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
