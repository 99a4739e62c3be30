/*
 * Answers the settings code's questions with direct POSIX calls and keeps no state between them. A
 * lookup that fails gives an empty string, so the caller chooses the fallback. A refused write
 * gives the system's error text instead, taken from errno straight after the failing call.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include "AppDirCalls.h"

namespace vardeno::settings::detail {

std::string SystemHomeDir() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system sets no limit; 16384 bytes serve then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir) {
        // The text lies in `buffer`, so it is copied into the result before the buffer goes.
        return found->pw_dir;
    }
    return {};
}

std::optional<std::string> SystemConfigDir() {
    return std::nullopt;
}

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    // readlink cuts a long path without an error, so a full buffer counts as unknown: 4095 bytes
    // pass, 4096 do not.
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::optional<std::string> WriteRefusal(const std::string& folder, const std::string& filePath) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return std::generic_category().message(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return std::generic_category().message(ENOTDIR);
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return std::generic_category().message(errno);
    }
    // A missing file is no refusal, since the folder's permission decides whether it can be
    // created.
    if (::stat(filePath.c_str(), &info) == 0 && ::access(filePath.c_str(), W_OK) != 0) {
        return std::generic_category().message(errno);
    }
    return std::nullopt;
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(::getpid());
}

std::string HostName() {
    std::vector<char> name(256, '\0');
    // The last byte is held back and stays zero, so even a cut name is terminated.
    if (::gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return name.data();
}

}  // namespace vardeno::settings::detail
