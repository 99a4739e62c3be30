#include "util/Files.h"

#include <random>
#include <stdexcept>
#include <utility>

#include "FileCalls.h"

namespace vardeno::util {
namespace {

[[noreturn]] void Fail(std::string_view verb, const std::string& path, std::error_code error) {
    throw std::runtime_error("cannot " + std::string(verb) + " " + path + ": " + error.message());
}

std::string FolderOf(const std::string& path) {
    const auto separator = path.rfind(kSeparator);
    if (separator == std::string::npos) {
        return ".";
    }
    return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// ".name.<random>.tmp" beside the file: hidden from listings, and never a name the
// recorder gives.
std::string TemporaryNameFor(const std::string& path) {
    const auto separator = path.rfind(kSeparator);
    const std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
    std::random_device random;
    const std::uint64_t tag = (std::uint64_t{random()} << 32) | random();
    std::string name = path.substr(0, nameStart);
    name.append(".").append(path, nameStart).append(".");
    name.append(std::to_string(tag)).append(".tmp");
    return name;
}

std::string ReadRest(InputFile& file) {
    std::string bytes;
    std::size_t done = 0;
    // Sized from the open file, plus one byte that sees whether it grew since.
    std::size_t chunk = static_cast<std::size_t>(file.size()) + 1;
    for (;;) {
        bytes.resize(done + chunk);
        const std::size_t n =
            file.read(std::as_writable_bytes(std::span(bytes)).subspan(done, chunk));
        done += n;
        if (n < chunk) {
            bytes.resize(done);
            return bytes;
        }
        chunk = 65536;
    }
}

}  // namespace

std::string WithSeparator(std::string folder) {
    if (folder.empty()) {
        folder = ".";
    }
    if (folder.back() != kSeparator) {
        folder.push_back(kSeparator);
    }
    return folder;
}

InputFile::InputFile(int fd, std::string path, std::uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}

InputFile::InputFile(InputFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), size_(other.size_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            detail::Close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        size_ = other.size_;
    }
    return *this;
}

InputFile::~InputFile() {
    if (fd_ >= 0) {
        detail::Close(fd_);
    }
}

std::size_t InputFile::read(std::span<std::byte> buffer) {
    std::size_t done = 0;
    if (const auto error = detail::ReadFully(fd_, buffer, done)) {
        Fail("read", path_, error);
    }
    return done;
}

std::optional<InputFile> OpenForReadingIfAny(const std::string& path, Links links) {
    std::error_code error;
    const int fd = detail::OpenToRead(path, links == Links::Follow, error);
    if (error == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (error) {
        Fail("open", path, error);
    }
    InputFile file(fd, path, 0);
    if (const auto sizeError = detail::RegularFileSize(fd, file.size_)) {
        if (sizeError == std::errc::no_such_device) {
            throw std::runtime_error("cannot read " + path + ": not a regular file");
        }
        Fail("open", path, sizeError);
    }
    return file;
}

InputFile OpenForReading(const std::string& path, Links links) {
    std::optional<InputFile> file = OpenForReadingIfAny(path, links);
    if (!file) {
        Fail("open", path, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return std::move(*file);
}

std::string ReadWholeFile(const std::string& path) {
    InputFile file = OpenForReading(path);
    return ReadRest(file);
}

std::optional<std::string> ReadWholeFileIfAny(const std::string& path) {
    std::optional<InputFile> file = OpenForReadingIfAny(path);
    if (!file) {
        return std::nullopt;
    }
    return ReadRest(*file);
}

void ReplaceFile(const std::string& path, std::span<const std::byte> bytes,
                 ReplaceOptions options) {
    ReplaceFile(path, bytes, options, {});
}

void ReplaceFile(const std::string& path, std::span<const std::byte> bytes, ReplaceOptions options,
                 const std::function<void()>& beforeRename) {
    std::string temporary;
    std::error_code error = std::make_error_code(std::errc::file_exists);
    int fd = -1;
    // Another writer's temporary file is never opened: draw another name.
    for (int attempt = 0; attempt < 16 && error == std::errc::file_exists; ++attempt) {
        temporary = TemporaryNameFor(path);
        error.clear();
        fd = detail::CreateNew(temporary, detail::kNewFileMode, error);
    }
    if (error) {
        Fail("write", path, error);
    }
    if (options.keepPermissions) {
        if (const auto old = detail::PermissionsOf(path)) {
            error = detail::SetPermissions(fd, *old);
        }
    }
    if (!error) {
        error = detail::WriteFully(fd, bytes);
    }
    if (!error && options.durable) {
        error = detail::SyncFile(fd);
    }
    const std::error_code closeError = detail::CloseChecked(fd);
    if (!error) {
        error = closeError;
    }
    if (!error && beforeRename) {
        try {
            beforeRename();
        } catch (...) {
            detail::Remove(temporary);
            throw;
        }
    }
    if (!error) {
        error = detail::RenameOver(temporary, path);
    }
    if (error) {
        detail::Remove(temporary);
        Fail("write", path, error);
    }
    if (options.durable) {
        detail::SyncFolder(FolderOf(path));
    }
}

bool CreatePrivateFile(const std::string& path, std::span<const std::byte> bytes) {
    std::error_code error;
    const int fd = detail::CreateNew(path, detail::kPrivateFileMode, error);
    if (error == std::errc::file_exists) {
        return false;
    }
    if (error) {
        Fail("write", path, error);
    }
    // Exactly owner-only, whatever the umask took away at the open.
    error = detail::SetPermissions(fd, detail::kPrivateFileMode);
    if (!error) {
        error = detail::WriteFully(fd, bytes);
    }
    if (!error) {
        error = detail::SyncFile(fd);
    }
    const std::error_code closeError = detail::CloseChecked(fd);
    if (!error) {
        error = closeError;
    }
    if (error) {
        detail::Remove(path);
        Fail("write", path, error);
    }
    return true;
}

std::error_code MakeFolders(std::string_view folder, FolderAccess access) {
    const detail::Mode mode =
        access == FolderAccess::Private ? detail::kPrivateFolderMode : detail::kSharedFolderMode;
    std::size_t end = 0;
    while (end < folder.size()) {
        end = folder.find(kSeparator, end + 1);
        if (end == std::string_view::npos) {
            end = folder.size();
        }
        // The root is never made on its own; ".", ".." and a doubled separator are
        // folders already there.
        if (const auto error = detail::MakeFolder(std::string(folder.substr(0, end)), mode)) {
            return error;
        }
    }
    return {};
}

}  // namespace vardeno::util
