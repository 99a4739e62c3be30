#include "settings/DpapiProtector.h"

#include <gtest/gtest.h>

#include <string>

namespace vardeno::settings {
namespace {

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
    EXPECT_EQ("pw", DpapiProtector().unprotect(stored));
}

TEST(DpapiProtector, EmptyStaysEmptyAndClearTextPassesThrough) {
    DpapiProtector protector;
    EXPECT_EQ("", protector.protect(""));
    EXPECT_EQ("", protector.unprotect(""));
    EXPECT_EQ("written by hand", protector.unprotect("written by hand"));
}

TEST(DpapiProtector, ValuesThatCannotBeUnprotectedGiveTheEmptyPassword) {
    DpapiProtector protector;
    std::string damaged = protector.protect("secret");
    damaged[damaged.size() - 6] = damaged[damaged.size() - 6] == 'A' ? 'B' : 'A';
    const std::string prefix(DpapiProtector::kPrefix);
    const struct {
        const char* what;
        std::string stored;
    } cases[] = {
        {"damaged", damaged},
        {"not base64", prefix + "!!!!"},
        {"prefix only", prefix},
        {"cut short", prefix + "AAA"},
        {"padding inside", prefix + "AA==AAAA"},
        {"another system's value", prefix + "c29tZSBvdGhlciBzZWNyZXQ="},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("", protector.unprotect(c.stored)) << c.what;
    }
}

}  // namespace
}  // namespace vardeno::settings
