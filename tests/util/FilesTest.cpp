#include "util/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::util {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::Tree;
using fakes::WriteFile;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Limits the size of any file this process writes, so a write fails half-way
// with "File too large" as it would on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

std::string Bytes(std::size_t n, std::uint8_t seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(seed + i * 7));
    }
    return bytes;
}

std::span<const std::byte> Span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes));
}

unsigned PermissionsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

// What the umask leaves of a new file's 0666.
unsigned NewFilePermissions() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

constexpr ReplaceOptions kWays[] = {{}, {.durable = true, .keepPermissions = true}};

TEST(ReplaceFile, WritesAndReplacesWholeFiles) {
    for (const ReplaceOptions& way : kWays) {
        SCOPED_TRACE(way.durable ? "durable" : "plain");
        TempFolder dir;
        const std::string target = dir.dest() + "a.jpg";
        ReplaceFile(target, Span(Bytes(50000, 1)), way);
        EXPECT_EQ(Bytes(50000, 1), ReadFile(target));
        ReplaceFile(target, Span(Bytes(300, 2)), way);  // shorter: nothing of the old file stays
        EXPECT_EQ(Bytes(300, 2), ReadFile(target));
        ReplaceFile(target, {}, way);
        EXPECT_TRUE(ReadFile(target).empty());
        EXPECT_EQ((std::set<std::string>{"a.jpg"}), Tree(dir.path()));
    }
}

TEST(ReplaceFile, FailuresNameThePathAndTheReasonAndLeaveNothing) {
    for (const ReplaceOptions& way : kWays) {
        SCOPED_TRACE(way.durable ? "durable" : "plain");
        TempFolder dir;
        WriteFile(dir.path() / "plain", "x");
        std::filesystem::create_directory(dir.path() / "folder.jpg");
        WriteFile(dir.path() / "old.jpg", "old contents");
        const auto replace = [&](const std::string& name, std::size_t size) {
            return [&dir, &way, name, size] {
                ReplaceFile(dir.dest() + name, Span(Bytes(size, 0)), way);
            };
        };

        EXPECT_THAT(replace("missing/a.jpg", 10), ThrowsMessage<std::runtime_error>(HasSubstr(
                                                      "cannot write " + dir.dest() +
                                                      "missing/a.jpg: No such file or directory")));
        EXPECT_THAT(replace("plain/a.jpg", 10),
                    ThrowsMessage<std::runtime_error>(
                        HasSubstr("cannot write " + dir.dest() + "plain/a.jpg: Not a directory")));
        EXPECT_THAT(replace("folder.jpg", 10),
                    ThrowsMessage<std::runtime_error>(
                        HasSubstr("cannot write " + dir.dest() + "folder.jpg: Is a directory")));
        {
            FileSizeLimit limit(4096);
            EXPECT_THAT(replace("old.jpg", 50000),
                        ThrowsMessage<std::runtime_error>(
                            HasSubstr("cannot write " + dir.dest() + "old.jpg: File too large")));
        }
        EXPECT_EQ("old contents", ReadFile(dir.path() / "old.jpg"));
        EXPECT_EQ((std::set<std::string>{"plain", "folder.jpg", "old.jpg"}), Tree(dir.path()));
    }
}

TEST(ReplaceFile, ReplacedFileKeepsItsPermissionsOnlyWhenAsked) {
    TempFolder dir;
    const std::string kept = dir / "kept.ini";
    const std::string fresh = dir / "fresh.jpg";
    for (const std::string& path : {kept, fresh}) {
        WriteFile(path, "old");
        ASSERT_EQ(0, ::chmod(path.c_str(), 0640));
    }
    ReplaceFile(kept, Span("new"), {.keepPermissions = true});
    ReplaceFile(fresh, Span("new"));
    EXPECT_EQ(0640u, PermissionsOf(kept));
    EXPECT_EQ(NewFilePermissions(), PermissionsOf(fresh));
}

TEST(ReplaceFile, WhatRunsBeforeTheRenameSeesTheOldFileAndCanCallItOff) {
    TempFolder dir;
    const std::string path = dir / "a.jpg";
    WriteFile(path, "old");
    std::string seen;
    ReplaceFile(path, Span("new"), {}, [&] { seen = ReadFile(path); });
    EXPECT_EQ("old", seen);
    EXPECT_EQ("new", ReadFile(path));

    EXPECT_THAT(
        [&] {
            ReplaceFile(path, Span("newer"), {}, [] { throw std::runtime_error("journal full"); });
        },
        ThrowsMessage<std::runtime_error>(HasSubstr("journal full")));
    EXPECT_EQ("new", ReadFile(path));
    EXPECT_EQ(1u, Tree(dir.path()).size());  // no temporary file left
}

TEST(ReadWholeFile, ReadsEveryByte) {
    TempFolder dir;
    for (const std::string& bytes : {std::string(), Bytes(1, 3), Bytes(200000, 4)}) {
        WriteFile(dir / "f", bytes);
        EXPECT_EQ(bytes, ReadWholeFile(dir / "f"));
        EXPECT_EQ(bytes, ReadWholeFileIfAny(dir / "f"));
    }
}

TEST(ReadWholeFile, FailuresNameThePathAndTheReason) {
    TempFolder dir;
    const std::string missing = dir / "missing";
    EXPECT_THAT([&] { ReadWholeFile(missing); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot open " + missing + ": No such file or directory")));
    EXPECT_EQ(std::nullopt, ReadWholeFileIfAny(missing));
    EXPECT_THAT([&] { ReadWholeFileIfAny(dir.dest()); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot read " + dir.dest() + ": not a regular file")));
}

TEST(OpenForReading, RefusesALinkWhenAsked) {
    TempFolder dir;
    WriteFile(dir / "target", "12345");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(5u, OpenForReading(dir / "link").size());
    EXPECT_THAT([&] { OpenForReading(dir / "link", Links::Refuse); },
                ThrowsMessage<std::runtime_error>(HasSubstr(
                    "cannot open " + (dir / "link") + ": Too many levels of symbolic links")));
}

TEST(CreatePrivateFile, CreatesForTheOwnerAloneAndNeverReplaces) {
    TempFolder dir;
    const std::string path = dir / "secret.key";
    EXPECT_TRUE(CreatePrivateFile(path, Span("key")));
    EXPECT_EQ("key", ReadFile(path));
    EXPECT_EQ(0600u, PermissionsOf(path));
    EXPECT_FALSE(CreatePrivateFile(path, Span("other")));
    EXPECT_EQ("key", ReadFile(path));
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_FALSE(CreatePrivateFile(dir / "dangling", Span("key")));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
}

TEST(MakeFolders, MakesMissingParentsAndKeepsWhatIsThere) {
    TempFolder dir;
    EXPECT_FALSE(MakeFolders(dir / "a/b/c/"));
    EXPECT_FALSE(MakeFolders(dir / "a/b"));
    EXPECT_FALSE(MakeFolders(dir / "a//b/./../b/d", FolderAccess::Private));
    EXPECT_EQ(0700u, PermissionsOf(dir / "a/b/d"));
    EXPECT_EQ((std::set<std::string>{"a", "a/b", "a/b/c", "a/b/d"}), Tree(dir.path()));
}

// The reason is the folder's own, not that of a file written into it later.
TEST(MakeFolders, TellsWhyTheFirstFolderCouldNotBeMade) {
    TempFolder dir;
    WriteFile(dir / "plain", "x");
    const std::string tooLong(300, 'n');
    const struct {
        std::string folder, reason;
    } cases[] = {
        {dir / "plain", "Not a directory"},
        {dir / "plain/sub/", "Not a directory"},
        {dir / tooLong + "/sub", "File name too long"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.reason, MakeFolders(c.folder).message()) << c.folder;
    }
    EXPECT_EQ((std::set<std::string>{"plain"}), Tree(dir.path()));
}

TEST(WithSeparator, EndsWithOneSeparator) {
    EXPECT_EQ("./", WithSeparator(""));
    EXPECT_EQ("/", WithSeparator("/"));
    EXPECT_EQ("a/", WithSeparator("a"));
    EXPECT_EQ("a/b/", WithSeparator("a/b/"));
}

}  // namespace
}  // namespace vardeno::util
