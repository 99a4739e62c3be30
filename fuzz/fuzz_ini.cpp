// Settings file text: any bytes parse without a crash, and writing a key then
// reading it gives back what was written, without changing any other key.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/IniText.h"

namespace {

using vardeno::settings::IniFindValue;
using vardeno::settings::IniParseInteger;
using vardeno::settings::IniSetValue;

// Some names differ only in case, so that a write under one spelling also meets a read under
// another.
constexpr std::string_view kSections[] = {"integer", "string", "INTEGER", "other", ""};
constexpr std::string_view kKeys[] = {
    "RGP_Rec_Launch", "rgp_rec_launch", "EDT_FTP_Password", "a", "A", "x y"};

// The result is a view into `s`, empty when it holds only blanks. For " a b" and a tab, the first
// kept index is 1 and the last is 3, so the length is 3 - 1 + 1 and "a b" remains.
std::string_view trimmed(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\v\f";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

bool sameNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Aborts in every build, unlike assert, which NDEBUG removes; the fuzzer then reports the input.
void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Three bytes choose the names, so a shorter input has nothing to test.
    if (size < 3) {
        return 0;
    }
    const auto section = kSections[data[0] % std::size(kSections)];
    const auto key = kKeys[data[1] % std::size(kKeys)];
    // One byte chooses both names of the bystander key: 0x23 gives section 2, "INTEGER", and key
    // 3, "a".
    const auto otherSection = kSections[(data[2] >> 4) % std::size(kSections)];
    const auto otherKey = kKeys[(data[2] & 15) % std::size(kKeys)];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    // The value is the input up to its first NUL byte, the file text what follows it.
    const auto nul = rest.find('\0');
    const std::string_view value = rest.substr(0, nul);
    const std::string_view text =
        nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

    // Read before the write below, as the value to compare the bystander key with afterwards.
    const auto before = IniFindValue(text, otherSection, otherKey);
    if (before) {
        IniParseInteger(*before);
    }
    IniParseInteger(value);

    const std::string written = IniSetValue(text, section, key, value);
    // A value ends at its first line break, and the blanks around it are lost: " a", a line feed
    // and "b" must come back as "a". Without a break the position is npos and substr keeps the
    // whole value.
    const auto breakAt = value.find_first_of("\r\n");
    const auto expected = trimmed(value.substr(0, breakAt));
    const auto found = IniFindValue(written, section, key);
    check(found && *found == expected);

    // Names that differ only in case are one key: a write to "integer"/"a" rightly changes
    // "INTEGER"/"A", so that pair is left out of the comparison.
    const bool sameKey = sameNoCase(section, otherSection) && sameNoCase(key, otherKey);
    if (!sameKey) {
        const auto after = IniFindValue(written, otherSection, otherKey);
        check(before.has_value() == after.has_value() && (!before || *before == *after));
    }
    // Writing the same value again changes nothing.
    check(IniSetValue(written, section, key, value) == written);
    return 0;
}
