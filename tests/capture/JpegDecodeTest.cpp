/*
 * Checks DecodeJpeg on pictures that GStreamer encodes on the spot and on altered or damaged
 * versions of them. Good input must give a frame of the right size and colours, with or without a
 * pool to take buffers from. Bad input must end in a std::runtime_error that starts with a fixed
 * phrase, whether the data is broken or the declared size is too large or not the announced one.
 * The input is a plain vector of bytes, so no capture source takes part.
 */
#include "capture/JpegDecode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GstTestSupport.h"

namespace vardeno::capture {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

using frame::Frame;
using frame::FrameSource;

std::vector<std::uint8_t> EncodedPicture(const std::string& pattern, int width, int height) {
    // Process id and pattern make the name, so parallel test programs do not collide. Two calls
    // with the same pattern reuse it, which works because the file is removed before the return.
    const auto path = std::filesystem::temp_directory_path() /
                      ("vardeno_jpeg_" + std::to_string(::getpid()) + "_" + pattern + ".jpg");
    testing::RunToEnd("videotestsrc num-buffers=1 pattern=" + pattern +
                      " ! video/x-raw,format=RGB,width=" + std::to_string(width) +
                      ",height=" + std::to_string(height) +
                      " ! jpegenc quality=95 ! filesink location=" + path.string());
    // RunToEnd has shut its pipeline down by now, so the file is complete. If encoding fails it
    // throws and this is not reached.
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
        const auto frame = DecodeJpeg(EncodedPicture(c.pattern, 37, 21));
        ASSERT_EQ(37, frame.width());
        ASSERT_EQ(21, frame.height());
        for (const auto pixel : frame.pixels()) {
            // An ASSERT leaves the test at the first bad pixel, which avoids hundreds of equal
            // messages.
            ASSERT_LE(testing::ChannelDistance(c.pixel, pixel), 8) << std::hex << pixel;
            ASSERT_EQ(0u, pixel >> 24);
        }
    }
}

// A camera's frames reuse the buffers of frames gone, pixel for pixel as fresh ones;
// a frame outlives its pool, and a new size is never given an old buffer.
TEST(DecodeJpeg, FramesFromAPoolReuseTheBuffersOfFramesGone) {
    // Snow is noise, so pixels left over from another picture or shifted by a row would not go
    // unnoticed as they could in a plain colour. The bytes are encoded once and decoded
    // repeatedly, which makes exact equality a fair demand.
    const auto snow = EncodedPicture("snow", 37, 21);
    const auto smaller = EncodedPicture("snow", 20, 10);
    const Frame fresh = DecodeJpeg(snow);
    // Declared outside the pool's scope so that it can hold a frame after the pool is gone.
    std::optional<Frame> kept;
    {
        frame::PixelPool pool(1);
        Frame first = DecodeJpeg(snow, {}, &pool);
        // Kept just to compare addresses; it is not read through once the frame is given up.
        const std::uint32_t* firstPixels = first.pixels().data();
        first = Frame();  // its buffer goes back to the pool
        const Frame second = DecodeJpeg(snow, {}, &pool);
        // The same address shows that the buffer was reused, and the next check that the second
        // decoding filled it completely.
        EXPECT_EQ(firstPixels, second.pixels().data());
        EXPECT_TRUE(std::ranges::equal(fresh.pixels(), second.pixels()));
        // While the second lives, the third needs a buffer of its own.
        const Frame third = DecodeJpeg(snow, {}, &pool);
        EXPECT_NE(second.pixels().data(), third.pixels().data());
        EXPECT_TRUE(std::ranges::equal(fresh.pixels(), third.pixels()));

        // 20 x 10 is 200 pixels where the pool has been serving 777. The result must match a
        // decoding without a pool, in size and in content.
        const Frame small = DecodeJpeg(smaller, {}, &pool);
        EXPECT_EQ(20, small.width());
        EXPECT_TRUE(std::ranges::equal(DecodeJpeg(smaller).pixels(), small.pixels()));
        // Copies the frame handle out, so its pixels must survive the end of the pool in the next
        // line.
        kept = third;
    }
    EXPECT_TRUE(std::ranges::equal(fresh.pixels(), kept->pixels()));
}

TEST(DecodeJpeg, ThrowsWithTheReasonForBadData) {
    const auto good = EncodedPicture("smpte", 64, 48);
    // From no data at all to a plausible start: empty input, bytes that are not JPEG, the start
    // marker alone, and a real picture cut after 20 bytes, before any image data.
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
    auto bytes = EncodedPicture("smpte", 64, 48);
    // Cuts the end off, about a third of the data. The size is declared near the beginning, so it
    // survives and the frame can still have its full dimensions.
    bytes.resize(bytes.size() * 2 / 3);
    const auto frame = DecodeJpeg(bytes);
    EXPECT_EQ(64, frame.width());
    EXPECT_EQ(48, frame.height());
}

// The same picture with another size in its frame header (baseline or progressive).
std::vector<std::uint8_t> Declaring(std::vector<std::uint8_t> bytes, int width, int height) {
    // Stopping at i + 9 keeps the highest index used, i + 8, inside the data. The vector is a
    // copy, so the caller's picture stays unchanged and can be given another size next time.
    for (std::size_t i = 0; i + 9 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && (bytes[i + 1] == 0xC0 || bytes[i + 1] == 0xC2)) {
            // Both numbers are stored high byte first: a width of 1920 is 0x0780 and becomes 0x07,
            // 0x80.
            bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<std::uint8_t>(height & 0xFF);
            bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<std::uint8_t>(width & 0xFF);
            return bytes;
        }
    }
    // Reaching this means the encoder's output has neither header type, and the test fails instead
    // of running on an unaltered picture.
    throw std::runtime_error("no frame header");
}

TEST(DecodeJpeg, ADeclaredSizeIsCheckedBeforeAnythingIsAllocated) {
    const auto good = EncodedPicture("smpte", 64, 48);
    struct Case {
        int width, height;
        AnnouncedSize announced;
        const char* message;  // empty: decodes
    };
    // Each limit is hit separately. 8192 x 8192 keeps to the side limit but has 67108864 pixels;
    // 8193 x 16 has just 131088 but one side too long. 1920 x 1080 is within both and is refused
    // for differing from the announced size. An empty announcement means there is nothing to
    // compare with.
    const Case cases[] = {
        {65500, 65500, {}, "picture of 65500 x 65500 is larger than 8192 pixels a side"},
        {8192, 8192, {}, "picture of 8192 x 8192 is larger than"},  // a side fits, the count not
        {8193, 16, {}, "picture of 8193 x 16 is larger than"},
        {64, 48, {640, 480}, "picture of 64 x 48 where the source announced 640 x 480"},
        {1920, 1080, {64, 48}, "picture of 1920 x 1080 where the source announced 64 x 48"},
        {64, 48, {64, 48}, ""},
        {64, 48, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        // Only the header changes; the image data is still that of 64 x 48. An error naming the
        // declared size therefore has to come from reading the header.
        const auto bytes = Declaring(good, c.width, c.height);
        if (*c.message == '\0') {
            EXPECT_EQ(c.width, DecodeJpeg(bytes, c.announced).width());
            continue;
        }
        EXPECT_THAT([&] { DecodeJpeg(bytes, c.announced); },
                    ThrowsMessage<std::runtime_error>(
                        HasSubstr(std::string("cannot decode JPEG frame: ") + c.message)));
    }
}

// Every input the fuzzer ever stopped on: each decodes or is refused, within
// the memory bounds (the sanitizer builds run this too).
TEST(DecodeJpeg, TheFuzzersFindingsStayHarmless) {
    // The folder comes from the build as a macro. Its files are found at run time, so a new input
    // needs no change here.
    const std::filesystem::path folder = VARDENO_JPEG_REGRESSIONS;
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        try {
            const auto frame = DecodeJpeg(bytes);
            // Decoding successfully is acceptable as long as the frame keeps to the pixel limit.
            // An exception of another type is not caught below and fails the test.
            EXPECT_LE(frame.pixels().size(), kMaxJpegPixels);
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), StartsWith("cannot decode JPEG frame: "));
        }
        ++inputs;
    }
    // An empty folder would otherwise let the test pass without having decoded anything.
    EXPECT_GE(inputs, 3);
}

}  // namespace
}  // namespace vardeno::capture
