/*
 * Pins down how FTP server replies and connection settings are parsed, using tables of input and
 * expected result. The reply tests push raw bytes through a ReplyParser with feed and take
 * finished replies out with next; the passive-mode and PWD tests then start from reply text alone,
 * as plain strings. The remaining tests cover server addresses, certificate fingerprints and the
 * check for characters that would split a command line. Bad input is reported in three ways:
 * std::runtime_error from the parser, std::invalid_argument for addresses and fingerprints, and
 * nullopt or an empty string from the functions that search reply text.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "upload/FtpReply.h"
#include "upload/TlsTrust.h"

namespace vardeno::upload {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

// Feeds the bytes in pieces of the given size and collects every reply that completes; an
// unfinished tail is simply not returned. The chunk must be at least 1, because a step of 0 would
// never advance the loop. The last piece may be shorter, since substr clamps at the end.
std::vector<FtpReply> ReadAll(const std::string& bytes, std::size_t chunk) {
    ReplyParser parser;
    std::vector<FtpReply> replies;
    for (std::size_t i = 0; i < bytes.size(); i += chunk) {
        parser.feed(std::string_view(bytes).substr(i, chunk));
        // Drains in a loop because one piece can complete several replies; a single call per feed
        // would lose the second reply when both arrive together.
        while (auto reply = parser.next()) {
            replies.push_back(*reply);
        }
    }
    return replies;
}

TEST(ReplyParser, CompleteRepliesWhateverTheSplit) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<FtpReply> expected;
    };
    // Lines of a multi-line reply are joined with a bare LF. The code and its separator are
    // stripped from the first and last lines only, so "220-to the server" keeps its prefix. Only
    // the opening code followed by a space ends the reply, which is why "250 not the end" stays
    // inside a 226 reply.
    const Case cases[] = {
        {"one line", "220 Ready\r\n", {{220, "Ready"}}},
        {"bare LF", "200 ok\n", {{200, "ok"}}},
        {"code alone", "220\r\n", {{220, ""}}},
        {"multi-line greeting",
         "220-Welcome\r\n220-to the server\r\n220 Ready\r\n",
         {{220, "Welcome\n220-to the server\nReady"}}},
        {"inner lines with other codes or none",
         "226-Stats\r\n 150 files\r\n250 not the end\r\n226 Done\r\n",
         {{226, "Stats\n 150 files\n250 not the end\nDone"}}},
        {"two replies in one read",
         "150 Opening\r\n226 Done\r\n",
         {{150, "Opening"}, {226, "Done"}}},
        {"multi-line then single",
         "250-CWD ok\r\n250 /x\r\n257 \"/x\"\r\n",
         {{250, "CWD ok\n/x"}, {257, "\"/x\""}}},
        {"incomplete stays pending", "220-Hello\r\n220 Rea", {}},
    };
    for (const Case& c : cases) {
        // Size 1 separates CR from LF, size 3 separates the code from the character after it, and
        // the full size delivers everything at once. All three must give the same replies.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, c.bytes.size()}) {
            EXPECT_EQ(c.expected, ReadAll(c.bytes, chunk)) << c.name << ", chunk " << chunk;
        }
    }
}

TEST(ReplyParser, RefusesWhatIsNotAReply) {
    // Each entry is a finished line, so the parser cannot just wait for more bytes. "099" and
    // "600" sit directly outside the accepted code range.
    const std::string garbage[] = {"hello\r\n",    "22 short\r\n", "2200 x\r\n", "099 low\r\n",
                                   "600 high\r\n", "abc def\r\n",  "\r\n"};
    for (const std::string& bytes : garbage) {
        ReplyParser parser;
        parser.feed(bytes);
        EXPECT_THROW(parser.next(), std::runtime_error) << bytes;
    }
}

TEST(ReplyParser, RefusesAnEndlessLine) {
    ReplyParser parser;
    parser.feed("220 ");
    parser.feed(std::string(ReplyParser::kMaxReplyBytes + 1, 'x'));
    EXPECT_THROW(parser.next(), std::runtime_error);

    ReplyParser multi;
    multi.feed("220-start\r\n");
    // Every line repeats the code with a dash, so the reply never ends. At 17 bytes each, 40000
    // lines make 680,000 bytes; that total has to stay above the parser's limit for the throw
    // below.
    for (int i = 0; i < 40000; ++i) {
        multi.feed("220-still going\r\n");
    }
    EXPECT_THROW(multi.next(), std::runtime_error);
}

TEST(PassiveReplies, PasvPort) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    // The last two numbers are the high and low byte of the port: 195,80 gives 195 * 256 + 80 =
    // 50000. A part above 255, a missing part or a resulting port of 0 yields no port.
    const Case cases[] = {
        {"Entering Passive Mode (127,0,0,1,195,80).", 195 * 256 + 80},
        {"Entering Passive Mode (10,1,2,3,4,1)", 4 * 256 + 1},  // foreign address: port only
        {"=127,0,0,1,0,21", 21},                                // no parentheses
        {"Entering Passive Mode (127,0,0,1,256,1)", std::nullopt},
        {"Entering Passive Mode (127,0,0,1,195)", std::nullopt},
        {"Entering Passive Mode (127,0,0,1,0,0)", std::nullopt},
        {"Entering Passive Mode", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.port, ParsePasvPort(c.text)) << c.text;
    }
}

TEST(PassiveReplies, EpsvPort) {
    struct Case {
        std::string text;
        std::optional<std::uint16_t> port;
    };
    // The delimiter may be another character, as "!!!21!" shows, but three must precede the port
    // and one must follow it. 65536 is one past the largest 16-bit port.
    const Case cases[] = {
        {"Entering Extended Passive Mode (|||6446|)", 6446},
        {"Entering Extended Passive Mode (!!!21!)", 21},
        {"Entering Extended Passive Mode (|||65536|)", std::nullopt},
        {"Entering Extended Passive Mode (|||0|)", std::nullopt},
        {"Entering Extended Passive Mode (||6446|)", std::nullopt},
        {"Entering Extended Passive Mode (|||6446)", std::nullopt},
        {"Entering Extended Passive Mode (|||abc|)", std::nullopt},
        {"(", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.port, ParseEpsvPort(c.text)) << c.text;
    }
}

// An empty result means no quoted folder was found, including when the closing quote is missing.
TEST(PwdReply, FolderBetweenTheFirstTwoQuotes) {
    EXPECT_EQ("/", FolderOfPwdReply("\"/\" is the current directory"));
    EXPECT_EQ("/ZIVUD_2010_12_21", FolderOfPwdReply("\"/ZIVUD_2010_12_21\""));
    EXPECT_EQ("", FolderOfPwdReply("no quotes"));
    EXPECT_EQ("", FolderOfPwdReply("\"unterminated"));
}

TEST(ServerAddress, HostAndPort) {
    struct Case {
        std::string text;
        ServerAddress expected;
    };
    // Without a port, 21 applies, or 990 for the implicit TLS scheme. An unbracketed host with
    // several colons is taken whole as IPv6, so "fe80::1:2" keeps its ":2" and gets port 21;
    // brackets are needed to add a port. Entries with two fields leave the security at its
    // default.
    const Case cases[] = {
        {"ftp.example.com", {"ftp.example.com", 21}},
        {"ftp.example.com:2121", {"ftp.example.com", 2121}},
        {"127.0.0.1:21", {"127.0.0.1", 21}},
        {"[::1]:2121", {"::1", 2121}},
        {"[::1]", {"::1", 21}},
        {"::1", {"::1", 21}},
        {"fe80::1:2", {"fe80::1:2", 21}},
        {"ftp://ftp.example.com", {"ftp.example.com", 21}},
        {"FTP://ftp.example.com:2121/", {"ftp.example.com", 2121}},
        {"ftpes://nas.local", {"nas.local", 21, FtpSecurity::Explicit}},
        {"ftpes://nas.local:2121", {"nas.local", 2121, FtpSecurity::Explicit}},
        {"ftps://nas.local", {"nas.local", 990, FtpSecurity::Implicit}},
        {"FtpS://[::1]:9990", {"::1", 9990, FtpSecurity::Implicit}},
        {"ftps://::1", {"::1", 990, FtpSecurity::Implicit}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, ParseServerAddress(c.text)) << c.text;
    }

    // A colon with no port after it is refused rather than given the default, and so are unknown
    // schemes, folders after the host, and whitespace or line breaks inside it.
    const std::string bad[] = {
        "",          "host:",        "host:0",      "host:65536", "host:x",
        ":21",       "[::1",         "[::1]x",      "[::1]:",     "[]:21",
        "a b:21",    "host\r\nX:1",  "sftp://host", "ftps://",    "ftpes://host/folder",
        "ftp:/host", "ftps://host:", "://host",     "http://host"};
    for (const std::string& text : bad) {
        EXPECT_THROW(ParseServerAddress(text), std::invalid_argument) << text;
    }
}

TEST(Fingerprint, ComparedWithoutCaseOrColons) {
    const std::string hex =
        "a6:95:74:8b:a5:bb:56:23:ad:5f:50:55:5f:29:00:f9:87:0f:30:74:7e:64:13:"
        "2b:bb:0e:ef:5c:81:e9:18:56";
    const std::string normalized =
        "a695748ba5bb5623ad5f50555f2900f9870f30747e64132bbb0eef5c81e91856";
    for (const std::string& text :
         {hex, normalized, std::string("  ") + hex + " ", std::string("sha256 Fingerprint=") + hex,
          std::string("SHA256 Fingerprint=A6:95:74:8B:A5:BB:56:23:AD:5F:50:55:5F:29:00:F9:87:0F:"
                      "30:74:7E:64:13:2B:BB:0E:EF:5C:81:E9:18:56")}) {
        EXPECT_EQ(normalized, NormalizedFingerprint(text)) << text;
    }
    EXPECT_EQ("", NormalizedFingerprint(""));
    EXPECT_EQ("", NormalizedFingerprint("   "));
    // Too short, too long, a non-hex character, a different hash label and plain text must all
    // throw, whereas blank input above gives an empty result.
    for (const std::string& text : {std::string("a6:95"), normalized + "00", normalized + "g",
                                    std::string("sha1 Fingerprint=") + hex, std::string("xyz")}) {
        EXPECT_THAT([&] { (void)NormalizedFingerprint(text); },
                    ThrowsMessage<std::invalid_argument>(HasSubstr("fingerprint")))
            << text;
    }
    // The explicit length is needed because the first byte is NUL; without it the string would be
    // empty.
    EXPECT_EQ("00:0F:A6:FF", FormatFingerprint(std::string("\x00\x0f\xa6\xff", 4)));
}

TEST(CommandLine, LineBreaksAndNul) {
    EXPECT_FALSE(BreaksCommandLine("I_16_50_40__00012.jpg"));
    EXPECT_TRUE(BreaksCommandLine("a\rb"));
    EXPECT_TRUE(BreaksCommandLine("a\nDELE x"));
    // Length 3 keeps the embedded NUL and the "b" after it; otherwise only "a" would be tested.
    EXPECT_TRUE(BreaksCommandLine(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace vardeno::upload
