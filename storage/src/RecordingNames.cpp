/*
 * Parses folder and file names by fixed positions and strict digit counts. A name that differs
 * anywhere gives no value, or false, so the caller can leave it alone. The public functions check
 * the layout first, then read their numbers through the shared digit helpers.
 */
#include "storage/RecordingNames.h"

namespace vardeno::storage {
namespace {

// The number written by `count` digits at `at`, when they are all digits.
std::optional<std::int64_t> Digits(std::string_view text, std::size_t at, std::size_t count) {
    // Callers pass at most 10 digits, so the value cannot overflow. Signs and spaces are refused
    // like letters.
    if (at + count > text.size()) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// A number of `minimum` to 10 digits that makes up all of `text`: the recorder pads
// 32-bit counters to `minimum` digits.
std::optional<std::int64_t> PaddedNumber(std::string_view text, std::size_t minimum) {
    // Ten digits are enough for 4,294,967,295, the largest 32-bit counter. With a minimum of 4,
    // "0042" passes and "042" does not.
    if (text.size() < minimum || text.size() > 10) {
        return std::nullopt;
    }
    return Digits(text, 0, text.size());
}

bool CharAt(std::string_view text, std::size_t at, char c) {
    return at < text.size() && text[at] == c;
}

}  // namespace

std::optional<std::chrono::year_month_day> DayFolderDate(std::string_view name) {
    constexpr std::string_view kPrefix = "ZIVUD_";
    // Exactly 16 characters: in "ZIVUD_2026_12_01" the year starts at 6, the month at 11 and the
    // day at 14.
    if (name.size() != kPrefix.size() + 10 || !name.starts_with(kPrefix) ||
        !CharAt(name, 10, '_') || !CharAt(name, 13, '_')) {
        return std::nullopt;
    }
    const auto year = Digits(name, 6, 4);
    const auto month = Digits(name, 11, 2);
    const auto day = Digits(name, 14, 2);
    if (!year || !month || !day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                           std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    // Digits alone are not enough: 2026_02_30 is refused here.
    if (!date.ok()) {
        return std::nullopt;
    }
    return date;
}

bool IsEventFolderName(std::string_view name) {
    return name.starts_with('D') && PaddedNumber(name.substr(1), 4).has_value();
}

std::optional<RecordingKey> RecordingFileKey(std::string_view name) {
    constexpr std::string_view kExtension = ".jpg";
    constexpr std::size_t kHead = 12;  // "I_HH_MM_SS__"
    // At least 21 characters, so head and extension cannot overlap and the length subtraction
    // below cannot wrap.
    if (name.size() < kHead + 5 + kExtension.size() || !name.starts_with("I_") ||
        !name.ends_with(kExtension) || !CharAt(name, 4, '_') || !CharAt(name, 7, '_') ||
        !CharAt(name, 10, '_') || !CharAt(name, 11, '_')) {
        return std::nullopt;
    }
    const auto hour = Digits(name, 2, 2);
    const auto minute = Digits(name, 5, 2);
    const auto second = Digits(name, 8, 2);
    // A leap second reads as 60.
    if (!hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    std::string_view digits = name.substr(kHead, name.size() - kHead - kExtension.size());
    std::int64_t copy = 1;
    if (const auto underscore = digits.find('_'); underscore != std::string_view::npos) {
        const std::string_view suffix = digits.substr(underscore + 1);
        // "_1" and "_02" are refused: the plain name already stands for copy 1, and each copy has
        // one spelling. A second underscore fails as a non-digit.
        const auto parsed = suffix.starts_with('0') ? std::nullopt : PaddedNumber(suffix, 1);
        if (!parsed || *parsed < 2) {
            return std::nullopt;
        }
        copy = *parsed;
        digits = digits.substr(0, underscore);
    }
    // Checked after the suffix is cut off: "123_2" is long enough for the length test but has only
    // three digits here.
    const auto number = PaddedNumber(digits, 5);
    if (!number) {
        return std::nullopt;
    }
    // "I_08_05_09__00123_2.jpg" gives 8 * 3600 + 5 * 60 + 9 = 29109, number 123, copy 2.
    return RecordingKey{static_cast<std::int32_t>(*hour * 3600 + *minute * 60 + *second), *number,
                        copy};
}

}  // namespace vardeno::storage
