#include "picture/TimeStamp.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "picture/StampFont.h"

namespace vardeno::picture {
namespace {

using Points = std::set<std::pair<int, int>>;  // (x, y)

constexpr std::uint32_t kGrey = 0x00808080;
constexpr std::uint32_t kWhite = 0x00FFFFFF;

// The text as FreeType renders it from the font file, each glyph at the pen and the
// pen moved by the glyph's advance in whole pixels: the points of full coverage, and
// of any coverage, with the baseline at y = 0.
struct Reference {
    Points full;
    Points any;
};

Reference Render(const std::string& font, const std::string& text, int pixelSize) {
    Reference reference;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, font.c_str(), 0, &face) != 0) {
        ADD_FAILURE() << "FreeType cannot load " << font;
        return reference;
    }
    FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixelSize));
    int pen = 0;
    for (const char c : text) {
        EXPECT_EQ(0, FT_Load_Char(face, static_cast<FT_ULong>(c), FT_LOAD_RENDER));
        const FT_Bitmap& b = face->glyph->bitmap;
        for (int y = 0; y < static_cast<int>(b.rows); ++y) {
            for (int x = 0; x < static_cast<int>(b.width); ++x) {
                const unsigned char v = b.buffer[y * b.pitch + x];
                const std::pair point{pen + face->glyph->bitmap_left + x,
                                      y - face->glyph->bitmap_top};
                if (v == 255) {
                    reference.full.insert(point);
                }
                if (v != 0) {
                    reference.any.insert(point);
                }
            }
        }
        pen += static_cast<int>((face->glyph->advance.x + 32) >> 6);
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return reference;
}

Points Shifted(const Points& points, int dx, int dy) {
    Points shifted;
    for (const auto& [x, y] : points) {
        shifted.insert({x + dx, y + dy});
    }
    return shifted;
}

std::string TheFont() {
    const std::optional<std::string> font = FindStampFont();
    // CI installs it (scripts/bootstrap): a missing font here is a broken machine.
    EXPECT_TRUE(font.has_value()) << kStampFamily << " not found: install fonts-dejavu-core";
    return font.value_or("");
}

TEST(TimeStampTest, TheTextIsTheFontsOwnRenderingWhiteWithADarkOutlineAtTheBottomLeft) {
    const std::string font = TheFont();
    ASSERT_FALSE(font.empty());
    struct Case {
        int width;
        int height;
        int pixelSize;  // about 1/24 of the height
    };
    for (const Case c : {Case{640, 480, 20}, Case{320, 240, 10}, Case{160, 120, 8}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(c.pixelSize, StampPixelSize(c.height));
        std::vector<std::string> problems;
        TimeStamp stamp;
        stamp.setFormat("%Y-%m-%d %H:%M:%S", problems);
        ASSERT_THAT(problems, ::testing::IsEmpty());
        ASSERT_TRUE(stamp.active());
        std::vector<std::uint32_t> picture(static_cast<std::size_t>(c.width * c.height), kGrey);
        stamp.draw(picture, c.width, c.height, {2026, 12, 25, 7, 5, 9});

        const Reference reference = Render(font, "2026-12-25 07:05:09", c.pixelSize);
        Points white;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (picture[static_cast<std::size_t>(y * c.width + x)] == kWhite) {
                    white.insert({x, y});
                }
            }
        }
        ASSERT_FALSE(white.empty());
        ASSERT_FALSE(reference.full.empty());
        // The same shape, placed where the first white point of each lies.
        const auto first = *std::min_element(white.begin(), white.end());
        const auto refFirst = *std::min_element(reference.full.begin(), reference.full.end());
        const Points expected =
            Shifted(reference.full, first.first - refFirst.first, first.second - refFirst.second);
        EXPECT_EQ(expected, white);

        // At the bottom left.
        int left = c.width;
        int bottom = 0;
        for (const auto& [x, y] : white) {
            left = std::min(left, x);
            bottom = std::max(bottom, y);
        }
        EXPECT_LT(left, c.width / 20);
        EXPECT_GT(bottom, c.height * 9 / 10);

        // Outlined: a point next to the text that the glyphs do not touch is black.
        const Points touched =
            Shifted(reference.any, first.first - refFirst.first, first.second - refFirst.second);
        int outline = 0;
        for (const auto& [x, y] : white) {
            for (const auto& [nx, ny] : {std::pair{x + 1, y}, std::pair{x - 1, y},
                                         std::pair{x, y + 1}, std::pair{x, y - 1}}) {
                if (!touched.contains({nx, ny})) {
                    EXPECT_EQ(0U, picture[static_cast<std::size_t>(ny * c.width + nx)])
                        << nx << "," << ny;
                    ++outline;
                }
            }
        }
        EXPECT_GT(outline, 0);

        // The picture above the stamp is untouched.
        for (int y = 0; y < c.height * 3 / 4; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(kGrey, picture[static_cast<std::size_t>(y * c.width + x)])
                    << x << "," << y;
            }
        }
    }
}

TEST(TimeStampTest, EachSecondIsItsOwnText) {
    std::vector<std::string> problems;
    TimeStamp stamp;
    stamp.setFormat("%H:%M:%S", problems);
    ASSERT_TRUE(stamp.active());
    std::vector<std::uint32_t> a(640 * 480, kGrey);
    std::vector<std::uint32_t> b = a;
    std::vector<std::uint32_t> again = a;
    stamp.draw(a, 640, 480, {2026, 12, 25, 7, 5, 9});
    stamp.draw(b, 640, 480, {2026, 12, 25, 7, 5, 10});
    stamp.draw(again, 640, 480, {2026, 12, 25, 7, 5, 9});
    EXPECT_NE(a, b);
    EXPECT_EQ(a, again);
}

TEST(TimeStampTest, NoFormatOrABadOneDrawsNothing) {
    struct Case {
        std::string format;
        const char* problem;  // empty: none
    };
    const Case cases[] = {
        {"", ""},
        {"%Q %H", "[picture] Timestamp \"%Q %H\" has the unknown sequence %Q: no time stamp."},
        {std::string(201, 'x'), "makes a text longer than 200 characters: no time stamp."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        TimeStamp stamp;
        stamp.setFormat("%H", problems);
        stamp.setFormat(c.format, problems);  // replaces a good one
        EXPECT_FALSE(stamp.active()) << c.format;
        if (*c.problem == '\0') {
            EXPECT_THAT(problems, ::testing::IsEmpty());
        } else {
            EXPECT_THAT(problems, ::testing::ElementsAre(::testing::HasSubstr(c.problem)));
        }
        std::vector<std::uint32_t> picture(64 * 48, kGrey);
        stamp.draw(picture, 64, 48, {2026, 12, 25, 7, 5, 9});
        EXPECT_EQ(std::vector<std::uint32_t>(64 * 48, kGrey), picture);
    }
}

TEST(TimeStampTest, ATinyPictureIsClippedNotOverrun) {
    std::vector<std::string> problems;
    TimeStamp stamp;
    stamp.setFormat("%Y-%m-%d %H:%M:%S", problems);
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{1, 1}, std::pair{3, 200}}) {
        std::vector<std::uint32_t> picture(static_cast<std::size_t>(w * h), kGrey);
        stamp.draw(picture, w, h, {2026, 12, 25, 7, 5, 9});
        EXPECT_EQ(static_cast<std::size_t>(w * h), picture.size());
    }
}

}  // namespace
}  // namespace vardeno::picture
