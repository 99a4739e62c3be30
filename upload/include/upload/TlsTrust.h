#pragma once
// The text form of a pinned server certificate: its SHA-256 fingerprint, as
// `openssl x509 -fingerprint -sha256` prints it ("AB:CD:...", 32 hex pairs).

#include <string>
#include <string_view>

namespace vardeno::upload {

// The fingerprint as 64 lower-case hex digits, without colons, so that two
// compare equal whatever their case and colons. Surrounding blanks and
// openssl's "SHA256 Fingerprint=" prefix are accepted; empty text gives an
// empty result (nothing pinned). Throws std::invalid_argument for anything else.
std::string NormalizedFingerprint(std::string_view text);

// The digest as openssl prints it: upper-case hex pairs joined by colons.
std::string FormatFingerprint(std::string_view digest);

}  // namespace vardeno::upload
