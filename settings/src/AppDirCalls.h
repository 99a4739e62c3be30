#pragma once
// What AppDir.cpp asks of the system, one small function each: AppDirCallsPosix.cpp
// is the body for POSIX systems, AppDirCallsWindows.cpp the one for Windows. Paths
// are UTF-8; nothing here throws.

#include <cstdint>
#include <optional>
#include <string>

namespace vardeno::settings::detail {

// The user's home folder from the system's own records (the password database, the
// Windows profile), for when $HOME is unset; empty when unknown.
std::string SystemHomeDir();

// The platform's own folder for per-user settings, where it has one (Windows's
// roaming application data); none where the XDG rules decide.
std::optional<std::string> SystemConfigDir();

// The running executable's full path; empty when it cannot be found.
std::string ExecutablePath();

// A regular file, links followed.
bool IsRegularFile(const std::string& path);

// Why the system's permissions keep this user from writing `filePath` in `folder`
// (the system's own text); none when they allow it.
std::optional<std::string> WriteRefusal(const std::string& folder, const std::string& filePath);

std::int64_t ProcessId();

// This machine's name; empty when unknown.
std::string HostName();

}  // namespace vardeno::settings::detail
