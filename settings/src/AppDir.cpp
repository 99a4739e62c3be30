#include "settings/AppDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/Files.h"

namespace vardeno::settings {
namespace {

std::string withoutFinalSlashes(std::string folder) {
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool isWritableFolder(const std::string& folder) {
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           ::access(folder.c_str(), W_OK) == 0;
}

// The failure is not reported here: the settings routines then read empty texts
// and zeros, as for any folder they cannot use.
void makeFolder(const std::string& folder) {
    static_cast<void>(util::MakeFolders(folder, util::FolderAccess::Private));
}

}  // namespace

std::string HomeDir() {
    std::string home = environment("HOME");
    if (home.empty()) {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd entry {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir) {
            home = found->pw_dir;
        }
    }
    if (home == "/") {
        return home;
    }
    return withoutFinalSlashes(std::move(home));
}

std::string UserConfigDir() {
    const std::string xdg = environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and to be ignored.
    if (!xdg.empty() && xdg.front() == '/') {
        return util::WithSeparator(withoutFinalSlashes(xdg)) + "vardeno/";
    }
    const std::string home = HomeDir();
    return (home == "/" ? std::string() : home) + "/.config/vardeno/";
}

std::string ProgramDir() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) {
        return {};
    }
    const std::string exe(buffer.data(), static_cast<std::size_t>(n));
    const auto slash = exe.rfind('/');
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string ResolveAppDir(const std::optional<std::string>& configDir,
                          const std::string& programDir) {
    if (configDir) {
        const std::string folder = util::WithSeparator(*configDir);
        makeFolder(folder);
        return folder;
    }
    if (!programDir.empty() && isWritableFolder(programDir)) {
        return util::WithSeparator(programDir);
    }
    const std::string folder = UserConfigDir();
    makeFolder(folder);
    return folder;
}

std::string ResolveAppDir(const std::optional<std::string>& configDir) {
    return ResolveAppDir(configDir, configDir ? std::string() : ProgramDir());
}

std::string SecretKeyFolder(const std::optional<std::string>& configDir) {
    return configDir ? util::WithSeparator(*configDir) : UserConfigDir();
}

std::string DefaultDestFolder() {
#ifdef _WIN32
    return "c:\\";
#else
    const std::string home = HomeDir();
    if (home.empty()) {
        return "Pictures/Vardeno";  // no home known: under the working folder
    }
    return (home == "/" ? std::string() : home) + "/Pictures/Vardeno";
#endif
}

}  // namespace vardeno::settings
