#include "settings/IniFile.h"

#include <exception>
#include <span>
#include <string>

#include "settings/IniText.h"
#include "util/Files.h"

namespace vardeno::settings {
namespace {

// A missing file reads as an empty one.
std::string ReadText(const std::string& path) {
    return util::ReadWholeFileIfAny(path).value_or(std::string());
}

// Flushed to the disk; a file the user restricted stays restricted, a read-only one
// unchanged, and a link stays a link to the file it leads to.
void ReplaceText(const std::string& path, std::string_view text) {
    util::ReplaceFile(
        path, std::as_bytes(std::span(text)),
        {.durable = true, .keepPermissions = true, .throughLinks = true, .keepReadOnly = true});
}

// Read-or-create: the key's value, written first with its default when missing.
// Throws when the file cannot be read or the default cannot be written.
std::string ReadOrCreate(const std::string& path, std::string_view section, std::string_view key,
                         std::string_view defaultValue) {
    std::string text = ReadText(path);
    if (auto value = IniFindValue(text, section, key)) {
        return std::string(value->substr(0, kIniValueMax));
    }
    text = IniSetValue(text, section, key, defaultValue);
    ReplaceText(path, text);
    const auto value = IniFindValue(text, section, key);
    return value ? std::string(value->substr(0, kIniValueMax)) : std::string();
}

void Write(const std::string& path, std::string_view section, std::string_view key,
           std::string_view value) {
    const std::string text = ReadText(path);
    const std::string changed = IniSetValue(text, section, key, value);
    if (changed != text) {
        ReplaceText(path, changed);
    }
}

}  // namespace

std::string IniReadString(const std::string& path, std::string_view section, std::string_view key,
                          std::string_view defaultValue) {
    try {
        return ReadOrCreate(path, section, key, defaultValue);
    } catch (const std::exception&) {
        return {};
    }
}

std::int32_t IniReadInteger(const std::string& path, std::string_view section, std::string_view key,
                            std::int32_t defaultValue) {
    try {
        return IniParseInteger(ReadOrCreate(path, section, key, std::to_string(defaultValue)));
    } catch (const std::exception&) {
        return 0;
    }
}

void IniWriteString(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view value) {
    try {
        Write(path, section, key, value);
    } catch (const std::exception&) {
        // Swallowed: the key keeps its old value or stays missing.
    }
}

void IniWriteInteger(const std::string& path, std::string_view section, std::string_view key,
                     std::int32_t value) {
    IniWriteString(path, section, key, std::to_string(value));
}

}  // namespace vardeno::settings
