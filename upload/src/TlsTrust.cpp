/*
 * Converts SHA-256 certificate fingerprints between text and the form used for comparison.
 * NormalizedFingerprint() accepts openssl's labelled output or bare digits and yields 64
 * lower-case hex digits, or an empty string for blank input; FormatFingerprint() prints raw digest
 * bytes as upper-case pairs with colons.
 */
#include "upload/TlsTrust.h"

#include <stdexcept>

namespace vardeno::upload {

namespace {

constexpr std::size_t kDigestBytes = 32;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

char LowerHex(char c) {
    if (c >= 'A' && c <= 'F') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

std::string NormalizedFingerprint(std::string_view text) {
    std::string_view rest = Trimmed(text);
    const std::size_t equals = rest.find('=');
    if (equals != std::string_view::npos) {
        std::string label;
        for (char c : rest.substr(0, equals)) {
            label += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        }
        // The label is compared in lower case, so "SHA256 Fingerprint=AB:..." passes, while a
        // SHA-1 label is refused by name before its digits are looked at.
        if (label != "sha256 fingerprint") {
            throw std::invalid_argument("certificate fingerprint '" + std::string(text) +
                                        "' is not a SHA-256 fingerprint");
        }
        rest = Trimmed(rest.substr(equals + 1));
    }
    std::string digits;
    for (char c : rest) {
        if (c == ':') {
            continue;
        }
        const char lower = LowerHex(c);
        // The length test comes before the append, so a 65th digit throws and digits never grows
        // past 64.
        if (!IsHex(lower) || digits.size() == 2 * kDigestBytes) {
            throw std::invalid_argument("certificate fingerprint '" + std::string(text) +
                                        "' is not 32 hex pairs");
        }
        digits += lower;
    }
    // No digits at all is valid and means no pin; 62 digits, one pair short, throws.
    if (!digits.empty() && digits.size() != 2 * kDigestBytes) {
        throw std::invalid_argument("certificate fingerprint '" + std::string(text) +
                                    "' is not 32 hex pairs");
    }
    return digits;
}

std::string FormatFingerprint(std::string_view digest) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (i > 0) {
            text += ':';
        }
        // Where char is signed, a byte such as 0xAB would be negative and give a wrong index;
        // unsigned, it splits into 10 and 11, "AB".
        const auto byte = static_cast<unsigned char>(digest[i]);
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0f];
    }
    return text;
}

}  // namespace vardeno::upload
