#include "record/AtomicFileWriter.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vardeno::record {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void Fail(const std::string& target, std::error_code error) {
    throw std::runtime_error("Cannot write " + target + ": " + error.message());
}

std::error_code LastError() {
    return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

AtomicFileWriter::AtomicFileWriter() : random_(std::random_device{}()) {}

void AtomicFileWriter::write(const std::string& target, std::span<const std::uint8_t> bytes) {
    const fs::path targetPath(target);
    fs::path temporary;
    std::FILE* file = nullptr;
    // "x": never open a file that someone else is writing; draw another name.
    for (int attempt = 0; attempt < 16 && file == nullptr; ++attempt) {
        std::string hidden = ".";
        hidden.append(targetPath.filename().string()).append(".");
        hidden.append(std::to_string(random_())).append(".tmp");
        temporary = targetPath;
        temporary.replace_filename(hidden);
        errno = 0;
        file = std::fopen(temporary.c_str(), "wbx");
        if (file == nullptr && errno != EEXIST) {
            Fail(target, LastError());
        }
    }
    if (file == nullptr) {
        Fail(target, std::make_error_code(std::errc::file_exists));
    }

    // Nothing between the open and the close can throw, so the file needs no owner.
    std::error_code error;
    // Unbuffered: one write call for the whole JPEG, and its error at once.
    std::setvbuf(file, nullptr, _IONBF, 0);
    errno = 0;
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        error = LastError();
    }
    errno = 0;
    if (std::fclose(file) != 0 && !error) {
        error = LastError();
    }
    if (!error) {
        fs::rename(temporary, targetPath, error);
    }
    if (error) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        Fail(target, error);
    }
}

}  // namespace vardeno::record
