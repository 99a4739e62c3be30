/*
 * Exercises the protector that encrypts secrets with a key file kept in a given folder. The first
 * protect of a text that is not empty makes folder and key; unprotect reads the key but does not
 * make one. Before use the key's kind, size, owner and mode are looked at: a wrong kind, size or
 * owner makes both calls throw and leaves the disk as it is, while the user's own key with too
 * open a mode is set to 0600 and a note is kept for takeNotes. The tests change the key file
 * between calls to reach each of these paths.
 */
#include "settings/SodiumProtector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::settings {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::WriteFile;
using testing::AllOf;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Returns the permission bits alone, since st_mode also holds the file type. If stat fails, the
// failure is recorded and the zeroed struct gives 0; ASSERT_EQ would not compile in a function
// that returns a value.
mode_t ModeOf(const std::string& path) {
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
    // Opened by another instance on the same folder: what they share is the key file, not the
    // object.
    EXPECT_EQ("pw", SodiumProtector(dir.dest()).unprotect(stored));
}

TEST(SodiumProtector, EmptyStaysEmptyAndMakesNoKey) {
    TempFolder dir;
    SodiumProtector protector(dir / "keys");
    EXPECT_EQ("", protector.protect(""));
    EXPECT_EQ("", protector.unprotect(""));
    // Empty text is answered before the folder is touched, so a user without a password gets no
    // key.
    EXPECT_FALSE(std::filesystem::exists(dir / "keys"));
}

TEST(SodiumProtector, KeyIsMadeOnTheFirstProtectWithPrivateModes) {
    TempFolder dir;
    // Both levels are missing at first, and both are expected with mode 0700 below, not just the
    // inner one.
    const std::string folder = dir / "config/vardeno/";
    SodiumProtector protector(folder);
    // The folder already ends in a slash, and no second one is put in.
    EXPECT_EQ(folder + "secret.key", protector.keyPath());
    EXPECT_EQ("clear", protector.unprotect("clear"));  // unprotecting makes no key
    // Four base64 characters hold 3 bytes, too few for the nonce, so the value is called damaged
    // without a key being needed.
    EXPECT_THAT([&] { protector.unprotect("protected:1:AAAA"); },
                ThrowsMessage<std::runtime_error>(HasSubstr("damaged")));
    EXPECT_FALSE(std::filesystem::exists(protector.keyPath()));

    const std::string stored = protector.protect("pw");
    ASSERT_TRUE(std::filesystem::exists(protector.keyPath()));
    EXPECT_EQ(32u, std::filesystem::file_size(protector.keyPath()));
    EXPECT_EQ(0600u, ModeOf(protector.keyPath()));
    EXPECT_EQ(0700u, ModeOf(folder));
    EXPECT_EQ(0700u, ModeOf(dir / "config"));

    // The key stays: a second protector on the same folder reads what the first stored.
    const std::string key = ReadFile(protector.keyPath());
    SodiumProtector again(folder);
    EXPECT_EQ("pw", again.unprotect(stored));
    // Protecting again must take the key that is there. A new one would make every value stored
    // before unreadable.
    again.protect("more");
    EXPECT_EQ(key, ReadFile(protector.keyPath()));
}

TEST(SodiumProtector, ValuesThatCannotBeUnprotectedSayWhy) {
    TempFolder dir;
    TempFolder otherDir;
    SodiumProtector mine(dir.dest());
    SodiumProtector other(otherDir.dest());
    const std::string stored = mine.protect("secret");
    std::string flipped = stored;
    // The fifth character from the end lies ahead of the padding, so the text still decodes and
    // fails in the decryption instead.
    flipped[flipped.size() - 5] = flipped[flipped.size() - 5] == 'A' ? 'B' : 'A';

    struct Case {
        const char* name;
        std::string stored;
        const char* reason;
    };
    // A failed decryption does not tell a changed text from one made with another key, so both
    // rows expect this message. The rows keep pointers into the string, so it has to outlive them.
    const std::string anotherKey = "protected with another key than " + mine.keyPath();
    const Case cases[] = {
        {"another key", other.protect("secret"), anotherKey.c_str()},
        {"damaged text", flipped, anotherKey.c_str()},
        {"cut short", stored.substr(0, stored.size() - 8), "damaged"},
        {"not base64", std::string(SodiumProtector::kPrefix) + "!!!!", "damaged"},
        {"prefix only", std::string(SodiumProtector::kPrefix), "damaged"},
        {"too short for a nonce", std::string(SodiumProtector::kPrefix) + "AAAA", "damaged"},
    };
    for (const auto& c : cases) {
        EXPECT_THAT([&] { mine.unprotect(c.stored); },
                    ThrowsMessage<std::runtime_error>(HasSubstr(c.reason)))
            << c.name;
    }
    // The refusals above must leave key and protector as they were, so the good value still opens.
    EXPECT_EQ("secret", mine.unprotect(stored));
    std::filesystem::remove(mine.keyPath());
    EXPECT_THAT([&] { mine.unprotect(stored); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot use " + mine.keyPath() + ": there is no key")));
}

// A key that cannot be trusted is used for nothing and left as it is, and the
// message says how to mend it. Root here too: only what stat says is checked.
TEST(SodiumProtector, UnusableKeysAreRefusedWithHowToMendThem) {
    struct Case {
        const char* name;
        // Runs after protect has made a good key and turns it into the bad one of the case; dir
        // gives the link case a place to move the real key to.
        std::function<void(const std::string& key, const TempFolder& dir)> spoil;
        const char* reason;
    };
    // The link leads to the very key that protect made, still with its mode, so the link alone is
    // the ground for the refusal. The folder is expected to be named as such, ahead of its size.
    // "short" has 5 bytes, the number the message must show.
    const Case cases[] = {
        {"a symbolic link to a good key",
         [](const std::string& key, const TempFolder& dir) {
             std::filesystem::rename(key, dir / "elsewhere.key");
             std::filesystem::create_symlink(dir / "elsewhere.key", key);
         },
         "a symbolic link, not the key itself; move it away and type the password again"},
        {"a folder",
         [](const std::string& key, const TempFolder&) {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
         },
         "not a regular file; move it away"},
        {"the wrong size",
         [](const std::string& key, const TempFolder&) { WriteFile(key, "short"); },
         "not a key file (5 bytes, a key has 32); move it away"},
        {"another user's, readable by all",
         [](const std::string& key, const TempFolder&) {
             // The user id is one other than the caller's, whoever runs the test, and -1 leaves
             // the group alone. Giving a file away takes root's rights on Linux.
             ASSERT_EQ(0, ::chown(key.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)));
             ASSERT_EQ(0, ::chmod(key.c_str(), 0644));
         },
         "it belongs to user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        SodiumProtector protector(dir.dest());
        const std::string stored = protector.protect("pw");
        c.spoil(protector.keyPath(), dir);
        // Taken after the spoiling, so the comparison below shows that neither call mended,
        // replaced or added a file.
        const auto before = fakes::Tree(dir.path());
        const auto refused = ThrowsMessage<std::runtime_error>(
            AllOf(HasSubstr("cannot use " + protector.keyPath() + ": "), HasSubstr(c.reason)));
        EXPECT_THAT([&] { protector.unprotect(stored); }, refused);
        // Protecting is refused too: making a new key here would overwrite one that may still be
        // wanted for older values.
        EXPECT_THAT([&] { protector.protect("pw"); }, refused);
        EXPECT_EQ(before, fakes::Tree(dir.path()));
        // Notes are for a key that was mended; a refusal is told by the exception alone.
        EXPECT_TRUE(protector.takeNotes().empty());
    }
    // Another user's key keeps its mode: only the owner's own key is mended.
    TempFolder dir;
    SodiumProtector protector(dir.dest());
    protector.protect("pw");
    ASSERT_EQ(0, ::chown(protector.keyPath().c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)));
    ASSERT_EQ(0, ::chmod(protector.keyPath().c_str(), 0644));
    EXPECT_THROW(protector.protect("pw"), std::runtime_error);
    EXPECT_EQ(0644u, ModeOf(protector.keyPath()));
}

TEST(SodiumProtector, KeyOthersMayReadIsMadePrivateAndSaidSoOnce) {
    // 0640 opens the key to the group alone and 0606 to the others alone, so a check of one of the
    // two would miss a row.
    for (const mode_t mode : {0644u, 0640u, 0606u, 0666u}) {
        SCOPED_TRACE(mode);
        TempFolder dir;
        SodiumProtector protector(dir.dest());
        const std::string stored = protector.protect("pw");
        // protect made the key with 0600, so there is nothing to report yet.
        EXPECT_TRUE(protector.takeNotes().empty());
        ASSERT_EQ(0, ::chmod(protector.keyPath().c_str(), mode));
        // The value still opens: a mode that is too open is put right on the way and does not stop
        // the call.
        EXPECT_EQ("pw", protector.unprotect(stored));
        EXPECT_EQ(0600u, ModeOf(protector.keyPath()));
        const auto notes = protector.takeNotes();
        ASSERT_EQ(1u, notes.size());
        EXPECT_THAT(notes[0], AllOf(HasSubstr(protector.keyPath()), HasSubstr("other users"),
                                    HasSubstr("0600")));
        EXPECT_EQ("pw", protector.unprotect(protector.protect("pw")));
        // takeNotes has handed over its note and dropped it, and the two calls above found the
        // mode at 0600 already, so no new one was added.
        EXPECT_TRUE(protector.takeNotes().empty());
    }
}

TEST(SodiumProtector, KeyFolderThatCannotBeMadeFailsTheProtect) {
    TempFolder dir;
    WriteFile(dir / "plain", "x");
    // "plain" is a file, so no folder can be made below it, not even by root. The caller must get
    // an exception and not the password back in clear.
    SodiumProtector protector(dir / "plain/keys");
    EXPECT_THROW(protector.protect("pw"), std::runtime_error);
}

}  // namespace
}  // namespace vardeno::settings
