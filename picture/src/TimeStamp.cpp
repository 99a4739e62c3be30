/*
 * Draws a strftime-formatted time in white with a dark outline into the lower left corner of a
 * picture of packed 32-bit pixels. setFormat comes first: it checks the format, finds the font and
 * opens it with FreeType, and until it succeeds draw leaves the pixels alone. For each picture,
 * draw formats the time, derives a letter size from the height, has Font lay out two coverage
 * boxes and blends them in. Font keeps the rendered glyphs and the last boxes between calls, so a
 * repeated text at the same size costs just the blending, and two draws on one object must not
 * overlap.
 */
#include "picture/TimeStamp.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <ctime>
#include <unordered_map>
#include <utility>

#include "picture/StampFont.h"
#include "util/Text.h"

namespace vardeno::picture {
namespace {

// The conversions of C and POSIX strftime; E and O modifiers go before some of them.
constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
constexpr std::string_view kAfterE = "cCxXyY";
constexpr std::string_view kAfterO = "deHImMSuUVwWy";

// The fields for strftime. When mktime reports failure, the plain conversion is used with whatever
// weekday and zone it holds.
std::tm LocalTm(const util::LocalDateTime& t) {
    const std::tm tm = util::TmOf(t);
    // The weekday, the day of the year and the zone from the C library; the fields the
    // clock gave stay as they are (mktime moves a time inside a DST gap).
    std::tm filled = tm;
    if (std::mktime(&filled) != static_cast<std::time_t>(-1)) {
        filled.tm_year = tm.tm_year;
        filled.tm_mon = tm.tm_mon;
        filled.tm_mday = tm.tm_mday;
        filled.tm_hour = tm.tm_hour;
        filled.tm_min = tm.tm_min;
        filled.tm_sec = tm.tm_sec;
        return filled;
    }
    return tm;
}

// One code point from UTF-8 text; a byte that starts no sequence stands for itself.
char32_t NextCodePoint(std::string_view text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int extra = 0;
    char32_t c = lead;
    if (lead >= 0xF0 && lead < 0xF8) {
        extra = 3;
        c = lead & 0x07U;
    } else if (lead >= 0xE0) {
        extra = 2;
        c = lead & 0x0FU;
    } else if (lead >= 0xC0) {
        extra = 1;
        c = lead & 0x1FU;
    }
    // Bytes from F8 up also went through the E0 branch, so this return must come before the loop
    // reads any following byte.
    if (lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) {
        return lead;
    }
    for (; extra > 0 && i < text.size(); --extra) {
        const auto next = static_cast<unsigned char>(text[i]);
        // A sequence cut short ends here without consuming the byte, which the next call then
        // reads as a lead of its own.
        if ((next & 0xC0U) != 0x80U) {
            break;
        }
        c = (c << 6) | (next & 0x3FU);
        ++i;
    }
    return c;
}

// value * by255 / 255, rounded to nearest, for arguments of 0 to 255: Scale(200, 127) is 25527 /
// 255 = 100. A factor of 255 gives the value back unchanged, and 0 gives 0.
std::uint32_t Scale(std::uint32_t value, std::uint32_t by255) {
    return (value * by255 + 127U) / 255U;
}

}  // namespace

// Returns nothing for a usable format, otherwise the end of a sentence that setFormat puts after
// the quoted format.
std::optional<std::string> StampFormatProblem(std::string_view format) {
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        const std::size_t start = i;
        // Stepping onto the conversion letter here keeps the second % of "%%" from being taken for
        // the start of another sequence.
        if (++i == format.size()) {
            return "ends with a lone %";
        }
        std::string_view allowed = kConversions;
        if (format[i] == 'E' || format[i] == 'O') {
            allowed = format[i] == 'E' ? kAfterE : kAfterO;
            if (++i == format.size()) {
                return "ends with " + std::string(format.substr(start));
            }
        }
        // With a modifier the shorter list applies: "%H" passes, while "%EH" is refused and quoted
        // whole, from start through i.
        if (allowed.find(format[i]) == std::string_view::npos) {
            return "has the unknown sequence " + std::string(format.substr(start, i + 1 - start));
        }
    }
    // The longest names of weekday and month, two-digit fields at their widest.
    const std::optional<std::string> longest =
        StampText(std::string(format), {2026, 9, 30, 23, 59, 59});
    if (!longest) {
        return "makes a text longer than " + std::to_string(kMaxStampLength) + " characters";
    }
    return std::nullopt;
}

// Returns nothing when the text is longer than kMaxStampLength; an empty string is a valid result,
// for instance from "%p" in a locale without such names.
std::optional<std::string> StampText(const std::string& format, const util::LocalDateTime& time) {
    if (format.empty()) {
        return std::string();
    }
    const std::tm tm = LocalTm(time);
    // A space after the format tells an empty text from one that does not fit.
    const std::string spaced = format + ' ';
    // Room for the longest text, the added space and the closing null, so a text of exactly
    // kMaxStampLength characters still fits.
    std::array<char, kMaxStampLength + 2> text{};
    const std::size_t length = std::strftime(text.data(), text.size(), spaced.c_str(), &tm);
    if (length == 0) {
        return std::nullopt;
    }
    // The added space is dropped again.
    return std::string(text.data(), length - 1);
}

// One twenty-fourth of the picture's height, rounded to nearest and at least 8: 480 gives 492 / 24
// = 20, 120 would give 5 and gets 8.
int StampPixelSize(int height) {
    return std::max(8, (height + 12) / 24);
}

// Owns the FreeType handles and two caches: glyphs, valid for pixelSize alone, and the boxes of
// the last text. Both boxes are boxWidth x boxHeight, row by row, so one index serves white and
// dark.
struct TimeStamp::Font {
    struct Glyph {
        std::vector<std::uint8_t> coverage;  // width x rows
        int width = 0;
        int rows = 0;
        int left = 0;  // from the pen to the bitmap's left edge
        int top = 0;   // from the baseline up to the bitmap's top row
        int advance = 0;
    };

    FT_Library library = nullptr;
    FT_Face face = nullptr;
    int pixelSize = 0;
    std::unordered_map<char32_t, Glyph> glyphs;
    // The last text drawn, as coverage of the text (white) and of its outline (dark).
    std::string text;
    int boxWidth = 0;
    int boxHeight = 0;
    std::vector<std::uint8_t> white;
    std::vector<std::uint8_t> dark;
    std::vector<std::uint8_t> scratch;

    // The face goes before the library it belongs to. Either may be null when setFormat gave up
    // halfway.
    ~Font() {
        if (face != nullptr) {
            FT_Done_Face(face);
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }

    // Renders a character on first use. The reference stays good while other glyphs are added,
    // until lay clears the map for a new size. A character that fails to load is kept as an empty
    // glyph with no advance, so it draws nothing and is not tried again.
    const Glyph& glyph(char32_t c) {
        const auto found = glyphs.find(c);
        if (found != glyphs.end()) {
            return found->second;
        }
        Glyph g;
        if (FT_Load_Char(face, c, FT_LOAD_RENDER) == 0) {
            const FT_GlyphSlot slot = face->glyph;
            const FT_Bitmap& bitmap = slot->bitmap;
            g.width = static_cast<int>(bitmap.width);
            g.rows = static_cast<int>(bitmap.rows);
            g.left = slot->bitmap_left;
            g.top = slot->bitmap_top;
            // FreeType counts advances in 64ths of a pixel; adding 32 rounds to nearest, so 800
            // (12.5 pixels) becomes 13.
            g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
            g.coverage.resize(static_cast<std::size_t>(g.width) * static_cast<std::size_t>(g.rows));
            for (int y = 0; y < g.rows; ++y) {
                // The slot's bitmap is overwritten by the next load, hence the copy; its rows lie
                // pitch bytes apart, while coverage packs them without padding.
                const unsigned char* row =
                    bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
                std::copy_n(row, g.width,
                            g.coverage.begin() + static_cast<std::ptrdiff_t>(y) * g.width);
            }
        }
        return glyphs.emplace(c, std::move(g)).first->second;
    }

    // The coverage boxes of `line` at `size` pixels, with an outline `radius` wide.
    void lay(const std::string& line, int size) {
        // Glyphs and boxes belong to one size, so a new size drops both; clearing text forces a
        // new layout even for the same line.
        if (size != pixelSize) {
            FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size));
            pixelSize = size;
            glyphs.clear();
            text.clear();
        }
        if (line == text && !white.empty()) {
            return;
        }
        text = line;
        // A tenth of the letter size, at least one pixel: 2 at size 20, 1 at size 8.
        const int radius = std::max(1, size / 10);
        // Both metrics are in 64ths of a pixel and are rounded up so no row is lost; FreeType's
        // descender is negative below the baseline, hence the sign change.
        const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
        const int descender = static_cast<int>((-face->size->metrics.descender + 63) >> 6);
        int width = 0;
        for (std::size_t i = 0; i < line.size();) {
            const char32_t c = NextCodePoint(line, i);
            // Control characters take no room. The drawing loop below must skip the same ones, or
            // the width would not match the text.
            if (c >= 0x20) {
                width += glyph(c).advance;
            }
        }
        boxWidth = width + 2 * radius + size / 4;  // a glyph may reach past its advance
        boxHeight = ascender + descender + 2 * radius;
        const auto area = static_cast<std::size_t>(boxWidth) * static_cast<std::size_t>(boxHeight);
        white.assign(area, 0);
        // Starting one radius in leaves room for the outline on the left, as the baseline does at
        // the top.
        int pen = radius;
        const int baseline = radius + ascender;
        for (std::size_t i = 0; i < line.size();) {
            const char32_t c = NextCodePoint(line, i);
            if (c < 0x20) {
                continue;
            }
            const Glyph& g = glyph(c);
            for (int y = 0; y < g.rows; ++y) {
                const int by = baseline - g.top + y;
                if (by < 0 || by >= boxHeight) {
                    continue;
                }
                for (int x = 0; x < g.width; ++x) {
                    const int bx = pen + g.left + x;
                    if (bx < 0 || bx >= boxWidth) {
                        continue;
                    }
                    std::uint8_t& cell = white[static_cast<std::size_t>(by * boxWidth + bx)];
                    // The larger coverage wins where neighbouring glyphs overlap, so neither
                    // erases the other and the sum cannot overflow a byte.
                    cell = std::max(cell, g.coverage[static_cast<std::size_t>(y * g.width + x)]);
                }
            }
            pen += g.advance;
        }
        // The outline: the text's coverage spread by the radius, across and then down.
        scratch.assign(area, 0);
        dark.assign(area, 0);
        // The largest value in a row and then in a column gives the maximum over a square of 2 *
        // radius + 1 cells a side; at radius 2 that takes 10 reads a cell instead of 25. Each
        // window includes its own cell, so dark is never below white.
        for (int y = 0; y < boxHeight; ++y) {
            for (int x = 0; x < boxWidth; ++x) {
                std::uint8_t m = 0;
                for (int k = std::max(0, x - radius); k <= std::min(boxWidth - 1, x + radius);
                     ++k) {
                    m = std::max(m, white[static_cast<std::size_t>(y * boxWidth + k)]);
                }
                scratch[static_cast<std::size_t>(y * boxWidth + x)] = m;
            }
        }
        for (int y = 0; y < boxHeight; ++y) {
            for (int x = 0; x < boxWidth; ++x) {
                std::uint8_t m = 0;
                for (int k = std::max(0, y - radius); k <= std::min(boxHeight - 1, y + radius);
                     ++k) {
                    m = std::max(m, scratch[static_cast<std::size_t>(k * boxWidth + x)]);
                }
                dark[static_cast<std::size_t>(y * boxWidth + x)] = m;
            }
        }
    }
};

TimeStamp::TimeStamp() = default;
// Defined here, where Font is a complete type that can be deleted.
TimeStamp::~TimeStamp() = default;

bool TimeStamp::active() const {
    return font_ != nullptr;
}

// Replaces any earlier format. The old font is released first, so every early return leaves the
// stamp inactive, with a message in problems unless the format was simply empty.
void TimeStamp::setFormat(const std::string& format, std::vector<std::string>& problems) {
    font_.reset();
    format_.clear();
    if (format.empty()) {
        return;
    }
    const std::string shown = "[picture] Timestamp \"" + util::EscapeControls(format) + "\" ";
    if (const auto problem = StampFormatProblem(format)) {
        problems.push_back(shown + *problem + ": no time stamp.");
        return;
    }
    const std::optional<std::string> file = FindStampFont();
    if (!file) {
        problems.push_back(shown + "needs the font " + kStampFamily +
                           " (Debian's fonts-dejavu-core), which fontconfig does not find: no "
                           "time stamp.");
        return;
    }
    // Held locally until both calls succeed; on failure its destructor releases what was already
    // opened.
    auto font = std::make_unique<Font>();
    if (FT_Init_FreeType(&font->library) != 0 ||
        FT_New_Face(font->library, file->c_str(), 0, &font->face) != 0) {
        problems.push_back(shown + "cannot load the font " + *file + ": no time stamp.");
        return;
    }
    format_ = format;
    font_ = std::move(font);
}

void TimeStamp::draw(std::span<std::uint32_t> pixels, int width, int height,
                     const util::LocalDateTime& time) {
    // The span must hold exactly width x height pixels, since the rows below are addressed by
    // width without further checks.
    if (!font_ || width <= 0 || height <= 0 ||
        pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
        return;
    }
    const std::optional<std::string> text = StampText(format_, time);
    if (!text || text->empty()) {
        return;
    }
    const int size = StampPixelSize(height);
    Font& f = *font_;
    f.lay(*text, size);
    const int margin = std::max(2, size / 4);
    const int left = margin;
    // Negative when the box is taller than the picture; the loop then starts at row -top, cutting
    // off the upper part of the box.
    const int top = height - margin - f.boxHeight;
    for (int by = std::max(0, -top); by < f.boxHeight && top + by < height; ++by) {
        std::uint32_t* row =
            pixels.data() + static_cast<std::size_t>(top + by) * static_cast<std::size_t>(width);
        for (int bx = 0; bx < f.boxWidth && left + bx < width; ++bx) {
            const std::size_t cell = static_cast<std::size_t>(by * f.boxWidth + bx);
            const std::uint32_t dark = f.dark[cell];
            // No outline here means no text either, as dark is at least white.
            if (dark == 0) {
                continue;
            }
            const std::uint32_t white = f.white[cell];
            std::uint32_t& p = row[left + bx];
            // The top byte is kept, and the three colour bytes are treated alike, so their order
            // does not matter.
            std::uint32_t out = p & 0xFF000000U;
            for (int shift = 0; shift < 24; shift += 8) {
                std::uint32_t c = (p >> shift) & 0xFFU;
                // Darken towards black by the outline, then lighten towards white by the text.
                // With c = 200, dark 255 and white 0 give 0, and white 255 gives 255. The second
                // step adds at most 255 - c, so nothing spills into the next colour.
                c = Scale(c, 255U - dark);
                c += Scale(255U - c, white);
                out |= c << shift;
            }
            p = out;
        }
    }
}

}  // namespace vardeno::picture
