#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "FileCalls.h"

namespace vardeno::util::detail {
namespace {

std::error_code LastError() {
    return {errno != 0 ? errno : EIO, std::generic_category()};
}

}  // namespace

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
