#include "picture/PictureSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "picture/TimeStamp.h"

namespace vardeno::picture {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(PictureSettingsTest, TheDefaultsAreNothingAtAll) {
    std::vector<std::string> problems;
    EXPECT_EQ(PictureSettings{}, ParsePictureSettings("0", "", "", problems));
    EXPECT_THAT(problems, IsEmpty());
}

TEST(PictureSettingsTest, PreCaptureIsBroughtIntoRangeAndSaidSo) {
    struct Case {
        const char* text;
        int used;
        const char* problem;  // empty: none
    };
    const Case cases[] = {
        {"0", 0, ""},
        {"1", 1, ""},
        {"50", 50, ""},
        {"51", 50, "[picture] Pre_Capture 51 is not a number of frames from 0 to 50: using 50."},
        {"-3", 0, "[picture] Pre_Capture -3 is not a number of frames from 0 to 50: using 0."},
        {"", 0, ""},  // an empty edit is 0, as every numeric key has it
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        EXPECT_EQ(c.used, ParsePictureSettings(c.text, "", "", problems).preCapture) << c.text;
        if (*c.problem == '\0') {
            EXPECT_THAT(problems, IsEmpty()) << c.text;
        } else {
            EXPECT_THAT(problems, ElementsAre(c.problem)) << c.text;
        }
    }
}

TEST(PictureSettingsTest, ABadPrivacyRectangleIsLeftOutAndTheOthersStillMask) {
    std::vector<std::string> problems;
    const PictureSettings s =
        ParsePictureSettings("0", "", "0,0,10,10;5,5,120,20;30,0,20,10", problems);
    EXPECT_THAT(s.privacy, ElementsAre(util::PercentRect{0, 0, 10, 10}));
    EXPECT_THAT(problems,
                ElementsAre("[picture] Privacy: \"5,5,120,20\" has 120, above 100, left out: "
                            "masking \"0,0,10,10\".",
                            "[picture] Privacy: \"30,0,20,10\" has x2 not greater than x1, left "
                            "out: masking \"0,0,10,10\"."));
}

TEST(StampFormatTest, UnknownSequencesAndOverlongTextsAreProblems) {
    struct Case {
        std::string format;
        const char* problem;  // empty: a good format
    };
    std::string overlong;
    for (int i = 0; i < 20; ++i) {
        overlong += "%A %B ";  // "Wednesday September " at its longest: 20 x 20 characters
    }
    const Case cases[] = {
        {"%Y-%m-%d %H:%M:%S", ""},
        {"cam 1 %d.%m.%Y %T %%", ""},
        {"%Ey %OH %a %b %c %x %X %Z %z %j %u %V", ""},
        {"%Q", "has the unknown sequence %Q"},
        {"%H:%M %", "ends with a lone %"},
        {"%Ez", "has the unknown sequence %Ez"},
        {"%O", "ends with %O"},
        {"%-d", "has the unknown sequence %-"},
        {overlong, "makes a text longer than 200 characters"},
        {std::string(200, 'x'), ""},
        {std::string(201, 'x'), "makes a text longer than 200 characters"},
    };
    for (const Case& c : cases) {
        const auto problem = StampFormatProblem(c.format);
        if (*c.problem == '\0') {
            EXPECT_FALSE(problem.has_value()) << c.format << ": " << problem.value_or("");
        } else {
            EXPECT_EQ(c.problem, problem.value_or("none")) << c.format;
        }
    }
}

TEST(StampFormatTest, TheTextIsTheFramesOwnTime) {
    EXPECT_EQ("2026-12-25 07:05:09",
              StampText("%Y-%m-%d %H:%M:%S", {2026, 12, 25, 7, 5, 9}).value_or("none"));
    EXPECT_EQ("Fri 25", StampText("%a %d", {2026, 12, 25, 7, 5, 9}).value_or("none"));
    EXPECT_EQ("", StampText("", {2026, 12, 25, 7, 5, 9}).value_or("none"));
    EXPECT_FALSE(StampText(std::string(201, 'x'), {2026, 12, 25, 7, 5, 9}).has_value());
}

}  // namespace
}  // namespace vardeno::picture
