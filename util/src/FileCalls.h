#pragma once
// The operating system's file calls, one small function each, for Files.cpp. This
// header is the same everywhere; FileCallsPosix.cpp is the body for POSIX systems,
// FileCallsWindows.cpp the one for Windows. Each call reports its failure as the
// system's error code and throws nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "util/Files.h"

namespace vardeno::util::detail {

using Mode = unsigned;
inline constexpr Mode kNewFileMode = 0666;  // the umask decides, as for any new file
inline constexpr Mode kPrivateFileMode = 0600;
inline constexpr Mode kSharedFolderMode = 0777;
inline constexpr Mode kPrivateFolderMode = 0700;

// A descriptor, or -1 with `error` set.
int OpenToRead(const std::string& path, bool followLinks, std::error_code& error);
// A new file that nothing, not even a dangling link, had the name of; else -1 with
// `error` set (std::errc::file_exists when the name was taken).
int CreateNew(const std::string& path, Mode mode, std::error_code& error);

// A regular file open for writing at its end, created when missing (no link followed as
// its own name); -1 with `error` set.
int OpenToAppend(const std::string& path, Mode mode, std::error_code& error);

void Close(int fd);
// Checked too: some file systems report a failed write only at the close.
std::error_code CloseChecked(int fd);

// std::errc::no_such_device for anything but a regular file.
std::error_code RegularFileSize(int fd, std::uint64_t& size);
// Reads until `buffer` is full or the file ends; `done` bytes were read.
std::error_code ReadFully(int fd, std::span<std::byte> buffer, std::size_t& done);
std::error_code WriteFully(int fd, std::span<const std::byte> bytes);

std::error_code SyncFile(int fd);
// Makes a rename in `folder` durable. Not reported: the new file is complete and
// in place either way.
void SyncFolder(const std::string& folder);
// Flushes the closed file at `path` (no link followed) to the disk.
std::error_code SyncPath(const std::string& path);

// The permission bits of the regular file at `path`, when there is one.
std::optional<Mode> PermissionsOf(const std::string& path);
std::error_code SetPermissions(int fd, Mode mode);

std::error_code RenameOver(const std::string& from, const std::string& to);
// std::errc::file_exists when `to` is taken; then nothing changed. Atomic where the
// system renames without replacing, else through LinkThenRemove.
std::error_code RenameNoReplace(const std::string& from, const std::string& to);
// The same for file systems whose rename cannot refuse to replace: a second name made
// (which fails when taken), then the first removed.
std::error_code LinkThenRemove(const std::string& from, const std::string& to);
void Remove(const std::string& path);
std::error_code RemoveChecked(const std::string& path);

// Empty when the folder was made or a folder is already there;
// std::errc::not_a_directory when something else has the name.
std::error_code MakeFolder(const std::string& folder, Mode mode);
// std::errc::file_exists when anything has the name already.
std::error_code MakeNewFolder(const std::string& folder, Mode mode);

// std::errc::no_such_file_or_directory when there is no such folder.
std::error_code ListNames(const std::string& folder, std::vector<std::string>& names);

// The name itself, or with `followLinks` what it leads to; `modified` in seconds since
// 1970. A missing name is no error: kind Missing.
std::error_code FactsOf(const std::string& path, bool followLinks, EntryFacts& facts,
                        std::int64_t& modified);
// The text of a symbolic link.
std::error_code ReadLink(const std::string& path, std::string& target);
// Whether the file's permissions and this process let it write the file.
bool MayWrite(const std::string& path);
std::uint32_t EffectiveUser();
std::int64_t ProcessId();
std::error_code SetPermissions(const std::string& path, Mode mode);

// A lock file opened for writing, created when missing; -1 with `error` set.
int OpenLockFile(const std::string& path, std::error_code& error);
// std::errc::resource_unavailable_try_again when another process holds the lock.
std::error_code LockExclusive(int fd);
std::error_code Truncate(int fd);
// Locks the folder holding `path` and returns its descriptor; `error` set to
// resource_unavailable_try_again when another process holds it. -1 without an error
// where folders cannot be locked (another system, a network file system): the file's
// own lock then stands alone.
int LockFolderOf(const std::string& path, std::error_code& error);
// Whether `path` names the open file `fd` (same device and inode).
bool SameFile(int fd, const std::string& path);

using FolderPtr = std::unique_ptr<FolderHandle, FolderCloser>;

// `name` in `parent`, or the path itself without a parent; `error` set when it is no
// folder (a link too, unless followLinks and no parent).
FolderPtr OpenFolder(const FolderHandle* parent, const std::string& name, bool followLinks,
                     std::error_code& error);
// False after the last entry or on a failure (`error` set). `kind` is std::nullopt
// when the listing does not tell it.
bool NextEntry(FolderHandle& folder, std::string& name, std::optional<EntryKind>& kind,
               std::error_code& error);
// The entry's kind and, for a regular file, its sizes; the entry itself, never what a
// link names.
std::error_code EntryStatus(const FolderHandle& folder, const std::string& name, EntryKind& kind,
                            FileSpace& space);
std::error_code RemoveEntry(const FolderHandle& folder, const std::string& name, bool isFolder);

std::error_code FreeBytes(const std::string& folder, std::uint64_t& bytes);
std::error_code FolderDiskSpace(const FolderHandle& folder, DiskSpace& space);
// std::errc::function_not_supported where the system has no device and inode numbers.
std::error_code IdentityOf(int fd, FileIdentity& identity);
bool IsOutOfSpace(std::error_code error);

}  // namespace vardeno::util::detail
