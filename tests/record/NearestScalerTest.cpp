/*
 * Checks nearest-neighbour scaling with frames whose pixels hold their own coordinates, so an
 * output pixel tells which source pixel it was taken from.
 */
#include "record/NearestScaler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include "fakes/Fakes.h"

namespace vardeno::record {
namespace {

// Values are unique while x stays below 4096: (3, 1) becomes 4099.
std::uint32_t Where(int x, int y) {
    return static_cast<std::uint32_t>(x + 4096 * y);
}

// The source pixel under the centre of each destination pixel, in floating point.
int Expected(int i, int sourceSize, int size) {
    return static_cast<int>(std::floor((i + 0.5) * sourceSize / size));
}

void ExpectNearest(int sourceWidth, int sourceHeight, int width, int height) {
    SCOPED_TRACE(testing::Message()
                 << sourceWidth << "x" << sourceHeight << " onto " << width << "x" << height);
    const auto frame = fakes::MakeFrame(sourceWidth, sourceHeight, Where);
    NearestScaler scaler;
    std::vector<std::uint32_t> out;
    scaler.scale(frame, width, height, out);
    ASSERT_EQ(static_cast<std::size_t>(width * height), out.size());
    int wrong = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t want =
                Where(Expected(x, sourceWidth, width), Expected(y, sourceHeight, height));
            // The counter rises on mismatches alone, and the first five are reported by position;
            // the total is checked at the end.
            if (out[static_cast<std::size_t>(y * width + x)] != want && wrong++ < 5) {
                ADD_FAILURE() << "pixel " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(0, wrong);
}

TEST(NearestScaler, TakesThePixelUnderEachCentre) {
    ExpectNearest(352, 288, 640, 480);   // repeats pixels, a taller frame made 4:3
    ExpectNearest(1280, 720, 640, 480);  // drops pixels
    ExpectNearest(176, 144, 40, 30);
    ExpectNearest(640, 480, 640, 480);  // same size: the frame itself
    ExpectNearest(1, 1, 80, 60);
}

TEST(NearestScaler, UpscalingUsesEverySourcePixelAndNoSmoothing) {
    const auto frame = fakes::MakeFrame(352, 288, Where);
    NearestScaler scaler;
    std::vector<std::uint32_t> out;
    scaler.scale(frame, 640, 480, out);
    const std::set<std::uint32_t> seen(out.begin(), out.end());
    // Both directions are enlarged, so no source pixel may be skipped. Blending would create
    // values outside the original set.
    EXPECT_EQ(352U * 288U, seen.size());  // every pixel kept, none blended
    EXPECT_EQ(Where(0, 0), out.front());
    EXPECT_EQ(Where(351, 287), out.back());
}

TEST(NearestScaler, DownscalingByTwoTakesEveryOtherPixel) {
    const auto frame = fakes::MakeFrame(1280, 960, Where);
    NearestScaler scaler;
    std::vector<std::uint32_t> out;
    scaler.scale(frame, 640, 480, out);
    // The centre of output pixel 0 lies at 0.5 * 2 = 1, so the odd source pixels are taken: 1, 3,
    // up to 1279.
    EXPECT_EQ(Where(1, 1), out[0]);
    EXPECT_EQ(Where(3, 1), out[1]);
    EXPECT_EQ(Where(1279, 959), out.back());
}

TEST(NearestScaler, FollowsAChangeOfSizes) {
    NearestScaler scaler;
    std::vector<std::uint32_t> out;
    scaler.scale(fakes::MakeFrame(1280, 720, Where), 640, 480, out);
    // Source and target sizes both change on the same scaler, so positions kept from the first
    // call would give wrong pixels.
    scaler.scale(fakes::MakeFrame(352, 288, Where), 320, 240, out);
    ASSERT_EQ(320U * 240U, out.size());
    EXPECT_EQ(Where(351, 287), out.back());
    EXPECT_EQ(Where(Expected(100, 352, 320), Expected(50, 288, 240)), out[50 * 320 + 100]);
}

TEST(NearestScaler, EmptyFrameGivesBlack) {
    NearestScaler scaler;
    // Starts with the wrong size and non-zero contents, so the scaler has to resize the vector and
    // also overwrite what it held.
    std::vector<std::uint32_t> out(5, 7U);
    scaler.scale(frame::Frame(), 40, 30, out);
    EXPECT_EQ(std::vector<std::uint32_t>(40 * 30, 0U), out);
}

}  // namespace
}  // namespace vardeno::record
