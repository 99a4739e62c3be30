#include "settings/SodiumProtector.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::settings {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::WriteFile;

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

TEST(SodiumProtector, RoundTripInProtectedForm) {
    TempFolder dir;
    SodiumProtector protector(dir.dest());
    for (const std::string& clear :
         {std::string("pa$$"), std::string("hunter2!"), std::string("with spaces and = ; [x]"),
          std::string("\xC3\xA9t\xC3\xA9"), std::string(500, 'p')}) {
        const std::string stored = protector.protect(clear);
        EXPECT_EQ(0u, stored.find(SodiumProtector::kPrefix));
        EXPECT_EQ(std::string::npos, stored.find(clear));
        EXPECT_EQ(std::string::npos, stored.find_first_of("\r\n "));  // one plain INI value
        EXPECT_EQ(clear, protector.unprotect(stored));
    }
    // A fresh nonce each time.
    EXPECT_NE(protector.protect("same"), protector.protect("same"));
}

TEST(SodiumProtector, IsThePlatformProtector) {
    TempFolder dir;
    const auto protector = PlatformSecretProtector(dir.dest());
    const std::string stored = protector->protect("pw");
    EXPECT_EQ(0u, stored.find(SodiumProtector::kPrefix));
    EXPECT_EQ("pw", SodiumProtector(dir.dest()).unprotect(stored));
}

TEST(SodiumProtector, EmptyStaysEmptyAndMakesNoKey) {
    TempFolder dir;
    SodiumProtector protector(dir / "keys");
    EXPECT_EQ("", protector.protect(""));
    EXPECT_EQ("", protector.unprotect(""));
    EXPECT_FALSE(std::filesystem::exists(dir / "keys"));
}

TEST(SodiumProtector, KeyIsMadeOnTheFirstProtectWithPrivateModes) {
    TempFolder dir;
    const std::string folder = dir / "config/vardeno/";
    SodiumProtector protector(folder);
    EXPECT_EQ(folder + "secret.key", protector.keyPath());
    EXPECT_EQ("clear", protector.unprotect("clear"));  // unprotecting makes no key
    EXPECT_EQ("", protector.unprotect("protected:1:AAAA"));
    EXPECT_FALSE(std::filesystem::exists(protector.keyPath()));

    const std::string stored = protector.protect("pw");
    ASSERT_TRUE(std::filesystem::exists(protector.keyPath()));
    EXPECT_EQ(32u, std::filesystem::file_size(protector.keyPath()));
    EXPECT_EQ(0600u, modeOf(protector.keyPath()));
    EXPECT_EQ(0700u, modeOf(folder));
    EXPECT_EQ(0700u, modeOf(dir / "config"));

    // The key stays: a second protector on the same folder reads what the first stored.
    const std::string key = ReadFile(protector.keyPath());
    SodiumProtector again(folder);
    EXPECT_EQ("pw", again.unprotect(stored));
    again.protect("more");
    EXPECT_EQ(key, ReadFile(protector.keyPath()));
}

TEST(SodiumProtector, ValuesThatCannotBeUnprotectedGiveTheEmptyPassword) {
    TempFolder dir;
    TempFolder otherDir;
    SodiumProtector mine(dir.dest());
    SodiumProtector other(otherDir.dest());
    const std::string stored = mine.protect("secret");
    std::string flipped = stored;
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string stored;
    };
    const Case cases[] = {
        {"another key", other.protect("secret")},
        {"damaged text", flipped},
        {"cut short", stored.substr(0, stored.size() - 8)},
        {"not base64", std::string(SodiumProtector::kPrefix) + "!!!!"},
        {"prefix only", std::string(SodiumProtector::kPrefix)},
        {"too short for a nonce", std::string(SodiumProtector::kPrefix) + "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ("", mine.unprotect(c.stored)) << c.name;
    }
    EXPECT_EQ("secret", mine.unprotect(stored));
}

TEST(SodiumProtector, DamagedKeyFileIsNeitherUsedNorReplaced) {
    TempFolder dir;
    SodiumProtector protector(dir.dest());
    const std::string stored = protector.protect("pw");
    WriteFile(protector.keyPath(), "short");
    EXPECT_EQ("", protector.unprotect(stored));
    EXPECT_THROW(protector.protect("pw"), std::runtime_error);
    EXPECT_EQ("short", ReadFile(protector.keyPath()));
}

TEST(SodiumProtector, KeyFolderThatCannotBeMadeFailsTheProtect) {
    TempFolder dir;
    WriteFile(dir / "plain", "x");
    SodiumProtector protector(dir / "plain/keys");
    EXPECT_THROW(protector.protect("pw"), std::runtime_error);
}

}  // namespace
}  // namespace vardeno::settings
