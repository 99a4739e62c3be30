#pragma once
// The program keeps paths as UTF-8 text; the system's calls take the platform's own
// string type (wchar_t on Windows, bytes elsewhere), reached through
// std::filesystem::path::c_str().

#include <filesystem>
#include <string>
#include <string_view>

namespace vardeno::util {

inline std::filesystem::path NativePath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8Path(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A path the system returned in its own string type, as UTF-8 text.
inline std::string Utf8PathOf(std::basic_string_view<std::filesystem::path::value_type> native) {
    return Utf8Path(std::filesystem::path(native));
}

}  // namespace vardeno::util
