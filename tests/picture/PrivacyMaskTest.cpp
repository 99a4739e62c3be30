#include "picture/PrivacyMask.h"

#include <gtest/gtest.h>

#include <vector>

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

TEST(PrivacyMaskTest, ThePixelsWhoseCentreLiesInsideAreBlackHoweverTheyAreRead) {
    PrivacyMask mask;
    // Columns 2..3 and rows 0..2 of a 10 x 10 frame; the whole bottom row; a sliver
    // that holds no pixel centre.
    mask.setAreas({{20, 0, 40, 30}, {0, 90, 100, 100}, {51, 51, 54, 54}});
    const frame::Frame frame = Numbered(10, 10);
    const auto expected = [&](int x, int y) {
        const bool hidden = (x >= 2 && x < 4 && y < 3) || y == 9;
        return hidden ? 0U : frame.at(x, y);
    };
    for (int pass = 0; pass < 2; ++pass) {  // the second with the pixel areas kept
        const frame::Frame masked = mask.apply(frame);
        ASSERT_EQ(10, masked.width());
        ASSERT_EQ(10, masked.height());
        // As the detector reads (points) and the recorder (a grid), before any
        // whole-picture conversion; then the whole picture, as the preview reads.
        std::vector<frame::Point> points;
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                points.push_back({x, y});
            }
        }
        std::vector<std::uint32_t> picked(points.size());
        masked.pick(points, picked);
        const std::vector<int> columns{0, 2, 3, 3, 4, 9};
        const std::vector<int> rows{0, 2, 3, 9};
        std::vector<std::uint32_t> grid(columns.size() * rows.size());
        masked.pickGrid(columns, rows, grid);
        for (std::size_t j = 0; j < rows.size(); ++j) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                EXPECT_EQ(expected(columns[i], rows[j]), grid[j * columns.size() + i])
                    << columns[i] << "," << rows[j];
            }
        }
        for (int y = 0; y < 10; ++y) {
            for (int x = 0; x < 10; ++x) {
                EXPECT_EQ(expected(x, y), picked[static_cast<std::size_t>(y * 10 + x)])
                    << x << "," << y;
                EXPECT_EQ(expected(x, y), masked.at(x, y)) << x << "," << y;
            }
        }
        // Once converted, the picks read the converted picture: the same pixels.
        masked.pick(points, picked);
        EXPECT_EQ(expected(2, 0), picked[2]);
    }
    // Another size gets its own pixel areas.
    const frame::Frame small = mask.apply(Numbered(5, 5));
    EXPECT_EQ(0U, small.at(1, 0));
    EXPECT_EQ(0U, small.at(4, 4));
    EXPECT_NE(0U, small.at(0, 0));
}

}  // namespace
}  // namespace vardeno::picture
