#include "capture/JpegDecode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "GstTestSupport.h"

namespace vardeno::capture {
namespace {

using ::testing::StartsWith;
using ::testing::ThrowsMessage;

using frame::Frame;
using frame::FrameSource;

std::vector<std::uint8_t> encodedPicture(const std::string& pattern, int width, int height) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vardeno_jpeg_" + std::to_string(::getpid()) + "_" + pattern + ".jpg");
    testing::runToEnd("videotestsrc num-buffers=1 pattern=" + pattern +
                      " ! video/x-raw,format=RGB,width=" + std::to_string(width) +
                      ",height=" + std::to_string(height) +
                      " ! jpegenc quality=95 ! filesink location=" + path.string());
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    return bytes;
}

TEST(DecodeJpeg, DecodesStraightIntoPackedPixels) {
    struct Case {
        const char* pattern;
        std::uint32_t pixel;
    };
    const Case cases[] = {
        {"red", 0x000000FF}, {"green", 0x0000FF00}, {"blue", 0x00FF0000}, {"white", 0x00FFFFFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        // An odd size: the encoder pads its blocks, the decoder must not.
        const auto frame = DecodeJpeg(encodedPicture(c.pattern, 37, 21));
        ASSERT_EQ(37, frame.width());
        ASSERT_EQ(21, frame.height());
        for (const auto pixel : frame.pixels()) {
            ASSERT_LE(testing::channelDistance(c.pixel, pixel), 8) << std::hex << pixel;
            ASSERT_EQ(0u, pixel >> 24);
        }
    }
}

TEST(DecodeJpeg, ThrowsWithTheReasonForBadData) {
    const auto good = encodedPicture("smpte", 64, 48);
    const std::vector<std::uint8_t> cases[] = {
        {},
        {0x00, 0x01, 0x02},
        {0xFF, 0xD8},
        {good.begin(), good.begin() + 20},
    };
    for (const auto& bytes : cases) {
        SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
        EXPECT_THAT([&] { DecodeJpeg(bytes); },
                    ThrowsMessage<std::runtime_error>(StartsWith("cannot decode JPEG frame: ")));
    }
}

TEST(DecodeJpeg, ACutFrameStillGivesAPictureOfItsSize) {
    auto bytes = encodedPicture("smpte", 64, 48);
    bytes.resize(bytes.size() * 2 / 3);
    const auto frame = DecodeJpeg(bytes);
    EXPECT_EQ(64, frame.width());
    EXPECT_EQ(48, frame.height());
}

}  // namespace
}  // namespace vardeno::capture
