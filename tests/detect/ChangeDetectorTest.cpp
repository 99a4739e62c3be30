/*
 * Checks how two frames become a single change value and a bar position. Pixels are read along
 * both diagonals into one series per frame, the two series are correlated, and the change is (1 -
 * correlation) * 100, so it runs from 0 for matching pictures to 200 for inverted ones. Frames
 * come from functions of x and y, which lets a test know the samples in advance. Where no change
 * can be computed, the caller's variable must keep its old value, so some tests fill it with a
 * recognisable number first.
 */
#include "detect/ChangeDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "fakes/Fakes.h"

namespace vardeno::detect {
namespace {

using fakes::MakeFrame;
using fakes::SolidFrame;

constexpr std::uint32_t kGreyStep = 65793;  // (1, 1, 1) packed

// Pixels that say where they are, so a series tells which pixels were read.
std::uint32_t Where(int x, int y) {
    // Works as long as x stays under 1000, where the decoder splits the number. The largest frame
    // here, 640 x 480, ends at 639 + 479000 = 479639, which fits in the 24 colour bits and so
    // survives sampling unchanged.
    return static_cast<std::uint32_t>(x + 1000 * y);
}

// Turns the samples of a Where frame back into (x, y) pairs in reading order: 8011 becomes column
// 11, row 8.
std::vector<std::pair<int, int>> SampledPositions(const frame::Frame& frame) {
    std::vector<std::int32_t> series;
    DiagonalSamples(frame, series);
    std::vector<std::pair<int, int>> positions;
    for (const std::int32_t v : series) {
        positions.emplace_back(v % 1000, v / 1000);
    }
    return positions;
}

// A non-uniform picture: a smooth gradient with some texture.
std::uint32_t Scene(int x, int y) {
    // Each channel is kept under 256 so that the weights 1, 256 and 65536 give it a byte of its
    // own and the top byte stays 0.
    const auto r = static_cast<std::uint32_t>((x * 7 + y * 3) % 256);
    const auto g = static_cast<std::uint32_t>((x * x + y) % 256);
    const auto b = static_cast<std::uint32_t>((y * 5) % 256);
    return r + 256 * g + 65536 * b;
}

TEST(CompareImages, WorkedExampleOfTwoGreyFrames) {
    // Samples are read at (0,0), (1,0), (1,1), (0,1).
    const auto previous = MakeFrame(2, 2, [](int x, int y) {
        const int level[2][2] = {{10, 20}, {40, 30}};
        return kGreyStep * static_cast<std::uint32_t>(level[y][x]);
    });
    // Only the pixel at (0,1) differs, 60 against 40, so the two series are 10, 20, 30, 60 and 10,
    // 20, 30, 40.
    const auto newest = MakeFrame(2, 2, [](int x, int y) {
        const int level[2][2] = {{10, 20}, {60, 30}};
        return kGreyStep * static_cast<std::uint32_t>(level[y][x]);
    });
    double change = 0.0;
    ASSERT_TRUE(CompareImages(newest, previous, change));
    EXPECT_NEAR(4.381711, change, 1e-6);
    // The deviations from the means 30 and 25 are -20, -10, 0, 30 and -15, -5, 5, 15. Their
    // products add up to 800, their squares to 1400 and 500. The factor kGreyStep cancels out.
    EXPECT_NEAR((1.0 - 800.0 / std::sqrt(500.0 * 1400.0)) * 100.0, change, 1e-9);
    EXPECT_EQ(4, ChangeBarValue(change));
}

TEST(CompareImages, InvertedFrameIsAboutTwoHundred) {
    const auto frame = MakeFrame(64, 48, Scene);
    // Subtracting from the largest colour is a falling straight line, so the correlation is -1 and
    // the change (1 + 1) * 100. The bar stops at 100.
    const auto inverted = MakeFrame(64, 48, [](int x, int y) { return 16777215U - Scene(x, y); });
    double change = 0.0;
    ASSERT_TRUE(CompareImages(inverted, frame, change));
    EXPECT_NEAR(200.0, change, 1e-9);
    EXPECT_EQ(100, ChangeBarValue(change));
}

TEST(CompareImages, IdenticalFramesGiveNoChange) {
    const auto frame = MakeFrame(640, 480, Scene);
    const auto copy = MakeFrame(640, 480, Scene);  // a separate buffer, same pixels
    // Starts away from 0, so the test fails if the comparison leaves the variable alone.
    double change = 55.0;
    ASSERT_TRUE(CompareImages(copy, frame, change));
    EXPECT_NEAR(0.0, change, 1e-11);
    EXPECT_EQ(0, ChangeBarValue(change));
}

TEST(CompareImages, ValueDoesNotDependOnTheOrderOfTheFrames) {
    const auto a = MakeFrame(176, 144, Scene);
    const auto b = MakeFrame(176, 144, [](int x, int y) { return Scene(x + 3, y * 2); });
    double ab = 0.0;
    double ba = 0.0;
    ASSERT_TRUE(CompareImages(a, b, ab));
    ASSERT_TRUE(CompareImages(b, a, ba));
    EXPECT_EQ(ab, ba);  // bit for bit
    // Rules out a pass in which the two values agree merely because the pictures hardly differ.
    EXPECT_GT(ab, 1.0);
}

TEST(CompareImages, PaddingByteIsNotPartOfTheColour) {
    // A source may fill the fourth byte of each pixel (RGBx) with anything.
    const auto a = MakeFrame(64, 48, Scene);
    const auto b = MakeFrame(64, 48, [](int x, int y) { return Scene(y, x); });
    const auto padded = MakeFrame(64, 48, [](int x, int y) { return Scene(y, x) | 0xFF000000U; });
    double plain = 0.0;
    double withPadding = 0.0;
    ASSERT_TRUE(CompareImages(b, a, plain));
    ASSERT_TRUE(CompareImages(padded, a, withPadding));
    EXPECT_EQ(plain, withPadding);
    std::vector<std::int32_t> series;
    DiagonalSamples(padded, series);
    // Scene(0, 0) is 0, so a sample that kept the padding would come out as -16777216 instead.
    EXPECT_EQ(static_cast<std::int32_t>(Scene(0, 0)), series[0]);
}

TEST(DiagonalSamples, ReadsBothDiagonalsColumnByColumn) {
    using Positions = std::vector<std::pair<int, int>>;
    // Each column i gives two samples, (i, row) and then (w - 1 - i, row), where row is i divided
    // by w / h with the fraction dropped. In the 4 x 3 frame, column 2 gives row 1 and so (2, 1)
    // and (1, 1).
    EXPECT_EQ((Positions{{0, 0}, {1, 0}, {1, 1}, {0, 1}}),
              SampledPositions(MakeFrame(2, 2, Where)));
    EXPECT_EQ((Positions{{0, 0}, {3, 0}, {1, 0}, {2, 0}, {2, 1}, {1, 1}, {3, 2}, {0, 2}}),
              SampledPositions(MakeFrame(4, 3, Where)));
    // Both diagonals meet in the one pixel, which is therefore read twice.
    EXPECT_EQ((Positions{{0, 0}, {0, 0}}), SampledPositions(MakeFrame(1, 1, Where)));
    EXPECT_TRUE(SampledPositions(frame::Frame()).empty());
    EXPECT_TRUE(SampledPositions(frame::Frame(5, 0, {})).empty());
}

TEST(DiagonalSamples, FourByThreeFramesUseThreeQuartersOfTheColumn) {
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}, std::pair{160, 120}}) {
        const auto positions = SampledPositions(MakeFrame(w, h, Where));
        ASSERT_EQ(static_cast<std::size_t>(2 * w), positions.size());
        for (int i = 0; i < w; ++i) {
            const auto k = static_cast<std::size_t>(i);
            // Entries 2k and 2k + 1 belong to column k. At width 640, column 4 fills entries 8 and
            // 9 with (4, 3) and (635, 3).
            EXPECT_EQ((std::pair{i, 3 * i / 4}), positions[2 * k]) << w << " column " << i;
            EXPECT_EQ((std::pair{w - 1 - i, 3 * i / 4}), positions[2 * k + 1]);
        }
    }
}

TEST(DiagonalSamples, RowOf176By144FramesFallsOneShortAtEveryEleventhColumn) {
    // The ratio 176/144 is stored as 1.2222222222222223, just above its exact value,
    // so the extended quotient at columns 11k falls just below 9k.
    const auto positions = SampledPositions(MakeFrame(176, 144, Where));
    ASSERT_EQ(352U, positions.size());
    EXPECT_EQ((std::pair{11, 8}), positions[22]);
    EXPECT_EQ((std::pair{164, 8}), positions[23]);
    for (int i = 0; i < 176; ++i) {
        // Column 11 expects 9 - 1 = 8 and column 22 expects 17, whereas column 12 takes the plain
        // 108 / 11 = 9. Column 0 is exempt, as 0 divided by the ratio is exactly 0.
        const int expected = (i > 0 && i % 11 == 0) ? 9 * (i / 11) - 1 : 9 * i / 11;
        EXPECT_EQ(expected, positions[2 * static_cast<std::size_t>(i)].second) << "column " << i;
    }
}

TEST(CompareImages, SeesOnlyThePixelsOnTheDiagonals) {
    const auto base = MakeFrame(176, 144, Scene);
    // Inverts two pixels of the given row, at the two columns that are sampled together in step
    // 11.
    const auto changed = [&](int row) {
        return MakeFrame(176, 144, [row](int x, int y) {
            return (y == row && (x == 11 || x == 164)) ? 16777215U - Scene(x, y) : Scene(x, y);
        });
    };
    double change = -1.0;
    ASSERT_TRUE(CompareImages(changed(9), base, change));
    EXPECT_NEAR(0.0, change, 1e-11);  // row 9 of column 11 is not read
    ASSERT_TRUE(CompareImages(changed(8), base, change));
    EXPECT_GT(change, 0.01);
}

TEST(CompareImages, NoValueKeepsThePreviousOne) {
    struct Case {
        const char* name;
        frame::Frame newest;
        frame::Frame previous;
        Comparison found;  // a uniform frame is told apart from no comparison at all
    };
    const Case cases[] = {
        {"previous frame empty (first tick)", MakeFrame(8, 6, Scene), frame::Frame(),
         Comparison::NoValue},
        {"both empty", frame::Frame(), frame::Frame(), Comparison::NoValue},
        {"widths differ", MakeFrame(8, 6, Scene), MakeFrame(9, 6, Scene), Comparison::NoValue},
        {"1 x 1 frames", SolidFrame(1, 1, 10), SolidFrame(1, 1, 200), Comparison::Uniform},
        {"newest frame uniform", SolidFrame(8, 6, 0x123456), MakeFrame(8, 6, Scene),
         Comparison::Uniform},
        {"previous frame uniform (covered lens)", MakeFrame(8, 6, Scene), SolidFrame(8, 6, 0),
         Comparison::Uniform},
        {"both black (lights off)", SolidFrame(8, 6, 0), SolidFrame(8, 6, 0), Comparison::Uniform},
    };
    for (const Case& c : cases) {
        // Stands for the value of an earlier tick; a bar of 37 afterwards shows that it was left
        // alone.
        double change = 37.9;
        EXPECT_FALSE(CompareImages(c.newest, c.previous, change)) << c.name;
        // CompareImages turns both NoValue and Uniform into false, so the reason has to be asked
        // from CompareFrames.
        EXPECT_EQ(c.found, CompareFrames(c.newest, c.previous, change)) << c.name;
        EXPECT_EQ(37.9, change) << c.name;
        EXPECT_EQ(37, ChangeBarValue(change)) << c.name;
    }
}

TEST(CompareImages, SameWidthDifferentHeightsAreCompared) {
    double change = 0.0;
    // A frame gives two samples per column whatever its height, so both series hold 16 entries and
    // can be paired.
    EXPECT_TRUE(CompareImages(MakeFrame(8, 6, Scene), MakeFrame(8, 20, Scene), change));
}

TEST(ChangeBarValue, TruncatesIntoTheBarsRange) {
    // Fractions are dropped and values past 100 stop there. A tiny negative value, as rounding may
    // leave for equal frames, becomes 0, and so does NaN.
    const struct {
        double change;
        int bar;
    } cases[] = {
        {0.0, 0},     {4.381711, 4}, {99.9, 99},  {100.0, 100},
        {100.5, 100}, {199.99, 100}, {-1e-13, 0}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bar, ChangeBarValue(c.change)) << c.change;
    }
}

}  // namespace
}  // namespace vardeno::detect
