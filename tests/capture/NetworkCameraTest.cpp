// Network cameras as they are served, from servers of our own on loopback: an
// HTTP MJPEG camera and an RTSP H.264 camera on GStreamer's RTSP server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "CameraServer.h"
#include "GstTestSupport.h"
#include "capture/GstFrameSource.h"
#include "capture/JpegDecode.h"

namespace vardeno::capture {
namespace {

using namespace std::chrono_literals;
using testing::CameraServer;
using testing::ChannelDistance;
using testing::ErrorWithin;
using testing::GrabWithin;
using testing::TestClock;

// New frames within `limit`, counted by the grab's own word.
int NewFramesWithin(frame::FrameSource& source, std::chrono::milliseconds limit) {
    const auto start = TestClock::now();
    int fresh = 0;
    while (TestClock::now() - start < limit) {
        try {
            fresh += source.GrabFrame().isNew ? 1 : 0;
        } catch (const std::runtime_error&) {
        }
        std::this_thread::sleep_for(20ms);
    }
    return fresh;
}

bool HaveElements(std::initializer_list<const char*> names) {
    testing::InitGst();
    for (const char* name : names) {
        GstElementFactory* factory = gst_element_factory_find(name);
        if (factory == nullptr) {
            return false;
        }
        gst_object_unref(factory);
    }
    return true;
}

class MjpegCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vardeno_mjpeg_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_);
        for (const char* colour : {"red", "blue"}) {
            const auto file = (folder_ / (std::string(colour) + ".jpg")).string();
            testing::RunToEnd("videotestsrc num-buffers=1 pattern=" + std::string(colour) +
                              " ! video/x-raw,format=RGB,width=160,height=120 ! jpegenc ! "
                              "filesink location=" +
                              file);
            frames_.push_back(file);
        }
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::vector<std::string> serverArgs(int fps) const {
        std::vector<std::string> args = {std::to_string(fps)};
        args.insert(args.end(), frames_.begin(), frames_.end());
        return args;
    }

    std::filesystem::path folder_;
    std::vector<std::string> frames_;
};

TEST_F(MjpegCamera, RecordsFromItsAddressAndComesBackAfterGoingAway) {
    CameraServer camera(VARDENO_MJPEG_CAMERA, serverArgs(10));
    const std::string address = "http://127.0.0.1:" + std::to_string(camera.port()) + "/video";
    GstFrameSource source(address);
    source.OpenCaptureDevice();
    const auto first = GrabWithin(source);
    ASSERT_EQ(160, first.width());
    ASSERT_EQ(120, first.height());
    const auto pixel = first.at(80, 60);
    EXPECT_TRUE(ChannelDistance(0x000000FF, pixel) <= 8 || ChannelDistance(0x00FF0000, pixel) <= 8)
        << std::hex << pixel;
    EXPECT_GE(NewFramesWithin(source, 1s), 3);

    camera.stop();
    EXPECT_TRUE(ErrorWithin(source, "camera lost: connection refused").has_value());
    camera.start();
    EXPECT_EQ(160, GrabWithin(source, 30s).width());
    EXPECT_GE(NewFramesWithin(source, 1s), 3);
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void ExpectSamePixels(const frame::Frame& expected, const frame::Frame& actual) {
    ASSERT_EQ(expected.width(), actual.width());
    ASSERT_EQ(expected.height(), actual.height());
    const auto a = expected.pixels();
    const auto b = actual.pixels();
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));
}

// The camera's pictures are decoded by this program's own decoder, whatever carries
// them over HTTP: the multipart stream as a camera sends it, and a video file a web
// server serves (through the general decoder), pixel for pixel alike.
TEST_F(MjpegCamera, PicturesOverHttpAreDecodedAsTheFilesAre) {
    const frame::Frame expected = DecodeJpeg(FileBytes(frames_[0]));
    const auto video = (folder_ / "red.avi").string();
    testing::RunToEnd(
        "multifilesrc location=" + frames_[0] +
        " num-buffers=20 caps=image/jpeg,width=160,height=120,framerate=10/1 ! avimux ! "
        "filesink "
        "location=" +
        video);
    CameraServer camera(VARDENO_MJPEG_CAMERA, {"10", frames_[0]});
    CameraServer files(VARDENO_FILE_SERVER, {folder_.string()});
    for (const std::string& address :
         {"http://127.0.0.1:" + std::to_string(files.port()) + "/red.avi",
          "http://127.0.0.1:" + std::to_string(camera.port()) + "/video"}) {
        SCOPED_TRACE(address);
        GstFrameSource source(address);
        source.OpenCaptureDevice();
        ExpectSamePixels(expected, GrabWithin(source));
    }
}

TEST(RtspCamera, AnH264CameraRecordsAndComesBackAfterGoingAway) {
    ASSERT_TRUE(HaveElements({"rtspsrc", "rtph264depay", "h264parse", "avdec_h264", "x264enc"}))
        << "run scripts/bootstrap";
    CameraServer camera(VARDENO_RTSP_CAMERA, {});
    const std::string address = "rtsp://127.0.0.1:" + std::to_string(camera.port()) + "/cam";
    GstFrameSource source(address);
    source.OpenCaptureDevice();
    EXPECT_EQ(320, GrabWithin(source, 30s).width());
    EXPECT_GE(NewFramesWithin(source, 1s), 3);

    camera.stop();
    EXPECT_TRUE(ErrorWithin(source, "camera lost: connection refused", 30s).has_value());
    camera.start();
    EXPECT_EQ(320, GrabWithin(source, 40s).width());
    EXPECT_GE(NewFramesWithin(source, 1s), 3);
}

// What a grab says when a camera cannot be opened: the reason, never only
// GStreamer's generic line, and never the password of the address.
TEST_F(MjpegCamera, FailuresSayWhatFailedWithoutThePassword) {
    CameraServer http(VARDENO_MJPEG_CAMERA, serverArgs(10));
    CameraServer rtsp(VARDENO_RTSP_CAMERA, {});
    const std::string closed = "127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
    const std::string httpAt = "127.0.0.1:" + std::to_string(http.port());
    const std::string rtspAt = "127.0.0.1:" + std::to_string(rtsp.port());
    struct Case {
        std::string address;
        std::string message;
    };
    const Case cases[] = {
        {"rtsp://" + closed + "/cam", "cannot open rtsp://" + closed + "/cam: connection refused"},
        {"http://" + closed + "/video",
         "cannot open http://" + closed + "/video: connection refused"},
        {"rtsp://admin:s3cret@" + closed + "/cam",
         "cannot open rtsp://admin:***@" + closed + "/cam: connection refused"},
        {"rtsp://" + rtspAt + "/nope",
         "cannot open rtsp://" + rtspAt + "/nope: rtspsrc: Not Found (404)"},
        {"http://" + httpAt + "/nope",
         "cannot open http://" + httpAt + "/nope: souphttpsrc: Not Found (404)"},
        {"http://admin:s3cret@" + httpAt + "/nope",
         "cannot open http://admin:***@" + httpAt + "/nope: souphttpsrc: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        GstFrameSource source(c.address);
        source.OpenCaptureDevice();
        const auto message = ErrorWithin(source, c.message, 30s);
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(0u, message->find(c.message)) << *message;
        EXPECT_EQ(std::string::npos, message->find("s3cret")) << *message;
    }
}

}  // namespace
}  // namespace vardeno::capture
