/*
 * Pins down the INI rules on strings alone, without touching a file. The finder, the setter and
 * the key list share one reading of the text: names match in either case, the first of several
 * duplicates counts, and lines that are neither header nor key are passed over. The setter returns
 * the whole new text with the old lines kept around the change, and it refuses names that the
 * finder could not match later. Integers are parsed from a value that has already been found.
 */
#include "settings/IniText.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"

namespace vardeno::settings {
namespace {

using fakes::NewFile;

TEST(IniFindValue, Cases) {
    struct Case {
        const char* name;
        std::string text, section, key;
        // No value means the key is missing, an empty string that it is there with nothing after
        // the '='. The file functions depend on the difference, since a missing key gets its
        // default written.
        std::optional<std::string> expected;
    };
    // In the NUL row \000 takes all three octal digits and the 2 is a byte of its own. The lengths
    // are given because a plain literal would end at the NUL: 10 + 3 + 1 + 1 = 15 bytes, without
    // the final line break, and a value of 3. In the last row the mark becomes part of the key's
    // name, so A is not found; its literal is split because \xBF followed by A would be read as
    // one longer hex escape.
    const Case cases[] = {
        {"plain", "[integer]\nA=1\n", "integer", "A", "1"},
        {"section and key in other case", "[Integer]\nrgp_rec_launch=2\n", "INTEGER",
         "RGP_Rec_Launch", "2"},
        {"blanks around names and value", "  [ integer ]  \n \t A \t=  x y \t\n", "integer", "A",
         "x y"},
        {"CRLF", "[integer]\r\nA=1\r\nB=2\r\n", "integer", "B", "2"},
        {"no final newline", "[integer]\nA=17", "integer", "A", "17"},
        {"empty value is present", "[integer]\nA=\n", "integer", "A", ""},
        {"blank value is present", "[integer]\nA=   \r\n", "integer", "A", ""},
        {"missing key", "[integer]\nB=1\n", "integer", "A", std::nullopt},
        {"missing section", "[string]\nA=1\n", "integer", "A", std::nullopt},
        {"key of another section", "[string]\nA=1\n[integer]\nB=2\n", "integer", "A", std::nullopt},
        {"key before any section", "A=1\n[integer]\n", "integer", "A", std::nullopt},
        {"first duplicate key counts", "[integer]\nA=1\na=2\n", "integer", "A", "1"},
        {"first duplicate section counts", "[integer]\nB=1\n[integer]\nA=2\n", "integer", "A",
         std::nullopt},
        {"comment is no key", "[integer]\n;A=1\n", "integer", "A", std::nullopt},
        {"line without '=' is no key", "[integer]\nA\nA=3\n", "integer", "A", "3"},
        {"value keeps further '='", "[string]\nA=b=c\n", "string", "A", "b=c"},
        {"value keeps brackets and ';'", "[string]\nA=[x] ;y\n", "string", "A", "[x] ;y"},
        {"header up to the last bracket", "[a]b]\nA=1\n", "a]b", "A", "1"},
        {"text after the header's bracket", "[integer] ; ints\nA=1\n", "integer", "A", "1"},
        {"unclosed header opens no section", "[integer]\n[string\nA=1\n", "integer", "A", "1"},
        {"NUL bytes are bytes", std::string("[integer]\nA=1\0002\n", 15), "integer", "A",
         std::string("1\0002", 3)},
        {"empty text", "", "integer", "A", std::nullopt},
        {"byte order mark before the first header", "\xEF\xBB\xBF[integer]\r\nA=1\r\n", "integer",
         "A", "1"},
        {"byte order mark alone", "\xEF\xBB\xBF", "integer", "A", std::nullopt},
        {"a mark later on is a byte like any",
         "[integer]\n\xEF\xBB\xBF"
         "A=1\n",
         "integer", "A", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = IniFindValue(c.text, c.section, c.key);
        // Stops the test on a mismatch, because the dereference below needs a value in found.
        ASSERT_EQ(c.expected.has_value(), found.has_value()) << c.name;
        if (c.expected) {
            EXPECT_EQ(*c.expected, *found) << c.name;
        }
    }
}

TEST(IniSetValue, Cases) {
    struct Case {
        const char* name;
        std::string text, section, key, value, expected;
    };
    // A new key goes right after the section's last key, or right under the header if there is
    // none, so blank lines and comments that lead to the next section stay with it. In the
    // replaced line " a  = 1 ; c" all up to the blank after '=' stays, while "; c" goes, being
    // part of the value and not a comment. New lines take the file's line ending, and a text
    // without a final line break still has none afterwards. A value ends at its first line break,
    // so it cannot bring in a header or key.
    const Case cases[] = {
        {"new file", "", "integer", "A", "1", NewFile("[integer]\nA=1\n")},
        {"new section at the end", "[integer]\nA=1\n", "string", "S", "x",
         "[integer]\nA=1\n[string]\nS=x\n"},
        {"new key after the section's last key", "[integer]\nA=1\n\n; strings\n[string]\nS=x\n",
         "integer", "B", "2", "[integer]\nA=1\nB=2\n\n; strings\n[string]\nS=x\n"},
        {"new key in a section without keys", "[integer]\n; none yet\n", "integer", "A", "1",
         "[integer]\nA=1\n; none yet\n"},
        {"replaced in place, spelling and spacing kept", "[integer]\n a  = 1 ; c\nB=2\n", "INTEGER",
         "A", "5", "[integer]\n a  = 5\nB=2\n"},
        {"empty value replaced", "[integer]\nA=\nB=2\n", "integer", "A", "7",
         "[integer]\nA=7\nB=2\n"},
        {"CRLF kept on the replaced line", "[integer]\r\nA=1\r\n", "integer", "A", "22",
         "[integer]\r\nA=22\r\n"},
        {"CRLF for new lines of a CRLF file", "[integer]\r\nA=1\r\n", "string", "S", "x",
         "[integer]\r\nA=1\r\n[string]\r\nS=x\r\n"},
        {"no final newline: new key", "[integer]\nA=1", "integer", "B", "2", "[integer]\nA=1\nB=2"},
        {"no final newline: new section", "[integer]\r\nA=1", "string", "S", "x",
         "[integer]\r\nA=1\r\n[string]\r\nS=x"},
        {"no final newline: replaced", "[integer]\nA=1", "integer", "A", "2", "[integer]\nA=2"},
        {"first duplicate written", "[i]\nA=1\nA=2\n[i]\nA=3\n", "i", "a", "9",
         "[i]\nA=9\nA=2\n[i]\nA=3\n"},
        {"new key into the first of duplicate sections", "[i]\nA=1\n[j]\n[i]\nB=3\n", "i", "B", "4",
         "[i]\nA=1\nB=4\n[j]\n[i]\nB=3\n"},
        {"value cut at its line break", "", "s", "K", "one\r\n[x]\ntwo", NewFile("[s]\nK=one\n")},
        {"blanks around the value dropped", "", "s", "K", "  v w  ", NewFile("[s]\nK=v w\n")},
        {"garbage lines kept", "\x01\x02\n[s\nno key here\n", "s", "K", "v",
         "\x01\x02\n[s\nno key here\n[s]\nK=v\n"},
        {"byte order mark kept: replaced", "\xEF\xBB\xBF[integer]\r\nA=1\r\n", "integer", "A", "2",
         "\xEF\xBB\xBF[integer]\r\nA=2\r\n"},
        {"byte order mark kept: new key", "\xEF\xBB\xBF[integer]\r\nA=1\r\n", "integer", "B", "2",
         "\xEF\xBB\xBF[integer]\r\nA=1\r\nB=2\r\n"},
        {"byte order mark alone", "\xEF\xBB\xBF", "s", "K", "v",
         "\xEF\xBB\xBF" + NewFile("[s]\nK=v\n")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, IniSetValue(c.text, c.section, c.key, c.value)) << c.name;
    }
}

TEST(IniSetValue, RefusesNamesThatCouldNotBeFoundAgain) {
    // Read back, "a=b" would be the key a, ";a" a comment, and " a" would lose its blank; a line
    // break would split the entry in two.
    for (const char* key : {"", "a=b", "a\nb", " a", "a ", "[a", ";a"}) {
        EXPECT_THROW(IniSetValue("", "s", key, "v"), std::invalid_argument) << key;
    }
    // Brackets are not in this list: a header runs to its last bracket, so a name such as "a]b"
    // can be found again.
    for (const char* section : {"a\nb", " a", "a\r"}) {
        EXPECT_THROW(IniSetValue("", section, "k", "v"), std::invalid_argument) << section;
    }
}

TEST(IniParseInteger, Cases) {
    struct Case {
        std::string value;
        std::int32_t expected;
    };
    // The sign comes first, then 0x or $ for hexadecimal: -$10 is -16. The range is checked with
    // the sign applied, so 0x80000000, one above the highest value, gives 0 while -0x80000000 is
    // the lowest value allowed. Hexadecimal does not wrap round either: 0xFFFFFFFF gives 0, not
    // -1. The lowest value is written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {"0", 0},
        {"200", 200},
        {"-1", -1},
        {"+7", 7},
        {"0x64", 100},
        {"0X64", 100},
        {"$1F", 31},
        {"$1f", 31},
        {"-0x10", -16},
        {"-$10", -16},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0x7FFFFFFF", 2147483647},
        {"-0x80000000", -2147483647 - 1},
        {"2147483648", 0},
        {"-2147483649", 0},
        {"0x80000000", 0},
        {"0xFFFFFFFF", 0},
        {"99999999999999999999999", 0},
        {"", 0},
        {"abc", 0},
        {"12abc", 0},
        {"1 2", 0},
        {"0x", 0},
        {"$", 0},
        {"-", 0},
        {"+-1", 0},
        {"0xG", 0},
        {"1.5", 0},
        {"1e3", 0},
        {"007", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, IniParseInteger(c.value)) << "'" << c.value << "'";
        // A 0 that is no number is told apart.
        const bool isZero = c.value == "0" || c.value == "-0x0" || c.value.starts_with("00");
        // IniParseInteger gives 0 for "0" and for "abc" alike; IniIntegerValue must give 0 for the
        // first and no value for the second. Numbers out of range count as no number too.
        if (c.expected == 0 && !isZero) {
            EXPECT_EQ(std::nullopt, IniIntegerValue(c.value)) << "'" << c.value << "'";
        } else {
            EXPECT_EQ(c.expected, IniIntegerValue(c.value)) << "'" << c.value << "'";
        }
    }
}

TEST(IniKeyNames, TheKeysTheReaderSeesOnce) {
    const std::string text =
        "a=0\n[other]\nx=1\n[Integer]\nOne=1\n; two=2\nthree = 3\nONE=4\n"
        "[integer]\nfour=4\n";
    // "ONE" repeats "One" and is dropped, the first spelling staying. two sits in a comment, and
    // four in a second [integer] that the finder does not search either.
    EXPECT_EQ((std::vector<std::string_view>{"One", "three"}), IniKeyNames(text, "integer"));
    EXPECT_EQ((std::vector<std::string_view>{"x"}), IniKeyNames(text, "other"));
    // An unknown section gives an empty list, not an exception.
    EXPECT_TRUE(IniKeyNames(text, "missing").empty());
}

TEST(IniText, TenMegabyteLineAndBinaryBytes) {
    std::string text = "[integer]\nA=1\n";
    // A line without '=' is no key, however long, so A before it must still be found and B must
    // still find its place.
    text += std::string(10 * 1024 * 1024, 'x');
    text += "\n";
    // Counted in int, as a char counter could not reach 256; the bytes include NUL, both line
    // break characters, '=' and '['.
    for (int i = 0; i < 256; ++i) {
        text.push_back(static_cast<char>(i));
    }
    EXPECT_EQ("1", IniFindValue(text, "integer", "A").value());
    const std::string written = IniSetValue(text, "integer", "B", "2");
    EXPECT_EQ("2", IniFindValue(written, "integer", "B").value());
    // "B=2" and one line break make 3 + 1 = 4 bytes; no other part of the text may grow or shrink.
    EXPECT_EQ(text.size() + 4, written.size());
}

}  // namespace
}  // namespace vardeno::settings
