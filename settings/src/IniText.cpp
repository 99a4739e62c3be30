/*
 * Finds, changes and lists values in settings text held in memory; reading and writing the file is
 * the caller's part. A cursor cuts the text into lines, each line is parsed by itself, and a
 * search combines the two into the offsets of a key or of the place for a new one. Lookups return
 * views into the caller's text, which must outlive them. Changes build a new string that copies
 * all text outside the edited spot byte for byte, so comments, order and line endings survive.
 */
#include "settings/IniText.h"

#include <limits>
#include <stdexcept>

namespace vardeno::settings {
namespace {

constexpr std::string_view kBlanks = " \t\r\v\f";

#ifdef _WIN32
constexpr std::string_view kPlatformEol = "\r\n";
#else
constexpr std::string_view kPlatformEol = "\n";
#endif

// A UTF-8 byte order mark (Windows editors write one) is no part of the first line,
// and it stays where it is.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Parsing starts behind the mark; otherwise a header on the first line would begin with its bytes
// and not be recognised.
std::size_t BodyStart(std::string_view text) {
    return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

std::string_view Trim(std::string_view s) {
    const auto first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return s.substr(s.size());
    }
    const auto last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Folds ASCII letters only, whatever the locale. Bytes of other UTF-8 characters must match
// exactly, so "Ä" and "ä" are different names.
char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

// Parsing trims names, so a name with outer blanks would never be found again and each write would
// add another line.
bool IsCleanName(std::string_view s) {
    return !HasLineBreak(s) && Trim(s).size() == s.size();
}

// One line of the text: [begin, end) without its line ending, next is where the
// following line starts (the text's size after the last line).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};

// Walks the lines by offset, so callers can cut and insert in the original text. A final line
// break ends the last line and does not start an empty one.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : text_(text), pos_(BodyStart(text)) {}

    bool next(Span& span) {
        if (pos_ >= text_.size()) {
            return false;
        }
        span.begin = pos_;
        const auto nl = text_.find('\n', pos_);
        if (nl == std::string_view::npos) {
            span.end = text_.size();
            span.next = text_.size();
        } else {
            // The test against pos_ keeps an empty line from looking at the byte before its own
            // start.
            span.end = (nl > pos_ && text_[nl - 1] == '\r') ? nl - 1 : nl;
            span.next = nl + 1;
        }
        pos_ = span.next;
        return true;
    }

  private:
    std::string_view text_;
    std::size_t pos_;
};

// The first line break decides for the whole text, so added lines match a file from another
// platform. Text without any gets the platform's own.
std::string_view LineEnding(std::string_view text) {
    const auto nl = text.find('\n');
    if (nl == std::string_view::npos) {
        return kPlatformEol;
    }
    return (nl > 0 && text[nl - 1] == '\r') ? std::string_view("\r\n") : std::string_view("\n");
}

// Where a key is, or where it would go.
struct KeyPlace {
    bool sectionFound = false;
    bool keyFound = false;
    std::size_t lineBegin = 0;  // the key's line (keyFound)
    IniLine line;               // the key's line parsed (keyFound)
    std::size_t insertAt = 0;   // the start of the line after the section's last key
};

// Returns at the first key that matches, so a duplicate further down is ignored. Keys before the
// first header belong to no section and are not found.
KeyPlace Locate(std::string_view text, std::string_view section, std::string_view key) {
    KeyPlace place;
    LineCursor cursor(text);
    Span span;
    bool inSection = false;
    while (cursor.next(span)) {
        const auto content = text.substr(span.begin, span.end - span.begin);
        const IniLine line = IniParseLine(content);
        if (line.kind == IniLineKind::Section) {
            if (inSection) {
                break;  // the first section of that name counts; a later one is not read
            }
            if (EqualsNoCase(line.name, section)) {
                inSection = true;
                place.sectionFound = true;
                // A section without keys takes its first one right below the header.
                place.insertAt = span.next;
            }
        } else if (inSection && line.kind == IniLineKind::Key) {
            if (EqualsNoCase(line.name, key)) {
                place.keyFound = true;
                place.lineBegin = span.begin;
                place.line = line;
                return place;
            }
            // Moves past keys only, so a new key lands before the blank lines and comments that
            // end a section. In "[a]\nx=1\n\n[b]\n" a new key of "a" goes to offset 8, straight
            // after "x=1".
            place.insertAt = span.next;
        }
    }
    return place;
}

}  // namespace

// Blank lines, comments and lines without a usable name come back as the default IniLine. The
// offsets count from the start of this line, not of the text, and the name is a view into it.
IniLine IniParseLine(std::string_view line) {
    IniLine parsed;
    const auto first = line.find_first_not_of(kBlanks);
    if (first == std::string_view::npos || line[first] == ';') {
        return parsed;
    }
    if (line[first] == '[') {
        // The last bracket closes the header, so a name may contain one: "[a]b]" names "a]b". Text
        // behind it is ignored.
        const auto close = line.rfind(']');
        if (close != std::string_view::npos && close > first) {
            parsed.kind = IniLineKind::Section;
            parsed.name = Trim(line.substr(first + 1, close - first - 1));
            return parsed;
        }
        // A header without its closing bracket is no header; read it as any other line.
    }
    const auto eq = line.find('=', first);
    if (eq == std::string_view::npos) {
        return parsed;
    }
    const auto name = Trim(line.substr(first, eq - first));
    if (name.empty()) {
        return parsed;
    }
    parsed.kind = IniLineKind::Key;
    parsed.name = name;
    const auto value = Trim(line.substr(eq + 1));
    const auto valueBegin = line.find_first_not_of(kBlanks, eq + 1);
    // For "k = 7 " the value begins at 4 and ends at 5, leaving the trailing blank out. An empty
    // value sits at the line's end, where a new one can be inserted.
    parsed.valueBegin = valueBegin == std::string_view::npos ? line.size() : valueBegin;
    parsed.valueEnd = parsed.valueBegin + value.size();
    return parsed;
}

// An existing key with an empty value gives an empty view, which differs from none for a missing
// key.
std::optional<std::string_view> IniFindValue(std::string_view text, std::string_view section,
                                             std::string_view key) {
    const KeyPlace place = Locate(text, section, key);
    if (!place.keyFound) {
        return std::nullopt;
    }
    return text.substr(place.lineBegin + place.line.valueBegin,
                       place.line.valueEnd - place.line.valueBegin);
}

// Replaces the value in place when the key exists; otherwise adds the key, and the section header
// too if that is missing. Bad names throw before anything is built.
std::string IniSetValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value) {
    if (!IsCleanName(section)) {
        throw std::invalid_argument("settings section name with a line break or outer blanks");
    }
    // Such a key would read back differently: "a=b" splits at its first '=', a leading ';' makes a
    // comment and a leading '[' can make a header.
    if (key.empty() || !IsCleanName(key) || key.find('=') != std::string_view::npos ||
        key.front() == '[' || key.front() == ';') {
        throw std::invalid_argument("settings key name that cannot stand in a key line");
    }
    // Cutting at the first line break keeps the value on its own line: "a\nb" is stored as "a".
    // Outer blanks go because reading would drop them anyway.
    value = Trim(value.substr(0, value.find_first_of("\r\n")));

    const KeyPlace place = Locate(text, section, key);
    std::string result;
    if (place.keyFound) {
        // Keep the key's spelling and spacing; only the value and its trailing blanks change.
        const auto valueAt = place.lineBegin + place.line.valueBegin;
        // The line's end is searched for again because valueEnd stops before trailing blanks,
        // which are to go too.
        auto lineEnd = text.find('\n', valueAt);
        if (lineEnd == std::string_view::npos) {
            lineEnd = text.size();
        } else if (lineEnd > valueAt && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        result.reserve(text.size() + value.size());
        result.append(text.substr(0, valueAt));
        result.append(value);
        result.append(text.substr(lineEnd));
        return result;
    }

    const std::string_view eol = LineEnding(text);
    std::string added;
    if (!place.sectionFound) {
        added.append("[").append(section).append("]").append(eol);
    }
    added.append(key).append("=").append(value);

    // A new section goes to the end of the text.
    const std::size_t at = place.sectionFound ? place.insertAt : text.size();
    // Text that is empty or only a byte order mark has no line to end, so no blank line is put in
    // front of the first header.
    const bool atEndWithoutEol =
        at == text.size() && text.size() > BodyStart(text) && text.back() != '\n';
    result.reserve(text.size() + added.size() + 2 * eol.size());
    result.append(text.substr(0, at));
    if (atEndWithoutEol) {
        // The last line had no line ending: end it, and leave the new last line without one.
        result.append(eol).append(added);
    } else {
        result.append(added).append(eol);
    }
    result.append(text.substr(at));
    return result;
}

// Malformed text reads as 0, just like a stored 0; IniIntegerValue tells them apart.
std::int32_t IniParseInteger(std::string_view value) {
    return IniIntegerValue(value).value_or(0);
}

// Gives each name once, in file order and in the spelling of its first appearance. The names are
// views into `text`.
std::vector<std::string_view> IniKeyNames(std::string_view text, std::string_view section) {
    std::vector<std::string_view> names;
    LineCursor cursor(text);
    Span span;
    bool inSection = false;
    while (cursor.next(span)) {
        const IniLine line = IniParseLine(text.substr(span.begin, span.end - span.begin));
        if (line.kind == IniLineKind::Section) {
            if (inSection) {
                break;  // as Locate: a later section of that name is not read
            }
            inSection = EqualsNoCase(line.name, section);
        } else if (inSection && line.kind == IniLineKind::Key) {
            bool seen = false;
            for (const std::string_view name : names) {
                seen = seen || EqualsNoCase(name, line.name);
            }
            if (!seen) {
                names.push_back(line.name);
            }
        }
    }
    return names;
}

// Accepts a sign, then decimal digits or hexadecimal ones after "0x" or "$": "-0x10" is -16 and
// "+$1F" is 31. The whole text must fit the form, so blanks, trailing characters or a prefix
// without digits give none.
std::optional<std::int32_t> IniIntegerValue(std::string_view value) {
    bool negative = false;
    if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    int base = 10;
    if (value.size() >= 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X')) {
        base = 16;
        value.remove_prefix(2);
    } else if (!value.empty() && value.front() == '$') {
        base = 16;
        value.remove_prefix(1);
    }
    if (value.empty()) {
        return std::nullopt;
    }
    // This is 2147483648, the size of the lowest 32-bit value and one more than the highest.
    constexpr std::int64_t limit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    for (const char c : value) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        magnitude = magnitude * base + digit;
        // Checked after every digit, so the magnitude is at most 2^31 before the next
        // multiplication and cannot overflow 64 bits, however long the text.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    // The limit itself is valid only with a minus: "-2147483648" passes, "2147483648" and
    // "$80000000" do not.
    if (!negative && magnitude == limit) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace vardeno::settings
