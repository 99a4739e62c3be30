#include "picture/PrivacyMask.h"

#include <gtest/gtest.h>

#include "fakes/Fakes.h"

namespace vardeno::picture {
namespace {

frame::Frame Numbered(int width, int height) {
    return fakes::MakeFrame(width, height, [width](int x, int y) {
        return static_cast<std::uint32_t>(0x10000 + y * width + x);
    });
}

TEST(PrivacyMaskTest, NoMaskIsTheSameFrameWithoutACopy) {
    PrivacyMask mask;
    const frame::Frame frame = Numbered(8, 6);
    EXPECT_TRUE(mask.apply(frame).sharesPixelsWith(frame));
    mask.setAreas({});
    EXPECT_TRUE(mask.apply(frame).sharesPixelsWith(frame));
}

TEST(PrivacyMaskTest, ThePixelsWhoseCentreLiesInsideAreBlackAndNoOthersChange) {
    PrivacyMask mask;
    // Columns 2..3 and rows 0..2 of a 10 x 10 frame; the whole bottom row; a sliver
    // that holds no pixel centre.
    mask.setAreas({{20, 0, 40, 30}, {0, 90, 100, 100}, {51, 51, 54, 54}});
    const frame::Frame frame = Numbered(10, 10);
    for (int pass = 0; pass < 2; ++pass) {  // the second with the pixel areas kept
        const frame::Frame masked = mask.apply(frame);
        ASSERT_EQ(10, masked.width());
        ASSERT_EQ(10, masked.height());
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool hidden = (x >= 2 && x < 4 && y < 3) || y == 9;
                EXPECT_EQ(hidden ? 0U : frame.at(x, y), masked.at(x, y)) << x << "," << y;
            }
        }
    }
    // Another size gets its own pixel areas.
    const frame::Frame small = mask.apply(Numbered(5, 5));
    EXPECT_EQ(0U, small.at(1, 0));
    EXPECT_EQ(0U, small.at(4, 4));
    EXPECT_NE(0U, small.at(0, 0));
}

}  // namespace
}  // namespace vardeno::picture
