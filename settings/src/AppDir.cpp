#include "settings/AppDir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "AppDirCalls.h"
#include "util/Files.h"
#include "util/NativePath.h"

namespace vardeno::settings {
namespace {

std::string WithoutFinalSlashes(std::string folder) {
    while (!folder.empty() && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

bool IsFile(const std::string& path) {
    return detail::IsRegularFile(path);
}

#ifndef _WIN32  // the desktop's folder names are XDG's
// A value of user-dirs.dirs: "$HOME/rest" or "/absolute", in double quotes, with
// backslash escapes. Empty for anything else.
std::string UserDirValue(std::string_view text, const std::string& home) {
    const auto first = text.find('"');
    const auto last = text.rfind('"');
    if (first == std::string_view::npos || last <= first) {
        return {};
    }
    std::string value;
    for (std::size_t i = first + 1; i < last; ++i) {
        if (text[i] == '\\' && i + 1 < last) {
            ++i;
        }
        value.push_back(text[i]);
    }
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
        value = (home == "/" ? std::string() : home) + value.substr(kHome.size());
    } else if (value.empty() || value.front() != '/') {
        return {};
    }
    value = WithoutFinalSlashes(std::move(value));
    // The home folder itself means the desktop has no pictures folder.
    return value == WithoutFinalSlashes(home) || value.empty() ? std::string() : value;
}

// The pictures folder as the user's desktop names it (XDG_PICTURES_DIR in
// user-dirs.dirs, "Bilder" on a German desktop); empty when none is set.
std::string DesktopPicturesDir(const std::string& home) {
    std::string configHome = Environment("XDG_CONFIG_HOME");
    if (configHome.empty() || configHome.front() != '/') {
        configHome = (home == "/" ? std::string() : home) + "/.config";
    }
    std::optional<std::string> text;
    try {
        text = util::ReadWholeFileIfAny(util::WithSeparator(configHome) + "user-dirs.dirs");
    } catch (const std::exception&) {
        return {};  // unreadable: as if the desktop named no folder
    }
    if (!text) {
        return {};
    }
    std::string_view rest = *text;
    std::string found;
    while (!rest.empty()) {
        const auto lineEnd = rest.find('\n');
        const std::string_view line = rest.substr(0, lineEnd);
        rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, equals);
        const auto begin = name.find_first_not_of(" \t");
        const auto end = name.find_last_not_of(" \t");
        if (begin != std::string_view::npos &&
            name.substr(begin, end - begin + 1) == "XDG_PICTURES_DIR") {
            found = UserDirValue(line.substr(equals + 1), home);  // the last one counts
        }
    }
    return found;
}
#endif

// The failure is not reported here: loading the settings says they cannot be
// saved, with the reason.
void MakeFolder(const std::string& folder) {
    static_cast<void>(util::MakeFolders(folder, util::FolderAccess::Private));
}

}  // namespace

std::string HomeDir() {
    std::string home = Environment("HOME");
    if (home.empty()) {
        home = detail::SystemHomeDir();
    }
    if (home == "/") {
        return home;
    }
    return WithoutFinalSlashes(std::move(home));
}

std::string UserConfigDir() {
    if (const auto own = detail::SystemConfigDir()) {
        return util::WithSeparator(*own) + "vardeno" + util::kSeparator;
    }
    const std::string xdg = Environment("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is invalid and to be ignored.
    if (!xdg.empty() && xdg.front() == '/') {
        return util::WithSeparator(WithoutFinalSlashes(xdg)) + "vardeno/";
    }
    const std::string home = HomeDir();
    return (home == "/" ? std::string() : home) + "/.config/vardeno/";
}

std::string ProgramDir() {
    const std::string exe = detail::ExecutablePath();
    const auto slash = exe.rfind(util::kSeparator);
    return slash == std::string::npos ? std::string() : exe.substr(0, slash + 1);
}

std::string ResolveAppDir(const std::optional<std::string>& configDir,
                          const std::string& programDir) {
    if (configDir) {
        const std::string folder = util::WithSeparator(*configDir);
        MakeFolder(folder);
        return folder;
    }
    // A portable copy carries its datas.ini; any other program folder (a build
    // tree, /usr/bin) is no place for the user's settings.
    if (!programDir.empty() && IsFile(util::WithSeparator(programDir) + "datas.ini")) {
        return util::WithSeparator(programDir);
    }
    const std::string folder = UserConfigDir();
    MakeFolder(folder);
    return folder;
}

std::string ResolveAppDir(const std::optional<std::string>& configDir) {
    return ResolveAppDir(configDir, configDir ? std::string() : ProgramDir());
}

std::string SecretKeyFolder(const std::optional<std::string>& configDir) {
    return configDir ? util::WithSeparator(*configDir) : UserConfigDir();
}

std::string WhyNotWritable(const std::string& filePath) {
    const auto slash = filePath.rfind(util::kSeparator);
    const std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash + 1);
    if (auto refusal = detail::WriteRefusal(folder, filePath)) {
        return *std::move(refusal);
    }
    // Permission bits do not tell everything (root, a read-only mount, /proc): a
    // new file in the folder does.
    const std::string probe = folder + ".vardeno-write-test-" + std::to_string(detail::ProcessId());
    try {
        if (util::CreatePrivateFile(probe, {})) {
            std::error_code ignored;
            std::filesystem::remove(util::NativePath(probe), ignored);
        }
    } catch (const std::exception& e) {
        const std::string prefix = "cannot write " + probe + ": ";
        const std::string message = e.what();
        return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
    }
    return "the file does not keep what is written to it";
}

std::string DefaultS3Prefix() {
    std::string name = detail::HostName();
    // A key part of plain characters: a name the system gives in another form is not used.
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_';
    });
    return plain ? name : std::string("vardeno");
}

std::string DefaultDestFolder() {
#ifdef _WIN32
    return "c:\\";
#else
    const std::string home = HomeDir();
    if (home.empty()) {
        return "Pictures/Vardeno";  // no home known: under the working folder
    }
    const std::string pictures = DesktopPicturesDir(home);
    if (!pictures.empty()) {
        return pictures + "/Vardeno";
    }
    return (home == "/" ? std::string() : home) + "/Pictures/Vardeno";
#endif
}

std::string DestinationFolder(std::string_view text) {
    if (text.empty()) {
        return DefaultDestFolder();
    }
#ifndef _WIN32
    if (text.front() != '/') {
        const std::string home = HomeDir();
        if (!home.empty()) {
            return (home == "/" ? std::string() : home) + "/" + std::string(text);
        }
    }
#endif
    return std::string(text);
}

}  // namespace vardeno::settings
