// The hooks' command lines: split by the program itself, placeholders put into
// each word afterwards, so no value ever becomes two words or a shell command.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "events/CommandLine.h"

namespace vardeno::events {
namespace {

using ::testing::ThrowsMessage;
using Words = std::vector<std::string>;

TEST(SplitCommandLine, QuotesAndBackslashesKeepWordsTogether) {
    struct Case {
        const char* line;
        Words words;
    };
    // Quotes only group: in the row that gives xyz, touching pieces join into one word, and the
    // quoted nothing after the blank still counts as a word of its own. Shell signs such as ; | >
    // and backticks are plain text here, parted by blanks like the rest.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"notify-send Motion", {"notify-send", "Motion"}},
        {"  a\t b  ", {"a", "b"}},
        {"curl -d 'motion in %d' ntfy.sh/cam", {"curl", "-d", "motion in %d", "ntfy.sh/cam"}},
        {R"(say "it's \"here\"" now)", {"say", R"(it's "here")", "now"}},
        {R"(a "back\\slash" 'no\escape')", {"a", R"(back\slash)", R"(no\escape)"}},
        {R"(one\ word two)", {"one word", "two"}},
        {R"(x"y"'z' "")", {"xyz", ""}},
        {"a;b | c > d", {"a;b", "|", "c", ">", "d"}},
        {"$(rm -rf ~) `id`", {"$(rm", "-rf", "~)", "`id`"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.words, SplitCommandLine(c.line)) << c.line;
    }
}

TEST(SplitCommandLine, AnUnclosedQuoteIsRefused) {
    EXPECT_THAT([] { SplitCommandLine("say 'hello"); },
                ThrowsMessage<std::invalid_argument>("a single quote is not closed"));
    // The backslash escapes the quote after it, so the opening quote never meets its end.
    EXPECT_THAT([] { SplitCommandLine(R"(say "hello\")"); },
                ThrowsMessage<std::invalid_argument>("a double quote is not closed"));
    EXPECT_THAT([] { SplitCommandLine(R"(say \)"); },
                ThrowsMessage<std::invalid_argument>("a backslash ends the command line"));
}

TEST(ExpandWord, EachPlaceholderBecomesItsValueOnceAndStaysOneWord) {
    // The value for f holds blanks, quotes, a semicolon and a %d of its own. Putting it in must
    // neither split the word nor turn that %d into the folder.
    const std::map<char, std::string> values = {{'f', "/rec/a b;rm -rf ~ 'q' \"d\" %d.jpg"},
                                                {'d', "/rec/D0001/"},
                                                {'e', "1"},
                                                {'n', "12"},
                                                {'s', ""},
                                                {'t', "2026-12-22T16:50:44+01:00"}};
    struct Case {
        const char* word;
        const char* expanded;
    };
    // An empty value leaves nothing between the brackets, %% becomes one percent sign, and an
    // unknown letter such as %x or a lone % at the end stays as written.
    const Case cases[] = {
        {"%f", "/rec/a b;rm -rf ~ 'q' \"d\" %d.jpg"},  // a %d inside a value stays as it is
        {"file=%f", "file=/rec/a b;rm -rf ~ 'q' \"d\" %d.jpg"},
        {"%e/%n", "1/12"},
        {"[%s]", "[]"},
        {"100%%", "100%"},
        {"%x%", "%x%"},
        {"%t", "2026-12-22T16:50:44+01:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expanded, ExpandWord(c.word, values)) << c.word;
    }
    // Split first, expand second: the three words are fixed before any value goes in.
    EXPECT_EQ((Words{"echo", "/rec/D0001/", "1"}),
              ExpandWords(SplitCommandLine("echo %d %e"), values));
}

}  // namespace
}  // namespace vardeno::events
