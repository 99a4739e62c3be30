/*
 * Checks the helpers of util/Files.h against a real file system: replacing, reading and appending
 * files, walking and making folders, measuring space, and taking locks. Typically a test sets up a
 * TempFolder, acts through a helper and looks at the outcome by another route, such as ReadFile,
 * Tree or stat. Comparing the whole Tree afterwards also shows temporary files left behind.
 * Results come in several forms: some calls throw with the path and the reason, some return an
 * error code, for which EXPECT_FALSE means success, and some return a bool or an optional that
 * tells of a taken or missing name. Tests share no files, only process-wide settings such as the
 * umask and the file size limit, which are put back after use.
 */
#include "util/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "FileCalls.h"
#include "fakes/TempFolder.h"

namespace vardeno::util {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::Tree;
using fakes::WriteFile;
using testing::Eq;
using testing::HasSubstr;
using testing::Property;
using testing::Throws;
using testing::ThrowsMessage;

// Windows has no permission bits, no file size limit, and links only for the
// privileged; the cases of those run on POSIX systems alone.
#ifndef _WIN32
// Limits the size of any file this process writes, so a write fails half-way
// with "File too large" as it would on a full disk.
class FileSizeLimit {
  public:
    // Ignoring SIGXFSZ has to come before the lower limit: by default that signal ends the
    // process, while with it ignored the write fails with EFBIG and the code under test can report
    // it. Only the soft limit is lowered, because an unprivileged process could not raise a
    // lowered hard limit again.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Undoes the constructor in reverse, so the signal is still ignored for as long as the low
    // limit holds.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the limit and the handler a second time, perhaps in the middle of
    // another limit's life.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    // Holds the soft and the hard limit as they were; the constructor changes a copy and leaves
    // this one for the destructor.
    rlimit saved_{};
    sighandler_t oldHandler_;
};
#endif

// Makes n predictable bytes, each 7 above the one before and wrapping at 256: seed 1 gives 1, 8,
// 15 and so on. Zero bytes and bytes above 127 turn up in longer runs, so text handling would
// spoil them. Two different seeds differ at every position, so leftovers of an older file cannot
// pass for the new one.
std::string Bytes(std::size_t n, std::uint8_t seed) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(static_cast<std::uint8_t>(seed + i * 7));
    }
    return bytes;
}

// Returns a view that owns nothing. A literal such as Span("new") becomes a temporary string of 3
// bytes, without the closing null, which lives until the end of the full expression; the callee
// must be done with the bytes by then.
std::span<const std::byte> Span(const std::string& bytes) {
    return std::as_bytes(std::span(bytes));
}

#ifndef _WIN32
// Follows links, as stat does. The mask keeps the set-id and sticky bits beside the nine usual
// ones, so an unexpected one of those fails a comparison too. If stat fails, the test is marked as
// failed and the result is 0.
unsigned PermissionsOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

// What the umask leaves of a new file's 0666.
unsigned NewFilePermissions() {
    // The umask can only be read by setting it, so it is 0 for a moment and then put back; a file
    // made by another thread in between would get wider permissions. With a umask of 022 the
    // result is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}
#endif

// The reason for a name below a plain file: Windows only says the path is not found.
#ifdef _WIN32
constexpr std::string_view kBelowAFile = "No such file or directory";
#else
constexpr std::string_view kBelowAFile = "Not a directory";
#endif

// The default options and the durable ones, so that the tests looping over these hold both to the
// same contents, messages and clean-up.
constexpr ReplaceOptions kWays[] = {{}, {.durable = true, .keepPermissions = true}};

// Goes from 50000 bytes to 300 to none on one name, so that a replacement which only overwrote the
// start of the old file would show.
TEST(ReplaceFile, WritesAndReplacesWholeFiles) {
    for (const ReplaceOptions& way : kWays) {
        SCOPED_TRACE(way.durable ? "durable" : "plain");
        TempFolder dir;
        const std::string target = dir.dest() + "a.jpg";
        ReplaceFile(target, Span(Bytes(50000, 1)), way);
        EXPECT_EQ(Bytes(50000, 1), ReadFile(target));
        ReplaceFile(target, Span(Bytes(300, 2)), way);  // shorter: nothing of the old file stays
        EXPECT_EQ(Bytes(300, 2), ReadFile(target));
        // An empty span is valid input and leaves an existing file of no bytes, rather than
        // removing it or keeping the old contents.
        ReplaceFile(target, {}, way);
        EXPECT_TRUE(ReadFile(target).empty());
        // The target is the only entry after three replacements, so no temporary file outlives a
        // success.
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
        // Builds the callable that ThrowsMessage runs. The name and the size are captured by value
        // because they are parameters of the outer lambda and gone once it returns; dir and way
        // outlive the matcher and can be references.
        const auto replace = [&](const std::string& name, std::size_t size) {
            return [&dir, &way, name, size] {
                ReplaceFile(dir.dest() + name, Span(Bytes(size, 0)), way);
            };
        };

        // The three targets fail for different reasons: a parent that is missing, a parent that is
        // a plain file, and a target that is itself a folder. The message must name the target as
        // the caller gave it, not a temporary file beside it.
        EXPECT_THAT(replace("missing/a.jpg", 10), ThrowsMessage<std::runtime_error>(HasSubstr(
                                                      "cannot write " + dir.dest() +
                                                      "missing/a.jpg: No such file or directory")));
        EXPECT_THAT(replace("plain/a.jpg", 10), ThrowsMessage<std::runtime_error>(HasSubstr(
                                                    "cannot write " + dir.dest() +
                                                    "plain/a.jpg: " + std::string(kBelowAFile))));
        EXPECT_THAT(replace("folder.jpg", 10),
                    ThrowsMessage<std::runtime_error>(
                        HasSubstr("cannot write " + dir.dest() + "folder.jpg: Is a directory")));
#ifndef _WIN32
        {
            // 50000 bytes against a limit of 4096 makes the write fail after it has begun. The
            // block ends the limit before the checks below.
            FileSizeLimit limit(4096);
            EXPECT_THAT(replace("old.jpg", 50000),
                        ThrowsMessage<std::runtime_error>(
                            HasSubstr("cannot write " + dir.dest() + "old.jpg: File too large")));
        }
#endif
        // The failed write was aimed at this file, so its old contents prove that the target is
        // not touched until the new bytes are complete.
        EXPECT_EQ("old contents", ReadFile(dir.path() / "old.jpg"));
        EXPECT_EQ((std::set<std::string>{"plain", "folder.jpg", "old.jpg"}), Tree(dir.path()));
    }
}

#ifndef _WIN32
// Both files start at 0640, which differs from what a new file gets under a common umask: 022
// gives 0644. Without the option the replacement counts as a new file and takes the umask's
// permissions, not those of the file it replaces.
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
#endif

// Covers no bytes, a single byte and 200000 bytes, the last to catch a read that stops after one
// partial result. An empty file must come back from ReadWholeFileIfAny as an empty string, not as
// nullopt, which stands for a missing file.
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
    // Only a missing file turns into nullopt; the folder in the next check is there but unreadable
    // as a file, and that still throws.
    EXPECT_EQ(std::nullopt, ReadWholeFileIfAny(missing));
    EXPECT_THAT([&] { ReadWholeFileIfAny(dir.dest()); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot read " + dir.dest() + ": not a regular file")));
}

#ifndef _WIN32
// The same link is opened both ways: followed, it gives the 5 bytes of its target. Refused, it
// gives the system's text for ELOOP, the error POSIX open also reports for a single link under
// O_NOFOLLOW, so the message does not mean that there is a loop.
TEST(OpenForReading, RefusesALinkWhenAsked) {
    TempFolder dir;
    WriteFile(dir / "target", "12345");
    std::filesystem::create_symlink(dir / "target", dir / "link");
    EXPECT_EQ(5u, OpenForReading(dir / "link").size());
    EXPECT_THAT([&] { OpenForReading(dir / "link", Links::Refuse); },
                ThrowsMessage<std::runtime_error>(HasSubstr(
                    "cannot open " + (dir / "link") + ": Too many levels of symbolic links")));
}
#endif

// The first call has to create the file and the second to keep what is there.
TEST(AppendToFile, CreatesAndAddsAtTheEndAndRefusesALink) {
    TempFolder dir;
    const std::string path = dir / "vardeno.log";
    AppendToFile(path, Span("one\n"));
    AppendToFile(path, Span("two\n"));
    EXPECT_EQ("one\ntwo\n", ReadFile(path));
    // The check stops at the colon and leaves the system's reason open.
    EXPECT_THAT([&] { AppendToFile(dir / "missing/x.log", Span("x")); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot write " + (dir / "missing/x.log") + ": ")));
#ifndef _WIN32
    std::filesystem::create_symlink(path, dir / "link");
    // The link points at the log itself, so following it would add a third line; the file read
    // afterwards must still have two.
    EXPECT_THAT([&] { AppendToFile(dir / "link", Span("three\n")); },
                ThrowsMessage<std::runtime_error>(HasSubstr("cannot write " + (dir / "link"))));
    EXPECT_EQ("one\ntwo\n", ReadFile(path));
#endif
}

// The result tells whether this call made the file. A name already taken is an ordinary false, not
// an exception, and the key that is there stays as it was.
TEST(CreatePrivateFile, CreatesForTheOwnerAloneAndNeverReplaces) {
    TempFolder dir;
    const std::string path = dir / "secret.key";
    EXPECT_TRUE(CreatePrivateFile(path, Span("key")));
    EXPECT_EQ("key", ReadFile(path));
#ifndef _WIN32
    // The permissions must be exactly 0600, where a plainly created file would have the wider ones
    // that the umask leaves of 0666.
    EXPECT_EQ(0600u, PermissionsOf(path));
#endif
    EXPECT_FALSE(CreatePrivateFile(path, Span("other")));
    EXPECT_EQ("key", ReadFile(path));
#ifndef _WIN32
    // A link to nothing is a taken name as well. Were it followed, the key would be created at the
    // link's target, so the test also checks that the target has not appeared.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_FALSE(CreatePrivateFile(dir / "dangling", Span("key")));
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
#endif
}

// An empty error code means that the folder is there in the end, whether this call made it or
// found it; hence the second call, for a folder that exists, succeeds too.
TEST(MakeFolders, MakesMissingParentsAndKeepsWhatIsThere) {
    TempFolder dir;
    EXPECT_FALSE(MakeFolders(dir / "a/b/c/"));
    EXPECT_FALSE(MakeFolders(dir / "a/b"));
    // Repeated separators, "." and ".." are stepped through: a//b/./../b/d ends at a/b/d, and only
    // d is new. It is also the folder whose private permissions are checked.
    EXPECT_FALSE(MakeFolders(dir / "a//b/./../b/d", FolderAccess::Private));
#ifndef _WIN32
    EXPECT_EQ(0700u, PermissionsOf(dir / "a/b/d"));
#endif
    EXPECT_EQ((std::set<std::string>{"a", "a/b", "a/b/c", "a/b/d"}), Tree(dir.path()));
}

// The reason is the folder's own, not that of a file written into it later.
TEST(MakeFolders, TellsWhyTheFirstFolderCouldNotBeMade) {
    TempFolder dir;
    WriteFile(dir / "plain", "x");
    const struct {
        std::string folder, reason;
    } cases[] = {
        {dir / "plain", "Not a directory"},
        {dir / "plain/sub/", "Not a directory"},
#ifndef _WIN32
        // wine says "path not found" where Windows says "name too long".
        {dir / std::string(300, 'n') + "/sub", "File name too long"},
#endif
    };
    // In the first case the path itself is a file, in the second a parent is, and both must say
    // so. The third has a name of 300 characters, above the 255 that common file systems allow;
    // its reason must be about that name and not about the "sub" below it.
    for (const auto& c : cases) {
        EXPECT_EQ(c.reason, MakeFolders(c.folder).message()) << c.folder;
    }
    EXPECT_EQ((std::set<std::string>{"plain"}), Tree(dir.path()));
}

#ifndef _WIN32  // links there are for the privileged only
// Every entry of the folder with its kind, as the folder itself holds it.
std::set<std::pair<std::string, EntryKind>> Listing(const std::string& path) {
    // Opens the folder anew for each listing, so that a listing starts at the first entry and does
    // not move the reading position of a Folder the test holds. The entries go into a set because
    // a directory returns them in no fixed order.
    std::optional<Folder> folder = Folder::OpenIfAny(path, Links::Refuse);
    std::set<std::pair<std::string, EntryKind>> entries;
    while (const auto entry = folder->next()) {
        entries.emplace(entry->name, entry->kind);
    }
    return entries;
}

// Uses links to a file and to a folder in a second temporary folder, so that an operation which
// followed one would act outside the first. One Folder object stays open throughout, while entries
// are removed through it by name.
TEST(Folder, ListsMeasuresAndRemovesByNameWithoutFollowingLinks) {
    TempFolder dir;
    TempFolder elsewhere;
    WriteFile(dir / "a.jpg", std::string(5000, 'a'));
    std::filesystem::create_directory(dir / "sub");
    WriteFile(dir / "sub/b.jpg", "b");
    WriteFile(elsewhere / "target.jpg", "t");
    std::filesystem::create_symlink(elsewhere / "target.jpg", dir / "link.jpg");
    std::filesystem::create_directory_symlink(elsewhere.path(), dir / "linked");

    std::optional<Folder> folder = Folder::OpenIfAny(dir.dest(), Links::Refuse);
    ASSERT_TRUE(folder);
    EXPECT_EQ(dir.dest(), folder->path());
    EXPECT_EQ((std::set<std::pair<std::string, EntryKind>>{{"a.jpg", EntryKind::File},
                                                           {"sub", EntryKind::Folder},
                                                           {"link.jpg", EntryKind::Other},
                                                           {"linked", EntryKind::Other}}),
              Listing(dir.dest()));

    EXPECT_EQ(5000u, folder->fileSpace("a.jpg")->size);
    // Only a lower bound, as the file system decides how many blocks 5000 bytes take.
    EXPECT_GE(folder->fileSpace("a.jpg")->allocated, 4096u);
    // A link has no file space even though its target is a plain file, and neither has a folder;
    // both give nullopt and do not throw.
    EXPECT_EQ(std::nullopt, folder->fileSpace("link.jpg"));
    EXPECT_EQ(std::nullopt, folder->fileSpace("sub"));
    // A missing name gives nullopt, while a link to a folder is an entry that cannot be opened
    // this way and throws.
    EXPECT_EQ(std::nullopt, folder->openIfAny("missing"));
    EXPECT_THAT([&] { folder->openIfAny("linked"); },
                ThrowsMessage<FileError>(HasSubstr("cannot open " + dir.dest() + "linked: ")));

    std::optional<Folder> sub = folder->openIfAny("sub");
    ASSERT_TRUE(sub);
    EXPECT_EQ(dir / "sub/", sub->path());
    // Removal reports through an error code and takes empty folders only, so b.jpg must go before
    // sub can.
    EXPECT_EQ("Directory not empty", folder->removeFolder("sub").message());
    EXPECT_FALSE(sub->removeFile("b.jpg"));
    EXPECT_FALSE(sub->removeFile("b.jpg"));  // gone already: nothing to say
    EXPECT_FALSE(folder->removeFolder("sub"));
    // Removes the link alone; the target in the other folder is read below to prove that it is
    // still there.
    EXPECT_FALSE(folder->removeFile("link.jpg"));
    EXPECT_EQ((std::set<std::pair<std::string, EntryKind>>{{"a.jpg", EntryKind::File},
                                                           {"linked", EntryKind::Other}}),
              Listing(dir.dest()));
    EXPECT_EQ("t", ReadFile(elsewhere / "target.jpg"));

    // With Links::Follow a linked folder opens, unlike through openIfAny above. A missing path is
    // still nullopt and a plain file still throws.
    EXPECT_EQ(std::nullopt, Folder::OpenIfAny(dir / "missing", Links::Follow));
    EXPECT_TRUE(Folder::OpenIfAny(dir / "linked", Links::Follow));
    EXPECT_THAT([&] { Folder::OpenIfAny(dir / "a.jpg", Links::Follow); },
                ThrowsMessage<FileError>(
                    HasSubstr("cannot open " + (dir / "a.jpg") + ": Not a directory")));
}
#endif

TEST(FreeSpace, ReadsTheFileSystemOrSaysWhyNot) {
    TempFolder dir;
    EXPECT_GT(FreeSpace(dir.dest()), 0u);
    EXPECT_THAT(
        [&] { FreeSpace(dir / "missing"); },
        ThrowsMessage<FileError>(HasSubstr("cannot read the free space of " + (dir / "missing") +
                                           ": No such file or directory")));
}

// A path that does not exist yet is answered by its closest existing parent, here the temporary
// folder for not/yet/made.
TEST(SpaceOfNearestFolder, AsksTheNearestFolderThatIsThere) {
    TempFolder dir;
    const auto here = SpaceOfNearestFolder(dir.dest());
    ASSERT_TRUE(here);
    EXPECT_GT(here->capacity, 0u);
    EXPECT_GE(here->capacity, here->available);
    const auto below = SpaceOfNearestFolder(dir / "not/yet/made");  // the first save makes it
    ASSERT_TRUE(below);
    // Compares the capacities and not the available space, which other programs may change between
    // the two calls.
    EXPECT_EQ(here->capacity, below->capacity);
}

// True means that the file was moved, over an older one if need be. When the source is missing the
// result is false and the destination keeps its contents, so a repeated move cannot lose the file
// moved first.
TEST(MoveIfAny, MovesReplacingOrSaysThereWasNothing) {
    TempFolder dir;
    WriteFile(dir / "uploads.db", "new");
    WriteFile(dir / "aside.db", "old");
    EXPECT_TRUE(MoveIfAny(dir / "uploads.db", dir / "aside.db"));
    EXPECT_EQ("new", ReadFile(dir / "aside.db"));
    EXPECT_FALSE(IsRegularFile(dir / "uploads.db"));
    EXPECT_FALSE(MoveIfAny(dir / "uploads.db", dir / "aside.db"));
    EXPECT_EQ("new", ReadFile(dir / "aside.db"));
    EXPECT_THAT([&] { MoveIfAny(dir / "aside.db", dir / "missing/aside.db"); },
                ThrowsMessage<FileError>(HasSubstr("cannot move " + (dir / "aside.db") + ": ")));
}

// The error code stays empty for the second removal too: the caller wants the file gone, and it
// is.
TEST(RemoveFile, RemovesAndTakesAFileGoneBeforeAsGone) {
    TempFolder dir;
    WriteFile(dir / "probe", "");
    EXPECT_TRUE(IsRegularFile(dir / "probe"));
    EXPECT_FALSE(RemoveFile(dir / "probe"));
    EXPECT_FALSE(IsRegularFile(dir / "probe"));
    EXPECT_FALSE(RemoveFile(dir / "probe"));
    EXPECT_FALSE(IsRegularFile(dir.dest()));  // a folder is no regular file
}

// The exception carries the error code beside its text, so a caller can pass the code to
// IsOutOfSpace instead of searching the message. Error codes are equal only if both value and
// category match, so the code must be in the generic category here.
TEST(FileError, KeepsTheReasonForTellingAFullDisk) {
    TempFolder dir;
    EXPECT_THAT(
        [&] { ReplaceFile(dir / "missing/a.jpg", Span("x")); },
        Throws<FileError>(Property(
            &FileError::code, Eq(std::make_error_code(std::errc::no_such_file_or_directory)))));
    EXPECT_TRUE(IsOutOfSpace(std::make_error_code(std::errc::no_space_on_device)));
#ifdef EDQUOT
    // A used-up disk quota counts as out of space. std::errc has no constant for it, so the code
    // is built from the errno value.
    EXPECT_TRUE(IsOutOfSpace({EDQUOT, std::generic_category()}));
#endif
    // A file above the size limit is no full disk, although a write fails half-way in both cases.
    EXPECT_FALSE(IsOutOfSpace(std::make_error_code(std::errc::file_too_large)));
}

// The names are UTF-8; on Windows they must reach the system as the same wide text.
TEST(Files, NamesOutsideAsciiReachTheSystemWhole) {
    // Cyrillic, Greek and accented Latin names: no one single-byte Windows code page holds all
    // three, so a conversion through such a page would damage at least one. In UTF-8 the five
    // letters of the folder name take 10 bytes.
    const std::u8string folderName = u8"\u043A\u0430\u0434\u0440\u044B";
    const std::u8string fileName = u8"\u03B5\u03B9\u03BA\u03CC\u03BD\u03B1.jpg";
    const std::u8string keyName = u8"\u00E9t\u00E9.key";
    // Copies the UTF-8 bytes one by one into a plain string, the form in which the helpers take
    // paths, without converting them.
    const auto text = [](const std::u8string& name) {
        return std::string(name.begin(), name.end());
    };
    TempFolder dir;
    const std::string folder = dir / text(folderName);
    EXPECT_FALSE(MakeFolders(folder));
    ReplaceFile(folder + "/" + text(fileName), Span("picture"), {.durable = true});
    EXPECT_EQ("picture", ReadWholeFile(folder + "/" + text(fileName)));
    EXPECT_TRUE(CreatePrivateFile(folder + "/" + text(keyName), Span("key")));
    // Read back by the standard library, which takes the names as Unicode.
    EXPECT_EQ("picture", ReadFile(dir.path() / folderName / fileName));
    EXPECT_EQ("key", ReadFile(dir.path() / folderName / keyName));
}

// An empty folder name becomes the current folder, since a separator alone would mean the root. A
// slash at the end is kept and not doubled, so applying the function to such a result changes
// nothing.
TEST(WithSeparator, EndsWithOneSeparator) {
    const std::string separator(1, kSeparator);
    EXPECT_EQ("." + separator, WithSeparator(""));
    EXPECT_EQ("/", WithSeparator("/"));
    EXPECT_EQ("a" + separator, WithSeparator("a"));
    EXPECT_EQ("a/b/", WithSeparator("a/b/"));
}

#ifndef _WIN32
TEST(ReplaceFile, ThroughLinksReplacesTheLinksTargetAndKeepsTheLink) {
    TempFolder dir;
    std::filesystem::create_directory(dir.path() / "real");
    WriteFile(dir / "real/datas.ini", "old");
    // This link's target is relative, so it has to be resolved from the folder that holds the link
    // and not from the working directory. chain.ini leads through it, which makes two links to
    // follow before real/datas.ini.
    std::filesystem::create_symlink("real/datas.ini", dir / "relative.ini");
    std::filesystem::create_symlink(dir / "relative.ini", dir / "chain.ini");
    std::filesystem::create_symlink(dir / "real/new.ini", dir / "dangling.ini");

    ReplaceFile(dir / "chain.ini", Span("through two links"), {.throughLinks = true});
    EXPECT_EQ("through two links", ReadFile(dir / "real/datas.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "chain.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "relative.ini"));
    // A link whose target is missing is followed as well, and the file is created where the link
    // points.
    ReplaceFile(dir / "dangling.ini", Span("made at the end"), {.throughLinks = true});
    EXPECT_EQ("made at the end", ReadFile(dir / "real/new.ini"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling.ini"));
    std::set<std::string> names;  // Tree() would name the links by their targets
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ((std::set<std::string>{"real", "relative.ini", "chain.ini", "dangling.ini"}), names);
    // The file replaced through the links lies in real, so that folder is checked for leftover
    // temporary files too.
    EXPECT_EQ((std::set<std::string>{"datas.ini", "new.ini"}), Tree(dir.path() / "real"));

    // Without the option the link itself is replaced by a file.
    ReplaceFile(dir / "chain.ini", Span("plain"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir.path() / "chain.ini"));
    // The file at the end of the former chain keeps the earlier text, which shows that only the
    // link was replaced.
    EXPECT_EQ("through two links", ReadFile(dir / "real/datas.ini"));

    // A link to itself never reaches a file, so following it has to end in an error rather than go
    // on forever.
    std::filesystem::create_symlink("loop.ini", dir / "loop.ini");
    EXPECT_THAT([&] { ReplaceFile(dir / "loop.ini", Span("x"), {.throughLinks = true}); },
                ThrowsMessage<std::runtime_error>(HasSubstr("Too many levels of symbolic links")));
}
#endif

// The permission bits decide, so the superuser is held to them too.
TEST(ReplaceFile, KeepReadOnlyLeavesAFileNobodyMayWrite) {
    TempFolder dir;
    const std::string path = dir / "datas.ini";
    WriteFile(path, "locked");
    // 0444 has no write bit for owner, group or others. Replacing by rename needs write access to
    // the folder only, so without keepReadOnly these bits would not stop it.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0444));
    EXPECT_FALSE(MayWrite(path));
    EXPECT_THAT([&] { ReplaceFile(path, Span("new"), {.keepReadOnly = true}); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot write " + path + ": the file is read-only")));
    EXPECT_EQ("locked", ReadFile(path));
    ReplaceFile(dir / "fresh.ini", Span("new"), {.keepReadOnly = true});  // a new file is fine
    EXPECT_EQ("new", ReadFile(dir / "fresh.ini"));
    // Giving the owner the write bit back is enough to lift the refusal.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0644));
    EXPECT_TRUE(MayWrite(path));
    ReplaceFile(path, Span("new"), {.keepReadOnly = true});
    EXPECT_EQ("new", ReadFile(path));
}

// A PendingFile is written in full before it has its final name. Its path argument does not
// reserve that name: the test passes a.jpg and places the bytes as a_2.jpg. A refused placeNew
// leaves the object usable, so the caller can go on to another name.
TEST(PendingFile, PlaceNewNeverReplacesAndReplaceDoes) {
    TempFolder dir;
    WriteFile(dir / "a.jpg", "first");
    std::filesystem::create_directory(dir.path() / "b.jpg");
    std::set<std::string> names{"a.jpg", "a_2.jpg", "b.jpg"};
#ifndef _WIN32
    std::filesystem::create_symlink(dir / "nowhere", dir / "c.jpg");
    names.insert("c.jpg");
#endif
    {
        // The temporary string behind the span ends with this declaration, so the constructor has
        // to have written the bytes before any name is tried.
        PendingFile file(dir / "a.jpg", Span("second"));
        EXPECT_FALSE(file.placeNew(dir / "a.jpg"));
        EXPECT_FALSE(file.placeNew(dir / "b.jpg"));
#ifndef _WIN32
        EXPECT_FALSE(file.placeNew(dir / "c.jpg"));  // a dangling link is a taken name too
#endif
        EXPECT_TRUE(file.placeNew(dir / "a_2.jpg"));
    }
    EXPECT_EQ("first", ReadFile(dir / "a.jpg"));
    EXPECT_EQ("second", ReadFile(dir / "a_2.jpg"));
    {
        PendingFile file(dir / "a.jpg", Span("third"), {.durable = true});
        // Unlike placeNew, this takes a name that is in use and puts the new file in the old one's
        // place.
        file.replace(dir / "a.jpg");
    }
    EXPECT_EQ("third", ReadFile(dir / "a.jpg"));
    {
        PendingFile unnamed(dir / "a.jpg", Span("gone"));  // never placed: removed
    }
    // The expected names hold neither an extra file from the unplaced object nor a temporary one
    // from the two placed.
    EXPECT_EQ(names, Tree(dir.path()));
    // Nothing is placed here, so the exception has to come from the constructor, where the file is
    // first written.
    EXPECT_THAT([&] { PendingFile(dir / "missing/a.jpg", Span("x")); },
                ThrowsMessage<std::runtime_error>(HasSubstr(
                    "cannot write " + (dir / "missing/a.jpg") + ": No such file or directory")));
}

// The way where the file system cannot rename without replacing.
TEST(PendingFile, LinkThenRemoveNeverReplacesEither) {
    // A hard link cannot be made over an existing name, which gives the refusal without a separate
    // check that another writer could slip past. The old name is removed only after the link is
    // made, so the file has a name at every moment. After the refusal "from" must still be there,
    // as the second call uses it.
    TempFolder dir;
    WriteFile(dir / "taken", "old");
    WriteFile(dir / "from", "new");
    EXPECT_EQ(std::errc::file_exists, detail::LinkThenRemove(dir / "from", dir / "taken"));
    EXPECT_EQ("old", ReadFile(dir / "taken"));
    EXPECT_FALSE(detail::LinkThenRemove(dir / "from", dir / "free"));
    EXPECT_EQ("new", ReadFile(dir / "free"));
    EXPECT_EQ((std::set<std::string>{"taken", "free"}), Tree(dir.path()));
}

#ifndef _WIN32
// Two writers racing for one name: each file gets a name of its own, none is lost.
TEST(PendingFile, RacingWritersNeverOverwriteEachOther) {
    TempFolder dir;
    constexpr int kWriters = 4;
    constexpr int kFiles = 50;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child leaves by _exit, so it runs neither the destructor of its copy of dir, which
        // the parent still uses, nor the rest of the test program.
        if (child == 0) {
            for (int f = 0; f < kFiles; ++f) {
                // The bytes name writer and file, such as "2:17", so no two files have the same
                // contents.
                const std::string bytes = std::to_string(w) + ":" + std::to_string(f);
                PendingFile file(dir / "x.jpg", Span(bytes));
                // Every file starts again at x_1.jpg and counts up until a name is free, so the
                // writers keep meeting at the same names. A false result means only that the name
                // is taken, and the same pending file is tried again.
                for (int n = 1; !file.placeNew(dir / ("x_" + std::to_string(n) + ".jpg")); ++n) {
                }
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    // All writers have to be finished before the files are counted. The exit status is checked
    // too, as a child that died early would otherwise look like lost files.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(child, ::waitpid(child, &status, 0));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<std::string> contents;
    for (const std::string& name : Tree(dir.path())) {
        contents.insert(ReadFile(dir / name));
    }
    // 4 writers with 50 files each make 200. Fewer distinct contents would mean that a file was
    // overwritten or lost; more names than 200 would mean leftover temporary files.
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kFiles), contents.size());
    EXPECT_EQ(static_cast<std::size_t>(kWriters * kFiles), Tree(dir.path()).size());
}
#endif

TEST(RemoveStaleTemporaryFiles, RemovesOnlyOldFilesOfItsOwnPattern) {
    TempFolder dir;
    // Five minutes is well beyond the limit of 60 seconds passed below, so a slow test run does
    // not change which files count as old.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
    struct Case {
        const char* name;
        bool old;
        bool removed;
    };
    // A name matches if it is a dot, a name, a dot, digits and ".tmp". The old files that stay
    // each miss one part: no leading dot or no ending, letters among the digits in 12ab, no digits
    // at all, or nothing between the first two dots.
    const Case cases[] = {
        {".I_16_50_40__00007.jpg.1234567890.tmp", true, true},
        {".datas.ini.42.tmp", true, true},
        {".I_16_50_40__00008.jpg.99.tmp", false, false},  // another writer's, at work
        {"I_16_50_40__00007.jpg", true, false},
        {".I_16.jpg.12ab.tmp", true, false},
        {".I_16.jpg..tmp", true, false},
        {"..1.tmp", true, false},
        {"notes.tmp", true, false},
    };
    for (const Case& c : cases) {
        WriteFile(dir / c.name, "x");
        if (c.old) {
            std::filesystem::last_write_time(dir.path() / c.name, old);
        }
    }
    // The name fits the pattern, but a folder must stay whatever its age.
    std::filesystem::create_directory(dir.path() / ".folder.1.tmp");
#ifndef _WIN32  // the C runtime there cannot set a folder's time
    std::filesystem::last_write_time(dir.path() / ".folder.1.tmp", old);
#endif

    // Only the first two cases are both old and of the pattern, hence 2.
    EXPECT_EQ(2, RemoveStaleTemporaryFiles(dir.path().string(), std::chrono::seconds(60)));
    for (const Case& c : cases) {
        EXPECT_EQ(!c.removed, std::filesystem::exists(dir.path() / c.name)) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ".folder.1.tmp"));
    // A folder that does not exist has nothing to remove: the count is 0 and nothing is thrown.
    EXPECT_EQ(0, RemoveStaleTemporaryFiles(dir / "missing", std::chrono::seconds(60)));
}

// True means that this call made the folder, so a caller can take the name as its own. A name in
// use gives false, whether by a folder or a file; a path that cannot hold a folder throws, since
// trying another name there would not help.
TEST(MakeNewFolder, MakesOnlyWhatNothingHasTheNameOf) {
    TempFolder dir;
    WriteFile(dir / "plain", "x");
    EXPECT_TRUE(MakeNewFolder(dir / "D0001"));
    EXPECT_FALSE(MakeNewFolder(dir / "D0001"));
    EXPECT_FALSE(MakeNewFolder(dir / "plain"));
    EXPECT_THAT([&] { MakeNewFolder(dir / "plain/D0001"); },
                ThrowsMessage<std::runtime_error>(HasSubstr(
                    "cannot write " + (dir / "plain/D0001") + ": " + std::string(kBelowAFile))));
}

// Names starting with a dot are listed like others; only "." and ".." are left out. The names are
// compared as a set because their order is not fixed.
TEST(FolderNames, ListsEveryNameButTheDots) {
    TempFolder dir;
    WriteFile(dir / "a", "x");
    WriteFile(dir / ".hidden", "x");
    std::filesystem::create_directory(dir.path() / "D0001");
    const auto names = FolderNames(dir.dest());
    EXPECT_EQ((std::set<std::string>{"a", ".hidden", "D0001"}),
              std::set<std::string>(names.begin(), names.end()));
    // A missing folder reads as one without entries, while a plain file in its place is an error.
    EXPECT_TRUE(FolderNames(dir / "missing").empty());
    EXPECT_THAT([&] { FolderNames(dir / "a"); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot read " + (dir / "a") + ": Not a directory")));
}

#ifndef _WIN32
// The link is described as itself unless Links::Follow is passed. A missing name is a kind of its
// own and not an exception, and a device such as /dev/null is Other.
TEST(FactsOf, TellsWhatHasTheNameWithoutFollowingLinks) {
    TempFolder dir;
    WriteFile(dir / "key", "12345");
    ASSERT_EQ(0, ::chmod((dir / "key").c_str(), 0640));
    std::filesystem::create_symlink(dir / "key", dir / "link");
    const EntryFacts file = FactsOf(dir / "key");
    EXPECT_EQ(EntryKind::File, file.kind);
    EXPECT_EQ(5u, file.size);
    EXPECT_EQ(0640u, file.permissions);
    EXPECT_EQ(CurrentUser(), file.owner);
    EXPECT_EQ(EntryKind::Link, FactsOf(dir / "link").kind);
    EXPECT_EQ(EntryKind::File, FactsOf(dir / "link", Links::Follow).kind);
    EXPECT_EQ(EntryKind::Folder, FactsOf(dir.dest()).kind);
    EXPECT_EQ(EntryKind::Missing, FactsOf(dir / "missing").kind);
    EXPECT_EQ(EntryKind::Other, FactsOf("/dev/null").kind);
    SetPermissions(dir / "key", 0600);
    EXPECT_EQ(0600u, FactsOf(dir / "key").permissions);
    EXPECT_THAT([&] { SetPermissions(dir / "missing", 0600); },
                ThrowsMessage<std::runtime_error>(HasSubstr("cannot change " + (dir / "missing"))));
}

#endif

// A second holder is refused while the first one lives, in this process too.
TEST(TryLockFile, ASecondHolderIsRefusedWhileTheFirstLives) {
    TempFolder dir;
    const std::string path = dir / "vardeno.lock";
    {
        const auto lock = TryLockFile(path);
        ASSERT_TRUE(lock.has_value());
        // The refusal has to work between two holders in one process. A record lock of fcntl would
        // not do that, because it belongs to the process and not to the open file.
        EXPECT_FALSE(TryLockFile(path).has_value());
        // The holder is read as the bare process number, without a line end, and can be read while
        // the lock is held.
        EXPECT_EQ(std::to_string(detail::ProcessId()), LockHolder(path));
    }
    EXPECT_TRUE(TryLockFile(path).has_value());
}

#ifndef _WIN32
// The lock is the kernel's: a second holder is refused until the first one's process
// ends, however it ends.
TEST(TryLockFile, OneHolderAtATimeReleasedWhenTheProcessEnds) {
    TempFolder dir;
    const std::string path = dir / "vardeno.lock";
    // The pipe tells the parent when the child has tried for the lock. Without it the parent could
    // come first, take the lock itself and fail the test by chance.
    int ready[2];
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The lock object stays in scope while the child waits, so only the end of the process can
        // release it. The byte sent is 1 if the lock was taken and 0 if it was refused.
        const auto lock = TryLockFile(path);
        const char byte = lock ? '1' : '0';
        static_cast<void>(::write(ready[1], &byte, 1));
        ::pause();  // killed by the test
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has reported, so the checks below run while it holds the lock.
    ASSERT_EQ(1, ::read(ready[0], &byte, 1));
    EXPECT_EQ('1', byte);
    EXPECT_FALSE(TryLockFile(path).has_value());
    EXPECT_EQ(std::to_string(child), LockHolder(path));

    ::kill(child, SIGKILL);
    // kill only sends the signal; the child is surely gone, and its lock with it, once waitpid has
    // returned.
    ASSERT_EQ(child, ::waitpid(child, nullptr, 0));
    ::close(ready[0]);
    ::close(ready[1]);
    {
        auto lock = TryLockFile(path);
        ASSERT_TRUE(lock.has_value());
        // The dead child's number must have been replaced by that of the new holder.
        EXPECT_EQ(std::to_string(::getpid()), LockHolder(path));
    }
    EXPECT_TRUE(TryLockFile(path).has_value());  // released by the first object's end
    EXPECT_THAT([&] { TryLockFile(dir / "missing/vardeno.lock"); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("cannot lock " + (dir / "missing/vardeno.lock") + ": No such file")));
    // With no lock file there is no holder to name, and the answer is an empty string, where
    // TryLockFile throws for the same path.
    EXPECT_EQ("", LockHolder(dir / "missing/vardeno.lock"));
}

// A lock file removed, or replaced by a new file, while its holder lives lets no second
// holder in: the holder keeps the folder too.
TEST(TryLockFile, ReplacingTheLockFileLetsNoSecondHolderIn) {
    TempFolder dir;
    const std::string path = dir / "vardeno.lock";
    const auto lock = TryLockFile(path);
    ASSERT_TRUE(lock.has_value());
    // The first round only removes the file and the second puts a new one in its place. A lock on
    // the old file does not cover the new one, as they are different files under one name.
    // Removing a path that is not there is no error, so it does not matter whether the refused
    // attempt of the first round left a file.
    for (const bool writeNew : {false, true}) {
        SCOPED_TRACE(writeNew ? "replaced" : "removed");
        std::filesystem::remove(path);
        if (writeNew) {
            // The stream is a temporary, closed at the end of the statement, so the new file is
            // complete before the lock is tried.
            std::ofstream(path) << "1\n";
        }
        EXPECT_FALSE(TryLockFile(path).has_value());
    }
}
#endif

}  // namespace
}  // namespace vardeno::util
