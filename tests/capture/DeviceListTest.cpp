// The camera listing: formats read from a device's caps, and the printed line.

#include "capture/DeviceList.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vardeno::capture {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

struct FormatsCase {
    const char* caps;
    std::vector<std::string> formats;
};

TEST(DeviceList, FormatsOfCaps) {
    const FormatsCase cases[] = {
        {"video/x-raw, format=YUY2, width=640, height=480", {"YUY2 640x480"}},
        // One entry per size, not per frame rate; MJPEG by its usual short name.
        {"video/x-raw, format=YUY2, width=640, height=480, framerate=30/1; "
         "video/x-raw, format=YUY2, width=640, height=480, framerate=15/1; "
         "image/jpeg, width=1280, height=720",
         {"YUY2 640x480", "MJPG 1280x720"}},
        {"video/x-raw, format=NV12, width=[ 16, 1920 ], height=[ 16, 1080 ]",
         {"NV12 [ 16, 1920 ]x[ 16, 1080 ]"}},
        {"video/x-h264, width=1920, height=1080", {"video/x-h264 1920x1080"}},
        {"video/x-raw", {"video/x-raw ?x?"}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(CapsFormats(c.caps), ElementsAreArray(c.formats)) << c.caps;
    }
}

TEST(DeviceList, NotCapsIsAnError) {
    EXPECT_THAT([] { CapsFormats("video/x-raw, width=(int)nope"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("not a caps description")));
}

TEST(DeviceList, LineNamesThePathFirst) {
    EXPECT_EQ("/dev/video0 \"HD Webcam\"  YUY2 640x480, MJPG 1280x720",
              CameraLine({.name = "HD Webcam",
                          .devicePath = "/dev/video0",
                          .formats = {"YUY2 640x480", "MJPG 1280x720"}}));
    EXPECT_EQ("- \"Network camera\"",
              CameraLine({.name = "Network camera", .devicePath = {}, .formats = {}}));
}

// Whatever is plugged in, probing works and every camera listed has a name.
TEST(DeviceList, ProbingTheMachineWorks) {
    for (const CameraInfo& camera : ListCameras()) {
        EXPECT_FALSE(camera.name.empty());
    }
}

}  // namespace
}  // namespace vardeno::capture
