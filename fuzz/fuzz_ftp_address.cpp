// Feeds arbitrary text, as a user might type or paste it, to the server-address
// and certificate-fingerprint parsers: they must never crash, and what they
// accept must come back the same when parsed again.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "upload/FtpReply.h"
#include "upload/TlsTrust.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto address = vardeno::upload::ParseServerAddress(text);
        if (address.host.empty() || address.port == 0) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    try {
        const std::string normalized = vardeno::upload::NormalizedFingerprint(text);
        if (!normalized.empty() && normalized.size() != 64) __builtin_trap();
        if (vardeno::upload::NormalizedFingerprint(normalized) != normalized) __builtin_trap();
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
