/*
 * Fixes the edge cases of small text helpers, nearly all as tables of input and expected result
 * run through one loop. CutToken changes the string it is given, so its tests look at the returned
 * token and at what is left in the argument; the other helpers are judged by their return value
 * alone. EscapeControls also serves the last test, where it makes names with control bytes
 * printable in failure messages.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/Text.h"

namespace vardeno::util {
namespace {

TEST(TrimLeftBlanks, Cases) {
    struct Case {
        std::string text, expected;
    };
    const Case cases[] = {
        {"   ab c ", "ab c "}, {"", ""}, {"   ", "   "},  // all blanks: unchanged, not emptied
        {"\tab", "\tab"},                                 // a tab is not a blank
        {"abc", "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, TrimLeftBlanks(c.text)) << "'" << c.text << "'";
    }
}

TEST(CutToken, Cases) {
    struct Case {
        std::string text, separator, token, rest;
    };
    // When the separator is found, the first row shows blanks dropped before the token and again
    // before the rest. When it is not found, the whole text is the token and the rest becomes
    // empty, which is how a caller cutting in a loop reaches the end.
    const Case cases[] = {
        {"  drwxr-xr-x   2 a b", " ", "drwxr-xr-x", "2 a b"},
        {"  abc", ",", "  abc", ""},  // not found: blanks kept in the token
        {",abc", ",", "", "abc"},
        {"", " ", "", ""},
        {"a, b", ", ", "a", "b"},
        {"abc", "", "abc", ""},        // empty separator counts as not found
        {"ab", "abc", "ab", ""},       // separator longer than the text
        {"a   b  ", " ", "a", "b  "},  // rest is left-trimmed, trailing blanks kept
    };
    for (const auto& c : cases) {
        // CutToken writes the rest back into its argument, so each row works on a copy of the
        // constant text.
        std::string text = c.text;
        EXPECT_EQ(c.token, CutToken(text, c.separator)) << "'" << c.text << "'";
        EXPECT_EQ(c.rest, text) << "'" << c.text << "'";
    }
}

TEST(CutToken, EightFieldsLeaveTheNameWithInnerBlanks) {
    std::string line = "drwxr-xr-x 2 u g 4096 Dec 21 16:50 my folder";
    // The eight cuts take everything from "drwxr-xr-x" to "16:50". A ninth would split the name at
    // its inner blank, so the caller must stop by count and not when the blanks run out.
    for (int i = 0; i < 8; ++i) {
        CutToken(line, " ");
    }
    EXPECT_EQ("my folder", line);
}

TEST(ReplaceAll, Cases) {
    struct Case {
        std::string text, searched, replacement, expected;
    };
    // Matches are taken from the left: in "aaa" the first two letters become "b", giving "ba" and
    // not "ab". "aabb" loses its inner "ab", which leaves a new "ab" that goes too. An empty
    // searched text changes nothing.
    const Case cases[] = {
        {"/a/b/", "/", "", "ab"},
        {"X\\D1", "\\", "_", "X_D1"},
        {"aaa", "aa", "b", "ba"},
        {"abc", "", "x", "abc"},
        {"aabb", "ab", "", ""},  // occurrences made by a replacement are replaced too
        {"xaabby", "ab", "", "xy"},
        {"", "a", "b", ""},
        // A replacement containing the searched text: one pass, and it ends.
        {"a/b", "/", "//", "a//b"},
        {"aa", "a", "ab", "abab"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, ReplaceAll(c.text, c.searched, c.replacement))
            << "'" << c.text << "' '" << c.searched << "' -> '" << c.replacement << "'";
    }
}

TEST(IntToStrDigits, Cases) {
    struct Case {
        std::int32_t value;
        std::int16_t digits;
        std::string expected;
    };
    // The width counts digits without the sign, so -7 with 3 gives "-007", and it never shortens a
    // number. Padding works up to 16 digits; 17 gives the plain number, while a negative width
    // gives an empty text. INT32_MIN is listed because its magnitude does not fit in 32 bits, so a
    // plain negation would overflow.
    const Case cases[] = {
        {7, 0, "7"},
        {0, 0, "0"},
        {7, 3, "007"},
        {-7, 3, "-007"},
        {-5, 3, "-005"},
        {12345, 3, "12345"},
        {7, 17, "7"},
        {7, -1, ""},
        {7, 16, "0000000000000007"},
        {INT32_MIN, 0, "-2147483648"},
        {INT32_MAX, 0, "2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, IntToStrDigits(c.value, c.digits)) << c.value << " " << c.digits;
    }
}

TEST(PadLeft, Cases) {
    struct Case {
        std::string text;
        std::int32_t width;
        std::string fill, expected;
    };
    // The whole fill text is put in front once per missing character: "7" at width 4 lacks three,
    // so "ab" comes three times and the result is longer than 4. A minus sign is an ordinary
    // character here, hence "00-5", unlike in IntToStrDigits. Zero or fewer missing characters, or
    // an empty fill, leave the text alone.
    const Case cases[] = {
        {"7", 2, "0", "07"},       {"2010", 4, "0", "2010"}, {"123456", 5, "0", "123456"},
        {"7", 4, "ab", "ababab7"}, {"7", -3, "0", "7"},      {"-5", 4, "0", "00-5"},
        {"7", 3, "", "7"},         {"", 2, "0", "00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, PadLeft(c.text, c.width, c.fill)) << c.text << " " << c.width;
    }
}

TEST(NumericEditValue, Cases) {
    struct Case {
        std::string text;
        std::int32_t expected;
    };
    // Leading blanks and one sign are accepted, but anything after the digits, even a blank, makes
    // the whole text count as 0. Numbers outside the 32-bit range also give 0 instead of being
    // clamped, so a caller cannot tell a bad text from a real zero.
    const Case cases[] = {
        {"200", 200},
        {"  -5", -5},
        {"+7", 7},
        {"", 0},
        {"abc", 0},
        {"12a", 0},
        {"5 ", 0},
        {"-", 0},
        {"0x64", 0},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"2147483648", 0},
        {"99999999999999999999", 0},
        {"007", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, NumericEditValue(c.text)) << "'" << c.text << "'";
    }
}

TEST(EscapeControls, ShowsControlCharactersAndBrokenUtf8Escaped) {
    struct Case {
        const char* name;
        std::string text, shown;
    };
    const Case cases[] = {
        {"plain", "550 /cam/I_01.jpg: denied", "550 /cam/I_01.jpg: denied"},
        {"terminal escape", "\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"line breaks and tab", "a\r\nb\tc", "a\\r\\nb\\tc"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\x00b\\x7f"},
        {"C1 control in UTF-8",
         "x\xC2\x9B"
         "31m",
         "x\\u009b31m"},
        {"UTF-8 kept", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7 \xC2\xA0",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xB7 \xC2\xA0"},
        {"lone 8-bit CSI",
         "a\x9b"
         "b",
         "a\\x9bb"},
        {"cut sequence", "\xE2\x82", "\\xe2\\x82"},
        {"overlong slash", "\xC0\xAF", "\\xc0\\xaf"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"backslashes stay", "C:\\cam\\x41", "C:\\cam\\x41"},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.shown, EscapeControls(c.text)) << c.name;
        // A second pass must change nothing: the first leaves only printable text, and backslashes
        // are not escaped themselves. Text may therefore be escaped at more than one place on its
        // way out.
        EXPECT_EQ(c.shown, EscapeControls(EscapeControls(c.text))) << c.name << ", twice";
    }
}

TEST(PlainNameProblem, OneNameInOneFolderOrWhyNot) {
    struct Case {
        std::string name, problem;
    };
    // An empty problem means the name is usable. The limit is counted in bytes, with 255 as the
    // last length allowed, so names with multi-byte characters reach it with fewer characters.
    const Case cases[] = {
        {"Img_.jpg", ""},
        {"I_16_50_40__00007_2.jpg", ""},
        {"\xC3\xA9t\xC3\xA9.jpg", ""},  // UTF-8 stays
        {"a..b.jpg", ""},               // dots inside a name are no way up
        {std::string(255, 'a'), ""},
        {"", "is empty"},
        {std::string(256, 'a'), "is longer than 255 bytes"},
        {".", "names a folder, not a file"},
        {"..", "names a folder, not a file"},
        {"../../escaped.jpg", "holds a folder separator"},
        {"a\\b.jpg", "holds a folder separator"},
        {"\x1b[2Jx.jpg", "holds a control character"},
        {"a\nb.jpg", "holds a control character"},
        {"a\x9b.jpg", "holds a control character"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.problem, PlainNameProblem(c.name)) << EscapeControls(c.name);
    }
}

}  // namespace
}  // namespace vardeno::util
