#pragma once
// The four routines of the settings file. Each call reads the file by its path,
// works on one key and, when it changed something, replaces the file through a
// temporary file in the same folder, so the file is never seen half written. They
// never throw: a failed read gives the empty text or 0, a failed write leaves the
// file as it was. A read-only file is never replaced, and a file reached through a
// symbolic link is replaced where the link leads. For the UI thread; not re-entrant.

#include <cstdint>
#include <string>
#include <string_view>

namespace vardeno::settings {

// The key's text, cut at kIniValueMax characters. A missing key is first written
// with `defaultValue`; when that cannot be written the result is the empty text.
std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue);

// The key's value as a whole number (see IniParseInteger): 0 when it is not one. A
// missing key is first written with `defaultValue`; when that cannot be written the
// result is 0.
std::int32_t IniReadInteger(const std::string& path, std::string_view section, std::string_view key,
                            std::int32_t defaultValue);

void IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value);

// Written as decimal text, "-" in front of a negative number.
void IniWriteInteger(const std::string& path, std::string_view section, std::string_view key,
                     std::int32_t value);

}  // namespace vardeno::settings
