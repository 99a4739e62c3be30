#pragma once
// Reading files, replacing them whole, making folders: the one module that calls
// the operating system's file functions (through src/FileCalls.h, whose POSIX body
// a Windows one can join). Failures throw std::runtime_error in the form
// "cannot <verb> <path>: <reason>", the reason being the system's own text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vardeno::util {

// The local path separator; folders given to the recorder end with it.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// `folder` ending with the separator; the empty folder is the working folder.
std::string WithSeparator(std::string folder);

// A regular file open for reading, closed when it goes.
// Whether a symbolic link as the file's own name is followed or refused.
enum class Links { Follow, Refuse };

class InputFile {
  public:
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // Fills `buffer` from the file, and less only at its end; 0 once the end is
    // reached. Throws "cannot read <path>: <reason>".
    std::size_t read(std::span<std::byte> buffer);
    // The file's size when it was opened.
    std::uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }

  private:
    friend std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links);
    InputFile(int fd, std::string path, std::uint64_t size);

    int fd_;
    std::string path_;
    std::uint64_t size_;
};

// Opens a regular file. Throws "cannot open <path>: <reason>" or, for a folder or
// a device, "cannot read <path>: not a regular file".
InputFile OpenForReading(const std::string& path, Links links = Links::Follow);
// The same, with std::nullopt when there is no file by that name.
std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links = Links::Follow);

// The file's bytes. Throws as OpenForReading and InputFile::read do.
std::string ReadWholeFile(const std::string& path);
// The same, with std::nullopt when there is no file by that name.
std::optional<std::string> ReadWholeFileIfAny(const std::string& path);

struct ReplaceOptions {
    // Flushes the file and the rename to the disk before returning, so a power cut
    // keeps the new file too; costs two fsync calls.
    bool durable = false;
    // A replaced file keeps its permission bits instead of a new file's.
    bool keepPermissions = false;
    // A symbolic link named `path` stays a link: the file it leads to is replaced.
    bool throughLinks = false;
    // A file nobody may write is left as it is: "cannot write <path>: the file is
    // read-only". Judged by its permission bits, which bind the superuser too.
    bool keepReadOnly = false;
};

// Writes `bytes` to a hidden temporary file in the file's folder and renames it
// over `path`, so no reader, no crash and no full disk ever leaves half a file
// under that name. Throws "cannot write <path>: <reason>"; the old file is then
// as it was and the temporary file is gone.
void ReplaceFile(const std::string& path, std::span<const std::byte> bytes,
                 ReplaceOptions options = {});

// A whole file under a hidden temporary name beside `path`, waiting for its name;
// the temporary file is removed when it goes unnamed.
class PendingFile {
  public:
    // Writes and closes the temporary file, flushed and with the permissions of the
    // file at `path` as the options say. Throws "cannot write <path>: <reason>".
    PendingFile(const std::string& path, std::span<const std::byte> bytes,
                ReplaceOptions options = {});
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Gives the file the name `path` (in the same folder), replacing a file of that name.
    // Throws "cannot write <path>: <reason>".
    void replace(const std::string& path);
    // Gives the file the name `path` (in the same folder) unless something already has
    // it: false then, and the file is still pending. Throws "cannot write <path>: <reason>".
    bool placeNew(const std::string& path);

  private:
    void placed(const std::string& path);

    std::string temporary_;
    bool durable_ = false;
};

// Removes this module's own temporary files (see ReplaceFile) from `folder` whose
// last change is `age` ago or longer: what a kill between write and rename left.
// Newer ones may be another writer's, at work. Returns how many went; what cannot
// be listed or removed stays, for the next look.
int RemoveStaleTemporaryFiles(const std::string& folder, std::chrono::seconds age);

// Creates `path` readable and writable by its owner alone, writes `bytes` and
// flushes them to the disk. False when something by that name (a link too) is
// already there. Throws "cannot write <path>: <reason>" and removes the file.
bool CreatePrivateFile(const std::string& path, std::span<const std::byte> bytes);

// Who may enter a folder made here: as the user's umask says, or the owner alone.
enum class FolderAccess { Shared, Private };

// Creates `folder` and its missing parents; folders already there keep their
// permissions. Returns the reason the first folder that could not be made failed
// (not a directory when a file stands in its place); empty when `folder` is there.
[[nodiscard]] std::error_code MakeFolders(std::string_view folder,
                                          FolderAccess access = FolderAccess::Shared);

// Makes the one folder `folder` (its parent is there) as the umask says; false when
// something already has that name, so that two writers never take the same folder.
// Throws "cannot write <folder>: <reason>".
bool MakeNewFolder(const std::string& folder);

// The names in `folder`, "." and ".." left out, in no particular order; none when
// there is no such folder. Throws "cannot read <folder>: <reason>".
std::vector<std::string> FolderNames(const std::string& folder);

// What has a name in a folder, the name itself looked at (a link is not followed).
enum class EntryKind { Missing, File, Folder, Link, Other };

struct EntryFacts {
    EntryKind kind = EntryKind::Missing;
    std::uint64_t size = 0;
    std::uint32_t owner = 0;        // the owner's user id
    std::uint32_t permissions = 0;  // the permission bits (07777)
};

// Throws "cannot read <path>: <reason>" for anything but a missing name. With
// Links::Follow a link's target is looked at (a dangling link is Missing).
EntryFacts FactsOf(const std::string& path, Links links = Links::Refuse);

// Whether this process may write the file at `path` (links followed) as its permission
// bits say, the superuser held to them too: false for a read-only file.
bool MayWrite(const std::string& path);

// The user id this process acts as, the owner of what it creates.
std::uint32_t CurrentUser();

// Sets a file's permission bits. Throws "cannot change <path>: <reason>".
void SetPermissions(const std::string& path, std::uint32_t permissions);

// A lock on a file, held until the object goes or the process ends (the kernel
// releases it then, after a crash too).
class FileLock {
  public:
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

  private:
    friend std::optional<FileLock> TryLockFile(const std::string& path);
    explicit FileLock(int fd) : fd_(fd) {}

    int fd_;
};

// Creates `path` when missing and locks it, writing this process's id into it; nothing
// when another process holds the lock. Throws "cannot lock <path>: <reason>".
std::optional<FileLock> TryLockFile(const std::string& path);

// The process id written in a lock file; empty when there is none.
std::string LockHolder(const std::string& path);

}  // namespace vardeno::util
