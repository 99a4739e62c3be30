/*
 * Pins down how a text of percent rectangles turns into numbers, back into text, and into pixels.
 * The parser tests look at both halves of the result, the rects kept and the problems reported,
 * because a bad item must show up in the second and be absent from the first. FormatPercentRects
 * is then tied to the parser by a round trip, and ToPixels is checked on pictures small enough to
 * work out by hand.
 */
#include "util/PercentRects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vardeno::util {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ParsePercentRects, GoodTexts) {
    struct Case {
        std::string text;
        std::vector<PercentRect> rects;
    };
    const Case cases[] = {
        {"", {}},
        {"  ", {}},
        {"0,0,100,100", {{0, 0, 100, 100}}},
        {"10,20,30,40;50,60,70,80", {{10, 20, 30, 40}, {50, 60, 70, 80}}},
        {" 10 , 20 ,30, 40 ; ", {{10, 20, 30, 40}}},  // blanks and a trailing ';'
        {"12.5,0.5,87.25,99.", {{12.5, 0.5, 87.25, 99}}},
        {";;5,5,6,6", {{5, 5, 6, 6}}},
    };
    for (const Case& c : cases) {
        const PercentRects parsed = ParsePercentRects(c.text);
        EXPECT_EQ(c.rects, parsed.rects) << c.text;
        EXPECT_TRUE(parsed.problems.empty()) << c.text;
    }
}

TEST(ParsePercentRects, BadItemsAreLeftOutAndSaid) {
    struct Case {
        std::string text;
        std::string problem;
    };
    const Case cases[] = {
        {"10,20,30", "\"10,20,30\" needs four numbers"},
        {"10,20,30,40,50", "has more than four numbers"},
        {"10,20,30,140", "has 140, above 100"},
        {"-5,20,30,40", "has \"-5\" where a number"},
        {"a,20,30,40", "has \"a\" where a number"},
        {"1e1,20,30,40", "has \"1e1\" where a number"},
        {"nan,20,30,40", "has \"nan\""},
        {"10,,30,40", "has \"\" where a number"},
        {"30,20,10,40", "x2 not greater than x1"},
        {"10,20,10,40", "x2 not greater than x1"},
        {"10,40,30,20", "y2 not greater than y1"},
        {"1.2.3,0,5,5", "has \"1.2.3\""},
    };
    for (const Case& c : cases) {
        const PercentRects parsed = ParsePercentRects(c.text);
        EXPECT_TRUE(parsed.rects.empty()) << c.text;
        // ElementsAre with a single matcher also demands exactly one problem per text, so a bad
        // item may not be reported twice.
        EXPECT_THAT(parsed.problems, ElementsAre(HasSubstr(c.problem))) << c.text;
    }
    // The good items around a bad one stay.
    const PercentRects mixed = ParsePercentRects("0,0,10,10;20,20,5,30;50,50,60,60");
    // The extra parentheses keep the commas in the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((std::vector<PercentRect>{{0, 0, 10, 10}, {50, 50, 60, 60}}), mixed.rects);
    EXPECT_THAT(mixed.problems, ElementsAre("\"20,20,5,30\" has x2 not greater than x1"));
}

TEST(FormatPercentRects, ReadsBackAsWritten) {
    const std::vector<PercentRect> rects{{0, 0, 100, 100}, {12.5, 0.25, 50, 75}};
    EXPECT_EQ("0,0,100,100;12.5,0.25,50,75", FormatPercentRects(rects));
    // Every value here is exact in binary, 12.5 and 0.25 included, so plain equality cannot fail
    // through rounding.
    EXPECT_EQ(rects, ParsePercentRects(FormatPercentRects(rects)).rects);
    EXPECT_EQ("", FormatPercentRects({}));
}

TEST(ToPixels, TakesThePixelsWhoseCentreIsInside) {
    EXPECT_EQ((PixelRect{0, 0, 640, 480}), ToPixels({0, 0, 100, 100}, 640, 480));
    EXPECT_EQ((PixelRect{0, 0, 320, 240}), ToPixels({0, 0, 50, 50}, 640, 480));
    // 10 % of 5 pixels is half a pixel: the centre of pixel 0 lies on the edge.
    EXPECT_EQ((PixelRect{0, 0, 1, 1}), ToPixels({10, 10, 30, 30}, 5, 5));
    // 11 % to 29 % of 5 pixels is 0.55 to 1.45, between the centres at 0.5 and 1.5. Both ends
    // become 1, and as the end is exclusive the rectangle is empty.
    EXPECT_EQ((PixelRect{1, 1, 1, 1}), ToPixels({11, 11, 29, 29}, 5, 5));  // holds no centre
    // In pixels this is x from 2 to 6 and y from 1 to 3, ends exclusive: column 5 and row 2 are
    // the last ones inside.
    const PixelRect r = ToPixels({25, 25, 75, 75}, 8, 4);
    EXPECT_TRUE(r.contains(2, 1));
    EXPECT_TRUE(r.contains(5, 2));
    EXPECT_FALSE(r.contains(6, 2));
    EXPECT_FALSE(r.contains(2, 3));
}

}  // namespace
}  // namespace vardeno::util
