/*
 * Carries out file, folder and lock operations through POSIX system calls and turns errno into
 * std::error_code. Calls that return a descriptor or a FolderPtr hand ownership to the caller, who
 * must close it; the others close what they open themselves. Output arguments such as `error` are
 * written only on the paths that have something to report, so a caller clears `error` before the
 * call. Walking a folder goes OpenFolder, NextEntry, then EntryStatus or RemoveEntry relative to
 * the open folder. The open() calls set O_CLOEXEC, so a program started later inherits no
 * descriptor or lock.
 */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "FileCalls.h"

namespace vardeno::util::detail {
namespace {

// Must run straight after the failed call, before anything else can change errno. A zero errno
// becomes EIO, because an error_code of value 0 would read as success.
std::error_code LastError() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

struct FolderHandle {
    DIR* stream;
};

void FolderCloser::operator()(FolderHandle* folder) const noexcept {
    // Owning the handle here frees it after closedir, which also closes the descriptor under the
    // stream.
    const std::unique_ptr<FolderHandle> owned(folder);
    ::closedir(owned->stream);
}

FolderPtr OpenFolder(const FolderHandle* parent, const std::string& name, bool followLinks,
                     std::error_code& error) {
    // With a parent, the name is looked up in the folder already open, so renaming a folder higher
    // up in the path does not change which entry is meant.
    const int at = parent != nullptr ? ::dirfd(parent->stream) : AT_FDCWD;
    // O_DIRECTORY makes anything but a folder fail at the open. O_NOFOLLOW concerns the last part
    // of the name only; links earlier in a path are still followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::openat(at, name.c_str(), flags);
    if (fd < 0) {
        error = LastError();
        return nullptr;
    }
    DIR* stream = ::fdopendir(fd);
    // fdopendir takes over the descriptor only when it succeeds, so on failure it is closed here,
    // after the error is saved because close may change errno.
    if (stream == nullptr) {
        error = LastError();
        ::close(fd);
        return nullptr;
    }
    // Releasing from the plain unique_ptr hands the handle to a FolderPtr, whose deleter closes
    // the stream as well as freeing the memory.
    return FolderPtr(std::make_unique<FolderHandle>(FolderHandle{stream}).release());
}

bool NextEntry(FolderHandle& folder, std::string& name, std::optional<EntryKind>& kind,
               std::error_code& error) {
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno that was zero
        // beforehand tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.stream);
        if (entry == nullptr) {
            if (errno != 0) {
                error = LastError();
            }
            return false;
        }
        const std::string_view entryName(entry->d_name);
        if (entryName == "." || entryName == "..") {
            continue;
        }
        name.assign(entryName);
        switch (entry->d_type) {
            case DT_REG:
                kind = EntryKind::File;
                break;
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            // Some file systems do not fill in the type; EntryStatus can then find it out. A
            // symbolic link has a type of its own and falls to Other.
            case DT_UNKNOWN:
                kind = std::nullopt;
                break;
            default:
                kind = EntryKind::Other;
                break;
        }
        return true;
    }
}

std::error_code EntryStatus(const FolderHandle& folder, const std::string& name, EntryKind& kind,
                            FileSpace& space) {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, which makes it Other, so a link to a folder is
    // not taken for a folder.
    if (::fstatat(::dirfd(folder.stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    kind = S_ISREG(info.st_mode)   ? EntryKind::File
           : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                   : EntryKind::Other;
    // Length and disk use can differ either way: a sparse file 1048576 bytes long with 8 blocks
    // has 4096 allocated.
    space.size = static_cast<std::uint64_t>(info.st_size);
    // st_blocks counts 512-byte units whatever the file system's block size.
    space.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512u;
    return {};
}

std::error_code RemoveEntry(const FolderHandle& folder, const std::string& name, bool isFolder) {
    // With AT_REMOVEDIR this works like rmdir and fails on a folder that still has entries, so the
    // contents must go first. Without it, a folder is refused.
    if (::unlinkat(::dirfd(folder.stream), name.c_str(), isFolder ? AT_REMOVEDIR : 0) != 0) {
        return LastError();
    }
    return {};
}

std::error_code FreeBytes(const std::string& folder, std::uint64_t& bytes) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) {
        return LastError();
    }
    // f_bavail leaves out blocks reserved for the superuser, and f_frsize is the unit it is
    // counted in: 1000 blocks of 4096 give 4096000 bytes. Widening before multiplying keeps large
    // disks from overflowing.
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return {};
}

std::error_code FolderDiskSpace(const FolderHandle& folder, DiskSpace& space) {
    struct statvfs info {};
    if (::fstatvfs(::dirfd(folder.stream), &info) != 0) {
        return LastError();
    }
    const auto unit = static_cast<std::uint64_t>(info.f_frsize);
    space.free = static_cast<std::uint64_t>(info.f_bavail) * unit;
    // The total includes the reserved blocks that `free` leaves out, so total minus free can be
    // more than the files really use.
    space.total = static_cast<std::uint64_t>(info.f_blocks) * unit;
    return {};
}

std::error_code IdentityOf(int fd, FileIdentity& identity) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    // An inode number is unique only within its device, so both are needed. It can be given to a
    // new file once the old one is gone.
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
    return {};
}

// A used-up quota (EDQUOT) counts as a full disk. The category is checked first, since the same
// number means something else in another category.
bool IsOutOfSpace(std::error_code error) {
    return error.category() == std::generic_category() &&
           (error.value() == ENOSPC || error.value() == EDQUOT);
}

int OpenToRead(const std::string& path, bool followLinks, std::error_code& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        error = LastError();
    }
    return fd;
}

int CreateNew(const std::string& path, Mode mode, std::error_code& error) {
    // O_EXCL makes the check and the creation one step, so two processes cannot both create the
    // name. The umask still trims the mode: 0666 under umask 022 gives 0644.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        error = LastError();
    }
    return fd;
}

int OpenToAppend(const std::string& path, Mode mode, std::error_code& error) {
    // O_APPEND moves to the current end at each write, even when another process has made the file
    // longer meanwhile. The mode matters only when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
        error = LastError();
    }
    return fd;
}

void Close(int fd) {
    ::close(fd);
}

std::error_code CloseChecked(int fd) {
    return ::close(fd) == 0 ? std::error_code() : LastError();
}

std::error_code RegularFileSize(int fd, std::uint64_t& size) {
    struct stat info {};
    // Asking the descriptor, not the path, describes the very file that is open, even if its name
    // has been replaced since.
    if (::fstat(fd, &info) != 0) {
        return LastError();
    }
    if (!S_ISREG(info.st_mode)) {
        return std::make_error_code(std::errc::no_such_device);
    }
    size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

std::error_code ReadFully(int fd, std::span<std::byte> buffer, std::size_t& done) {
    done = 0;
    // One read may deliver less than asked: a 10-byte buffer can fill as 4 and then 6. At the end
    // of the file `done` stays below the buffer size without an error, so callers compare the two.
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
        // A signal came before any byte was transferred; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return LastError();
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code WriteFully(int fd, std::span<const std::byte> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing is reported as an I/O error, since repeating it could loop
        // forever.
        if (n <= 0) {
            return n < 0 ? LastError() : std::make_error_code(std::errc::io_error);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code SyncFile(int fd) {
    return ::fsync(fd) == 0 ? std::error_code() : LastError();
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

std::error_code SyncPath(const std::string& path) {
    // fsync flushes the file's data however it was opened: reading is enough.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return LastError();
    }
    std::error_code error = SyncFile(fd);
    // Closed even when the flush failed, so the descriptor does not leak; the flush error, being
    // the earlier one, wins.
    const std::error_code closeError = CloseChecked(fd);
    return error ? error : closeError;
}

std::optional<Mode> PermissionsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644
    // becomes 0644.
    return static_cast<Mode>(info.st_mode & 07777);
}

std::error_code SetPermissions(int fd, Mode mode) {
    // Unlike the mode given at creation, this one is not trimmed by the umask.
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? std::error_code() : LastError();
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
    // rename replaces `to` in one step, so a reader finds either the old file or the new one. Both
    // names must be on the same file system.
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

std::error_code RenameNoReplace(const std::string& from, const std::string& to) {
#ifdef RENAME_NOREPLACE  // Linux
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    const std::error_code error = LastError();
    // EINVAL: this file system has no such rename; ENOSYS: nor has the kernel.
    if (error != std::errc::invalid_argument && error != std::errc::function_not_supported) {
        return error;
    }
#endif
    // Reached when the flag is not defined, or when the system or file system does not support it.
    // A taken name has already been returned above as file_exists.
    return LinkThenRemove(from, to);
}

std::error_code LinkThenRemove(const std::string& from, const std::string& to) {
    // link checks and takes the name `to` in one step, failing with EEXIST when anything has it.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return LastError();
    }
    // Both names lead to the whole file now; only the temporary one goes.
    ::unlink(from.c_str());
    return {};
}

void Remove(const std::string& path) {
    ::unlink(path.c_str());
}

std::error_code RemoveChecked(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? std::error_code() : LastError();
}

std::error_code MakeFolder(const std::string& folder, Mode mode) {
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) {
        return {};
    }
    const std::error_code error = LastError();
    if (error != std::errc::file_exists) {
        return error;
    }
    struct stat info {};
    // stat follows links, so a link to a folder is accepted. An existing folder keeps its
    // permissions; `mode` applies only to a new one.
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return {};
    }
    return std::make_error_code(std::errc::not_a_directory);
}

std::error_code MakeNewFolder(const std::string& folder, Mode mode) {
    return ::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0 ? std::error_code()
                                                                   : LastError();
}

std::error_code ListNames(const std::string& folder, std::vector<std::string>& names) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), &::closedir);
    if (!dir) {
        return LastError();
    }
    // Cleared only once the folder is open, so a failed open leaves the caller's list alone. A
    // failure while reading leaves the names found so far.
    names.clear();
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
        // Adding a name may allocate and change errno, so it is reset before the next readdir for
        // the check after the loop.
        errno = 0;
    }
    return errno == 0 ? std::error_code() : LastError();
}

std::error_code FactsOf(const std::string& path, bool followLinks, EntryFacts& facts,
                        std::int64_t& modified) {
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0) {
        // With `followLinks` a dangling link ends here too and counts as missing. Other failures,
        // such as a folder that may not be searched, stay errors.
        if (errno == ENOENT) {
            facts = {};
            modified = 0;
            return {};
        }
        return LastError();
    }
    facts.kind = S_ISREG(info.st_mode)   ? EntryKind::File
                 : S_ISDIR(info.st_mode) ? EntryKind::Folder
                 : S_ISLNK(info.st_mode) ? EntryKind::Link
                                         : EntryKind::Other;
    // For a link looked at itself, this is the length of its target text.
    facts.size = static_cast<std::uint64_t>(info.st_size);
    facts.owner = static_cast<std::uint32_t>(info.st_uid);
    facts.permissions = static_cast<std::uint32_t>(info.st_mode & 07777);
    modified = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    return {};
}

std::error_code ReadLink(const std::string& path, std::string& target) {
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) {
            return LastError();
        }
        // readlink cuts a long target without saying so, and a full buffer may mean just that. A
        // 256-byte target fills the first buffer and is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            target = std::move(buffer);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

// A file with mode 0444 is refused even to the superuser, since 0444 & 0222 is 0.
bool MayWrite(const std::string& path) {
    struct stat info {};
    // The superuser passes access(); the bits say what the file's owner meant.
    return ::stat(path.c_str(), &info) == 0 && (info.st_mode & 0222) != 0 &&
           ::access(path.c_str(), W_OK) == 0;
}

std::uint32_t EffectiveUser() {
    return static_cast<std::uint32_t>(::geteuid());
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

std::error_code SetPermissions(const std::string& path, Mode mode) {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0 ? std::error_code() : LastError();
}

int OpenLockFile(const std::string& path, std::error_code& error) {
    // There is no O_TRUNC, because opening comes before locking and must not wipe what the current
    // holder wrote; Truncate empties the file as a separate step.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                          static_cast<mode_t>(kNewFileMode));
    if (fd < 0) {
        error = LastError();
    }
    return fd;
}

std::error_code LockExclusive(int fd) {
    // LOCK_NB returns at once instead of waiting. The lock belongs to the open file, so it lasts
    // until the descriptor is closed, which the system also does when the process ends.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::make_error_code(std::errc::resource_unavailable_try_again);
        }
        if (errno != EINTR) {
            return LastError();
        }
    }
    return {};
}

std::error_code Truncate(int fd) {
    return ::ftruncate(fd, 0) == 0 ? std::error_code() : LastError();
}

int LockFolderOf(const std::string& path, std::error_code& error) {
    const std::size_t slash = path.find_last_of('/');
    // The slash is kept so that a file in the root works: "/a.lock" gives "/", "run/a.lock" gives
    // "run/", and "a.lock" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;  // the lock file's own open says why, if it fails too
    }
    const std::error_code locked = LockExclusive(fd);
    if (!locked) {
        // The descriptor carries the lock, so the caller keeps it open for as long as the lock is
        // needed.
        return fd;
    }
    ::close(fd);
    // Only a lock held elsewhere is passed on; other failures mean the folder cannot be locked and
    // return -1 with `error` untouched.
    if (locked == std::errc::resource_unavailable_try_again) {
        error = locked;
    }
    return -1;
}

bool SameFile(int fd, const std::string& path) {
    struct stat opened {};
    struct stat named {};
    // Tells whether the name was removed or replaced after `fd` was opened. lstat does not follow
    // links, so a link put in its place counts as a different file, and a missing name gives
    // false.
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace vardeno::util::detail
