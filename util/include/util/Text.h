#pragma once
// Small text routines for names, FTP listings and texts shown to people. Byte
// strings, byte-exact comparisons; the only blank is the space. None of them throws.

#include <cstdint>
#include <string>
#include <string_view>

namespace vardeno::util {

// The text without its leading spaces; a text made only of spaces comes back unchanged.
std::string TrimLeftBlanks(std::string_view text);

// Cuts the first separator-delimited token off `text` (leading spaces skipped) and
// leaves in `text` what follows the separator, left-trimmed. Without the separator
// the token is the whole text, leading spaces included, and `text` becomes empty.
std::string CutToken(std::string& text, std::string_view separator);

// Every occurrence of `searched` replaced, searching again from the start after each
// replacement, so occurrences made by a replacement are replaced too. When
// `replacement` itself contains `searched` that would never end: such a pair is
// replaced in one left-to-right pass instead, the search going on after each
// inserted replacement.
std::string ReplaceAll(std::string_view text, std::string_view searched,
                       std::string_view replacement);

// Decimal form of `value` with at least `minimum_digits` digits (zeros after the
// sign). A count above 16 counts as 0; a negative count gives the empty text.
std::string IntToStrDigits(std::int32_t value, std::int16_t minimum_digits);

// `fill` put in front of `text` (width - length of text) times; never cuts.
std::string PadLeft(std::string_view text, std::int32_t width, std::string_view fill);

// The value of a whole-number edit: leading spaces, an optional sign and decimal
// digits, nothing else. Anything else, and a number outside the signed 32-bit
// range, reads as 0.
std::int32_t NumericEditValue(std::string_view text);

// A text from outside (a server, GStreamer, a file name) made safe to show on a
// terminal or a label: control characters (C0, DEL and the C1 range U+0080..U+009F)
// and bytes that are not UTF-8 written as "\r", "\n", "\t", "\xHH" or "\u00HH".
// Everything else, the backslash included, stays, so escaping twice changes nothing.
std::string EscapeControls(std::string_view text);

// Why `name` is not one plain file name (no separator, not "." or "..", no control
// character, 1 to 255 bytes), as a phrase: "holds a separator"; empty when it is one.
std::string PlainNameProblem(std::string_view name);

}  // namespace vardeno::util
