/*
 * Reads text such as "10,10,50,50;60,0,100,40" into rectangles in percent, writes them back as
 * text and maps them to pixels. ParsePercentRects cuts at semicolons, Rect cuts each item at
 * commas and Number reads each field. A bad item does not stop the parse: it becomes a sentence in
 * problems, while good ones still land in rects.
 */
#include "util/PercentRects.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <utility>

namespace vardeno::util {
namespace {

// The result is a view into the caller's characters and must not outlive them. A line break is not
// trimmed, so Number refuses a field that has one.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Plain decimal notation only: digits with at most one point, no sign, exponent,
// "inf" or "nan", which from_chars would take.
std::optional<double> Number(std::string_view text) {
    text = Trimmed(text);
    bool point = false;
    bool digit = false;
    for (const char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else {
            return std::nullopt;
        }
    }
    // Refuses an empty field and a lone point; ".5" and "5." pass.
    if (!digit) {
        return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A row of digits too long for a double is an error here, not infinity.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The rectangle an item names, or why it names none.
std::optional<PercentRect> Rect(std::string_view item, std::string& problem) {
    double values[4] = {};
    std::size_t count = 0;
    while (true) {
        const std::size_t comma = item.find(',');
        const std::string_view field = item.substr(0, comma);
        // Tested before the field is read, so "1,2,3,4," is reported as too many numbers, not as
        // an empty field. It also keeps the write to values in bounds.
        if (count == 4) {
            problem = "has more than four numbers";
            return std::nullopt;
        }
        const std::optional<double> value = Number(field);
        if (!value) {
            problem =
                "has \"" + std::string(Trimmed(field)) + "\" where a number from 0 to 100 belongs";
            return std::nullopt;
        }
        // No lower test is needed, since Number takes no sign.
        if (*value > 100.0) {
            problem = "has " + std::string(Trimmed(field)) + ", above 100";
            return std::nullopt;
        }
        values[count++] = *value;
        if (comma == std::string_view::npos) {
            break;
        }
        item.remove_prefix(comma + 1);
    }
    if (count != 4) {
        problem = "needs four numbers x1,y1,x2,y2";
        return std::nullopt;
    }
    const PercentRect rect{values[0], values[1], values[2], values[3]};
    if (!(rect.x2 > rect.x1)) {
        problem = "has x2 not greater than x1";
        return std::nullopt;
    }
    if (!(rect.y2 > rect.y1)) {
        problem = "has y2 not greater than y1";
        return std::nullopt;
    }
    return rect;
}

std::string Shortest(double value) {
    char text[32];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// At size 5, 50 percent gives ceil(2.5 - 0.5) = 2, as pixel 2 has its centre right on the edge.
// 100 percent gives size itself, so right and bottom edges are one past the last pixel, and
// rectangles that meet at an edge share no pixel.
int Edge(double percent, int size) {
    // The first pixel whose centre lies at or past the edge.
    return static_cast<int>(std::ceil(percent * size / 100.0 - 0.5));
}

}  // namespace

PercentRects ParsePercentRects(std::string_view text) {
    PercentRects parsed;
    while (true) {
        const std::size_t semicolon = text.find(';');
        const std::string_view item = Trimmed(text.substr(0, semicolon));
        // Blank items are skipped, so empty text or a trailing semicolon adds no problem.
        if (!item.empty()) {
            std::string problem;
            if (const auto rect = Rect(item, problem)) {
                parsed.rects.push_back(*rect);
            } else {
                // Appended: GCC 12 warns falsely (-Wrestrict) on a literal + string.
                std::string sentence(1, '"');
                sentence.append(item).append("\" ").append(problem);
                parsed.problems.push_back(std::move(sentence));
            }
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        text.remove_prefix(semicolon + 1);
    }
    return parsed;
}

std::string FormatPercentRects(const std::vector<PercentRect>& rects) {
    std::string text;
    for (const PercentRect& r : rects) {
        if (!text.empty()) {
            text += ';';
        }
        text += Shortest(r.x1) + ',' + Shortest(r.y1) + ',' + Shortest(r.x2) + ',' + Shortest(r.y2);
    }
    return text;
}

PixelRect ToPixels(const PercentRect& rect, int width, int height) {
    return {Edge(rect.x1, width), Edge(rect.y1, height), Edge(rect.x2, width),
            Edge(rect.y2, height)};
}

}  // namespace vardeno::util
