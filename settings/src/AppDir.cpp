#include "settings/AppDir.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <glib.h>
#endif

#include "AppDirCalls.h"
#include "util/Files.h"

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
// The pictures folder as the user's desktop names it (XDG_PICTURES_DIR in
// user-dirs.dirs, "Bilder" on a German desktop), as GLib reads it; empty when none
// is set or it is the home folder itself. GLib leaves the file's shell escapes in
// place ("Mes \"Images\""): they are undone here.
std::string DesktopPicturesDir(const std::string& home) {
    const char* named = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (named == nullptr) {
        return {};
    }
    std::string value;
    for (const char* c = named; *c != '\0'; ++c) {
        if (*c == '\\' && c[1] != '\0') {
            ++c;
        }
        value.push_back(*c);
    }
    value = WithoutFinalSlashes(std::move(value));
    return value == WithoutFinalSlashes(home) ? std::string() : value;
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
            // A probe left behind is hidden and harmless.
            [[maybe_unused]] const std::error_code ignored = util::RemoveFile(probe);
        }
    } catch (const std::exception& e) {
        const std::string prefix = "cannot write " + probe + ": ";
        const std::string message = e.what();
        return message.starts_with(prefix) ? message.substr(prefix.size()) : message;
    }
    return "the file does not keep what is written to it";
}

std::string DefaultMqttTopic() {
    std::string name = detail::HostName();
    for (char& c : name) {
        if (c == '/' || c == '+' || c == '#') {
            c = '_';
        }
    }
    return "vardeno/" + (name.empty() ? std::string("recorder") : name);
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
