#pragma once
// The settings file's text, as bytes: one line at a time, without the file. The
// four file routines are built on these, and they are fuzzed and tested alone.
//
// A line is a section header ("[name]", name up to the last "]"), a key line
// ("key=value"), or anything else (blank, a ";" comment, garbage), which is kept
// but never read. Names are matched without regard to ASCII letter case; blanks
// around names and values are not part of them. Lines before the first header
// belong to no section. When a section or a key appears twice, the first counts. A
// UTF-8 byte order mark at the start of the text is not part of the first line; it
// is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vardeno::settings {

// The longest value a read gives; longer values are cut.
inline constexpr std::size_t kIniValueMax = 2047;

enum class IniLineKind { Other, Section, Key };

struct IniLine {
    IniLineKind kind = IniLineKind::Other;
    std::string_view name;       // section or key name, without blanks around it
    std::size_t valueBegin = 0;  // key lines: the value's bytes within the line
    std::size_t valueEnd = 0;
};

// One line, without its line ending.
IniLine IniParseLine(std::string_view line);

// The value of `key` in `section`, without blanks around it and not cut; nothing
// when the key is missing. A key present with an empty value gives the empty text.
std::optional<std::string_view> IniFindValue(std::string_view text, std::string_view section,
                                             std::string_view key);

// `text` with `key` in `section` set to `value`. An existing key keeps its line up to
// the value; a new key goes after the last key of its section, a new section at the
// end of the file. Every other byte stays as it was; new lines take the file's line
// ending (the first one it has). A value is written up to its first line break, so
// that it cannot add lines of its own, and without blanks around it. Throws std::invalid_argument
// for a section or key name that could not be found again once written.
std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value);

// A whole number with an optional sign, decimal or hexadecimal after "0x" or "$";
// 0 for anything else and for a number outside the signed 32-bit range.
std::int32_t IniParseInteger(std::string_view value);
// The same, with nothing for what IniParseInteger reads as 0 without being a number.
std::optional<std::int32_t> IniIntegerValue(std::string_view value);

// The names of the keys in `section` as the reader sees them: in its first header of that
// name, each once (the first of a name counts), in the order of the text.
std::vector<std::string_view> IniKeyNames(std::string_view text, std::string_view section);

}  // namespace vardeno::settings
