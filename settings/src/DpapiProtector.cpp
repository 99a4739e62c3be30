/*
 * Turns a password into text that can stand in a settings file, and back, with the Windows data
 * protection API. On the way in, the system encrypts the bytes and the blob is written as a prefix
 * followed by base64. On the way back, the prefix decides whether there is anything to decrypt;
 * the rest is decoded and handed to the system. Both directions must pass the same entropy text,
 * and the system's output buffers are wiped and freed by their holder on every path, exceptions
 * included.
 */
#include "settings/DpapiProtector.h"

#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vardeno::settings {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs up to three bytes into the top of a 24-bit group and reads it back as four 6-bit indexes.
// The single byte 0x4D gives the group 0x4D0000, indexes 19 and 16, and so "TQ==".
std::string Base64(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) {
            group |= std::uint32_t{bytes[i + 1]} << 8;
        }
        if (n > 2) {
            group |= bytes[i + 2];
        }
        for (std::size_t k = 0; k < 4; ++k) {
            // n bytes need n + 1 characters; the remaining places are padding.
            text.push_back(k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3f] : '=');
        }
    }
    return text;
}

// None for anything but whole groups of the alphabet with canonical padding.
std::optional<std::vector<std::uint8_t>> FromBase64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        std::uint32_t group = 0;
        std::size_t padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding may stand only in the last group, as its final character or its final two.
            // An '=' elsewhere falls through to the alphabet search, which does not find it, and
            // the whole text is refused.
            if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
                ++padding;
                group <<= 6;
                continue;
            }
            const auto value = kAlphabet.find(c);
            if (value == std::string_view::npos || padding > 0) {
                return std::nullopt;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        // Each padding character takes one byte off the group: "TQ==" has two, so only 0x4D comes
        // out.
        for (std::size_t k = 0; k < 3 - padding; ++k) {
            bytes.push_back(static_cast<std::uint8_t>(group >> (16 - 8 * k)));
        }
    }
    return bytes;
}

// Binds the blobs to this program: another program of the same user that asks the
// system to unprotect them without this text is refused.
constexpr std::string_view kEntropy = "vardeno ftp password";

// The blob borrows the text, which must outlive the system call.
DATA_BLOB BlobOf(std::string_view bytes) {
    // The system only reads an input blob, though its type is not const.
    return {static_cast<DWORD>(bytes.size()),
            reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// An output blob of the system's, wiped and freed when it goes.
struct SystemBlob {
    DATA_BLOB blob{0, nullptr};
    SystemBlob() = default;
    // A copy would free the same system buffer twice.
    SystemBlob(const SystemBlob&) = delete;
    SystemBlob& operator=(const SystemBlob&) = delete;
    ~SystemBlob() {
        if (blob.pbData != nullptr) {
            ::SecureZeroMemory(blob.pbData, blob.cbData);
            ::LocalFree(blob.pbData);
        }
    }
};

}  // namespace

// An empty password stays empty text, without prefix or blob. The prompt is forbidden, so a case
// that would need one fails and throws instead of waiting for a user.
std::string DpapiProtector::protect(std::string_view clear) {
    if (clear.empty()) {
        return {};
    }
    DATA_BLOB in = BlobOf(clear);
    DATA_BLOB entropy = BlobOf(kEntropy);
    SystemBlob out;
    if (::CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                           &out.blob) == 0) {
        // The error code is taken first, before building the message can make other calls that
        // change it.
        const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
        throw std::runtime_error("cannot protect the password: " + error.message());
    }
    return std::string(kPrefix) + Base64(std::span(out.blob.pbData, out.blob.cbData));
}

std::string DpapiProtector::unprotect(std::string_view stored) {
    // substr shortens its count to what is there, so a value shorter than the prefix simply
    // compares unequal.
    if (stored.substr(0, kPrefix.size()) != kPrefix) {
        return std::string(stored);  // written without protection: the clear password
    }
    const auto bytes = FromBase64(stored.substr(kPrefix.size()));
    if (!bytes || bytes->empty()) {
        throw std::runtime_error("the stored value is damaged");
    }
    const std::string_view protectedBytes(reinterpret_cast<const char*>(bytes->data()),
                                          bytes->size());
    DATA_BLOB in = BlobOf(protectedBytes);
    // The entropy must match the one used in protect; changing that text makes every value stored
    // earlier unreadable.
    DATA_BLOB entropy = BlobOf(kEntropy);
    SystemBlob out;
    if (::CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                             &out.blob) == 0) {
        const std::error_code error(static_cast<int>(::GetLastError()), std::system_category());
        throw std::runtime_error(
            "the stored value was protected by another user or on another computer, or it is "
            "damaged (" +
            error.message() + ")");
    }
    // Copied with its explicit length, as the blob has no terminator, before `out` wipes the
    // system's buffer.
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

// The key comes with the user's logon: no key folder is used.
std::unique_ptr<SecretProtector> PlatformSecretProtector(const std::string&) {
    return std::make_unique<DpapiProtector>();
}

}  // namespace vardeno::settings
