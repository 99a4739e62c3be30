// Run with fontconfig told of no font folder (FONTCONFIG_FILE, see CMakeLists.txt).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/StampFont.h"
#include "picture/TimeStamp.h"

namespace vardeno::picture {
namespace {

TEST(MissingFontTest, TheStampIsOffAndSaysWhichFontItNeeds) {
    EXPECT_FALSE(FindStampFont().has_value());
    std::vector<std::string> problems;
    TimeStamp stamp;
    stamp.setFormat("%H:%M:%S", problems);
    EXPECT_FALSE(stamp.active());
    EXPECT_THAT(problems,
                ::testing::ElementsAre(
                    "[picture] Timestamp \"%H:%M:%S\" needs the font DejaVu Sans Mono (Debian's "
                    "fonts-dejavu-core), which fontconfig does not find: no time stamp."));
    std::vector<std::uint32_t> picture(64 * 48, 0x808080U);
    stamp.draw(picture, 64, 48, {2026, 12, 25, 7, 5, 9});
    EXPECT_EQ(std::vector<std::uint32_t>(64 * 48, 0x808080U), picture);
}

}  // namespace
}  // namespace vardeno::picture
