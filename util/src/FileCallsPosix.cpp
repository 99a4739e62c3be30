#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "FileCalls.h"

namespace vardeno::util::detail {
namespace {

std::error_code LastError() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

struct FolderHandle {
    DIR* stream;
};

void FolderCloser::operator()(FolderHandle* folder) const noexcept {
    const std::unique_ptr<FolderHandle> owned(folder);
    ::closedir(owned->stream);
}

FolderPtr OpenFolder(const FolderHandle* parent, const std::string& name, bool followLinks,
                     std::error_code& error) {
    const int at = parent != nullptr ? ::dirfd(parent->stream) : AT_FDCWD;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::openat(at, name.c_str(), flags);
    if (fd < 0) {
        error = LastError();
        return nullptr;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
        error = LastError();
        ::close(fd);
        return nullptr;
    }
    return FolderPtr(std::make_unique<FolderHandle>(FolderHandle{stream}).release());
}

bool NextEntry(FolderHandle& folder, std::string& name, std::optional<EntryKind>& kind,
               std::error_code& error) {
    for (;;) {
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
    if (::fstatat(::dirfd(folder.stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return LastError();
    }
    kind = S_ISREG(info.st_mode)   ? EntryKind::File
           : S_ISDIR(info.st_mode) ? EntryKind::Folder
                                   : EntryKind::Other;
    space.size = static_cast<std::uint64_t>(info.st_size);
    // st_blocks counts 512-byte units whatever the file system's block size.
    space.allocated = static_cast<std::uint64_t>(info.st_blocks) * 512u;
    return {};
}

std::error_code RemoveEntry(const FolderHandle& folder, const std::string& name, bool isFolder) {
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
    bytes = static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    return {};
}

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
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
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
    while (done < buffer.size()) {
        const ssize_t n = ::read(fd, buffer.data() + done, buffer.size() - done);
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

std::optional<Mode> PermissionsOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return static_cast<Mode>(info.st_mode & 07777);
}

std::error_code SetPermissions(int fd, Mode mode) {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0 ? std::error_code() : LastError();
}

std::error_code RenameOver(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : LastError();
}

void Remove(const std::string& path) {
    ::unlink(path.c_str());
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
    if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return {};
    }
    return std::make_error_code(std::errc::not_a_directory);
}

}  // namespace vardeno::util::detail
