/*
 * Takes the Windows secret protector round from clear text to stored text and back. The stored
 * form must start with the prefix and fit on one INI line, and a value that cannot be undone must
 * end in a std::runtime_error naming the reason. Text without the prefix comes back as it is.
 */
#include "settings/DpapiProtector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace vardeno::settings {
namespace {

using testing::HasSubstr;
using testing::ThrowsMessage;

TEST(DpapiProtector, RoundTripInProtectedForm) {
    DpapiProtector protector;
    for (const std::string& clear :
         {std::string("pa$$"), std::string("hunter2!"), std::string("with spaces and = ; [x]"),
          std::string("\xC3\xA9t\xC3\xA9"), std::string(500, 'p')}) {
        const std::string stored = protector.protect(clear);
        EXPECT_EQ(0u, stored.find(DpapiProtector::kPrefix));
        EXPECT_EQ(std::string::npos, stored.find(clear));
        EXPECT_EQ(std::string::npos, stored.find_first_of("\r\n "));  // one plain INI value
        EXPECT_EQ(clear, protector.unprotect(stored));
    }
}

TEST(DpapiProtector, IsThePlatformProtectorAndNeedsNoKeyFolder) {
    const auto protector = PlatformSecretProtector("no such folder");
    const std::string stored = protector->protect("pw");
    EXPECT_EQ(0u, stored.find(DpapiProtector::kPrefix));
    // A new instance opens the value, so nothing needed for that lives in the protector that
    // stored it.
    EXPECT_EQ("pw", DpapiProtector().unprotect(stored));
}

TEST(DpapiProtector, EmptyStaysEmptyAndClearTextPassesThrough) {
    DpapiProtector protector;
    EXPECT_EQ("", protector.protect(""));
    EXPECT_EQ("", protector.unprotect(""));
    EXPECT_EQ("written by hand", protector.unprotect("written by hand"));
}

TEST(DpapiProtector, ValuesThatCannotBeUnprotectedSayWhy) {
    DpapiProtector protector;
    std::string damaged = protector.protect("secret");
    // Sixth from the end lies ahead of the '=' padding, two characters at most, so the text still
    // decodes and the failure comes from the unprotecting itself.
    damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
    const std::string prefix(DpapiProtector::kPrefix);
    // The first two rows are well-formed base64 and fail after decoding. The others fail before:
    // wrong characters, nothing after the prefix, three characters where groups of four are
    // needed, padding in the middle.
    const struct {
        std::string stored, reason;
    } cases[] = {
        {damaged, "protected by another user or on another computer, or it is damaged"},
        {prefix + "c29tZSBvdGhlciBzZWNyZXQ=",
         "protected by another user or on another computer, or it is damaged"},
        {prefix + "!!!!", "the stored value is damaged"},
        {prefix, "the stored value is damaged"},
        {prefix + "AAA", "the stored value is damaged"},
        {prefix + "AA==AAAA", "the stored value is damaged"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT([&] { protector.unprotect(c.stored); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.reason)))
            << c.stored;
    }
}

}  // namespace
}  // namespace vardeno::settings
