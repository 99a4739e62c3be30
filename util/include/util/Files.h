#pragma once
// Reading files, replacing them whole, making, listing and clearing folders: the one
// module that calls the operating system's file functions (through src/FileCalls.h,
// with a POSIX and a Windows body). Paths are UTF-8 text. Failures throw FileError, a
// std::runtime_error in the form "cannot <verb> <path>: <reason>", the reason being
// the system's own text.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vardeno::util {

namespace detail {
struct FolderHandle;  // the platform's open folder, in src/FileCalls.h
struct FolderCloser {
    void operator()(FolderHandle* folder) const noexcept;
};
}  // namespace detail

// What every failure here throws: the message above, with the system's reason kept
// as a code so a caller can tell a full disk from the other failures.
class FileError : public std::runtime_error {
  public:
    FileError(const std::string& message, std::error_code code)
        : std::runtime_error(message), code_(code) {}
    std::error_code code() const { return code_; }

  private:
    std::error_code code_;
};

// True for the reasons a write fails for lack of room: the device is full or the
// user's quota is used up.
bool IsOutOfSpace(std::error_code error);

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
    PendingFile(PendingFile&& other) noexcept;
    PendingFile& operator=(PendingFile&& other) noexcept;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile();

    // Flushes the file to the disk, so a power cut after its rename leaves it whole;
    // another thread may do it later, so the writer never waits on the disk. Throws
    // "cannot write <path>: <reason>" (a full disk may show only here) and removes it.
    void flush();

    // Gives the file the name `path` (in the same folder), replacing a file of that name.
    // Throws "cannot write <path>: <reason>".
    void replace(const std::string& path);
    // Gives the file the name `path` (in the same folder) unless something already has
    // it: false then, and the file is still pending. Throws "cannot write <path>: <reason>".
    bool placeNew(const std::string& path);

  private:
    void placed(const std::string& path);

    std::string path_;  // the name it was written for, for the messages
    std::string temporary_;
    bool durable_ = false;
};

// Flushes a folder's entries to the disk, so a rename or a new entry in it survives a
// power cut. Nothing where the system keeps no such flush; a failure changes nothing
// that is on the disk already, so it is not reported.
void FlushFolder(const std::string& folder);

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

// Whether a regular file has that name, links followed; false too when it cannot be
// looked at.
bool IsRegularFile(const std::string& path);

// Renames `from` to `to`, replacing a file of that name. False when nothing is called
// `from`. Throws "cannot move <from>: <reason>".
bool MoveIfAny(const std::string& from, const std::string& to);

// Removes a file (a link itself, never what it names). Empty when it is gone, also
// when it was gone before.
[[nodiscard]] std::error_code RemoveFile(const std::string& path);

// Whether this process may write the file at `path` (links followed) as its permission
// bits say, the superuser held to them too: false for a read-only file.
bool MayWrite(const std::string& path);

// The user id this process acts as, the owner of what it creates.
std::uint32_t CurrentUser();

// Sets a file's permission bits. Throws "cannot change <path>: <reason>".
void SetPermissions(const std::string& path, std::uint32_t permissions);

// A lock on a file, held until the object goes or the process ends (the kernel
// releases it then, after a crash too). Where the system allows it the file's folder
// is locked too: a lock file removed and made anew does not let a second holder in.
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
    int folderFd_ = -1;
};

// Creates `path` when missing and locks it, writing this process's id into it; nothing
// when another process holds the lock, on the file or on its folder. The file locked
// is the one the path names (same device and inode), not one it named before.
// Throws "cannot lock <path>: <reason>".
std::optional<FileLock> TryLockFile(const std::string& path);

// The process id written in a lock file; empty when there is none.
std::string LockHolder(const std::string& path);

// A folder's entry, seen without following a link: a link is listed as Other.
struct FolderEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
};

struct FileSpace {
    std::uint64_t size = 0;       // bytes in the file
    std::uint64_t allocated = 0;  // bytes it takes on the disk, which its removal frees
};

// The file system that holds a folder.
struct DiskSpace {
    std::uint64_t free = 0;   // bytes an unprivileged user may still write
    std::uint64_t total = 0;  // the file system's size
    friend bool operator==(const DiskSpace&, const DiskSpace&) = default;
};

// A folder held open. Entries are read, measured and removed by their name in it,
// so a link put in place of a folder after it was opened never leads elsewhere.
class Folder {
  public:
    // std::nullopt when nothing has that name. Throws FileError "cannot open <path>:
    // <reason>"; with Links::Refuse a link as the folder's own name is refused too.
    static std::optional<Folder> OpenIfAny(const std::string& path, Links links);
    // A folder in this one, never through a link; std::nullopt when it is gone.
    std::optional<Folder> openIfAny(std::string_view name) const;

    // The next entry, "." and ".." left out; std::nullopt after the last one.
    // Throws FileError "cannot list <path>: <reason>".
    std::optional<FolderEntry> next();
    // The sizes of the regular file of that name (a link is no regular file); std::nullopt
    // when there is none.
    std::optional<FileSpace> fileSpace(std::string_view name) const;
    // Removes a file (a link itself, never what it names) or an empty folder. Empty when
    // it is gone, also when it was gone before.
    [[nodiscard]] std::error_code removeFile(std::string_view name) const;
    [[nodiscard]] std::error_code removeFolder(std::string_view name) const;
    // The file system this open folder is on, asked through the folder itself, so a link put
    // in place of its path since it was opened changes nothing. Throws FileError "cannot read
    // the free space of <path>: <reason>".
    DiskSpace diskSpace() const;

    // The folder's path, ending with the separator.
    const std::string& path() const { return path_; }

  private:
    Folder(std::unique_ptr<detail::FolderHandle, detail::FolderCloser> handle, std::string path);

    std::unique_ptr<detail::FolderHandle, detail::FolderCloser> handle_;
    std::string path_;
};

// Writes `bytes` at the end of the regular file `path` (created when missing; a link as its
// own name is refused), in one write, so lines of several writers do not mix. Throws
// "cannot write <path>: <reason>".
void AppendToFile(const std::string& path, std::span<const std::byte> bytes);

// The text of the symbolic link `path` (not followed further). Throws FileError "cannot
// read <path>: <reason>", also when it is no link.
std::string LinkText(const std::string& path);

// Bytes an unprivileged user may still write on the file system that holds `folder`.
// Throws FileError "cannot read the free space of <folder>: <reason>".
std::uint64_t FreeSpace(const std::string& folder);

// Which file an open descriptor is, as systemd names a stream in JOURNAL_STREAM.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
// std::nullopt when the descriptor cannot be asked, or where the system has no such
// identity (Windows).
std::optional<FileIdentity> IdentityOf(int fd);

struct VolumeSpace {
    std::uint64_t available = 0;  // what an unprivileged user may still write
    std::uint64_t capacity = 0;
};
// The space of the file system that holds `path`, asked of the nearest folder on
// the way up that is there (a destination is made at its first save); std::nullopt
// when none answers.
std::optional<VolumeSpace> SpaceOfNearestFolder(const std::string& path);

}  // namespace vardeno::util
