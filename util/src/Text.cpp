/*
 * Trims, splits, replaces, pads and parses strings, and makes control characters visible. The
 * functions share no state, but some build on others: CutToken trims through TrimLeftBlanks, and
 * PlainNameProblem judges a name by what EscapeControls, with Utf8Length, makes of it. Several
 * catch exceptions and return a fallback, such as the input or an empty string. Lengths and widths
 * count bytes, not characters.
 */
#include "util/Text.h"

#include <limits>

namespace vardeno::util {

// Text of blanks alone comes back unchanged, not empty; tabs are never stripped.
std::string TrimLeftBlanks(std::string_view text) {
    try {
        const auto first = text.find_first_not_of(' ');
        if (first == std::string_view::npos) {
            return std::string(text);
        }
        return std::string(text.substr(first));
    } catch (...) {
        return std::string(text);
    }
}

// "  a, b" cut at "," returns "a" and leaves "b" in text. When the separator is empty or not
// found, the whole text is returned, leading blanks included, and text becomes empty.
std::string CutToken(std::string& text, std::string_view separator) {
    std::string token = text;
    try {
        const std::string trimmed = TrimLeftBlanks(text);
        const auto at = separator.empty() ? std::string::npos : trimmed.find(separator);
        if (at == std::string::npos) {
            text.clear();
            return token;
        }
        token = trimmed.substr(0, at);
        text = TrimLeftBlanks(std::string_view(trimmed).substr(at + separator.size()));
    } catch (...) {
        // The token is the text as it stood; the text is not touched further.
    }
    return token;
}

std::string ReplaceAll(std::string_view text, std::string_view searched,
                       std::string_view replacement) {
    try {
        std::string copy(text);
        if (searched.empty()) {
            return copy;
        }
        // When the replacement holds the searched text, as in "a" by "aa", the scan must step past
        // each insertion or it would find its own output forever.
        const bool selfFeeding = replacement.find(searched) != std::string_view::npos;
        std::size_t from = 0;
        while ((from = copy.find(searched, from)) != std::string::npos) {
            copy.replace(from, searched.size(), replacement);
            // Otherwise the scan steps back to catch matches a replacement forms: removing "ab"
            // from "aabb" leaves "ab", which is then removed too.
            if (selfFeeding) {
                from += replacement.size();
            } else {
                // Nothing before the replaced occurrence matched, so the first new
                // occurrence can only start where it overlaps the inserted text.
                from = from >= searched.size() - 1 ? from - (searched.size() - 1) : 0;
            }
        }
        return copy;
    } catch (...) {
        return std::string(text);
    }
}

// The sign does not count as a digit: -7 with a minimum of 3 gives "-007". A negative minimum
// gives an empty string, and one above 16 turns padding off.
std::string IntToStrDigits(std::int32_t value, std::int16_t minimum_digits) {
    try {
        if (minimum_digits < 0) {
            return {};
        }
        const int digits = minimum_digits > 16 ? 0 : minimum_digits;
        // Negated as unsigned because 2147483648, the magnitude of the lowest value, does not fit
        // in an int32.
        const auto magnitude =
            value < 0 ? static_cast<std::uint32_t>(0) - static_cast<std::uint32_t>(value)
                      : static_cast<std::uint32_t>(value);
        std::string number = std::to_string(magnitude);
        if (static_cast<int>(number.size()) < digits) {
            number.insert(0, static_cast<std::size_t>(digits) - number.size(), '0');
        }
        if (value < 0) {
            number.insert(0, 1, '-');
        }
        return number;
    } catch (...) {
        return {};
    }
}

std::string PadLeft(std::string_view text, std::int32_t width, std::string_view fill) {
    try {
        std::string result(text);
        if (fill.empty()) {
            return result;
        }
        // Signed, so text longer than width gives a negative count instead of wrapping. The whole
        // fill is added count times: "7" at width 3 with "ab" becomes "abab7".
        const std::int64_t count =
            static_cast<std::int64_t>(width) - static_cast<std::int64_t>(text.size());
        if (count <= 0) {
            return result;
        }
        std::string prefix;
        prefix.reserve(static_cast<std::size_t>(count) * fill.size());
        for (std::int64_t i = 0; i < count; ++i) {
            prefix += fill;
        }
        return prefix + result;
    } catch (...) {
        return std::string(text);
    }
}

// Gives 0 for text that is not a decimal int32, even for one trailing blank, so a caller cannot
// tell bad input from a real 0.
std::int32_t NumericEditValue(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return 0;
    }
    text.remove_prefix(first);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() < '0' || text.front() > '9') {
        return 0;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        value = value * 10 + (c - '0');
        // One above the maximum passes here because "-2147483648" needs it; without the minus it
        // becomes 0 after the loop. Testing at each digit also keeps value from overflowing.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) {
            return 0;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return 0;
    }
    return static_cast<std::int32_t>(value);
}

namespace {

// The length of the UTF-8 sequence at the text's start; 0 when it is none.
std::size_t Utf8Length(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // The text must not be empty, as its first byte is read unchecked.
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // 0x90 shuts out overlong forms, and 0x8F below keeps the code within U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test must come first, or byte(1) could be read past the end.
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    try {
        shown.reserve(text.size());
        std::size_t i = 0;
        while (i < text.size()) {
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x20 && c < 0x7F) {
                shown.push_back(static_cast<char>(c));
                ++i;
                continue;
            }
            if (c == '\n' || c == '\r' || c == '\t') {
                shown.append(c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t");
                ++i;
                continue;
            }
            const std::size_t length = c >= 0x80 ? Utf8Length(text.substr(i)) : 0;
            if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
                const auto code = static_cast<unsigned char>(text[i + 1]);
                shown.append("\\u00").push_back(kHex[code >> 4]);
                shown.push_back(kHex[code & 0xF]);
            } else if (length > 0) {
                shown.append(text.substr(i, length));
            } else {
                shown.append("\\x").push_back(kHex[c >> 4]);
                shown.push_back(kHex[c & 0xF]);
                // length is 0 here, so the step at the loop's end would not move on. Going one
                // byte ahead lets whatever follows a stray byte be read afresh.
                i += 1;
                continue;
            }
            i += length;
        }
    } catch (...) {
        return {};  // out of memory: showing nothing is safe, the raw text is not
    }
    return shown;
}

std::string PlainNameProblem(std::string_view name) {
    // The longest name the usual file systems and FTP servers take.
    constexpr std::size_t kLongest = 255;
    if (name.empty()) {
        return "is empty";
    }
    if (name.size() > kLongest) {
        return "is longer than 255 bytes";
    }
    if (name == "." || name == "..") {
        return "names a folder, not a file";
    }
    if (name.find_first_of("/\\") != std::string_view::npos) {
        return "holds a folder separator";
    }
    // Malformed UTF-8 gets escaped as well, so it is refused with the same words. If
    // EscapeControls runs out of memory, its empty result differs from the name, which is not
    // empty by now, and the name is refused too.
    if (EscapeControls(name) != name) {
        return "holds a control character";
    }
    return {};
}

}  // namespace vardeno::util
