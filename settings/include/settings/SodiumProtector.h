#pragma once
// The password protection of Linux and other POSIX systems: libsodium's secretbox
// (XSalsa20-Poly1305) with a random key of the user's own, kept in "secret.key"
// (mode 0600) in a folder of mode 0700. Stored form: "protected:1:" followed by the
// base64 text (original alphabet, with padding) of the nonce and the ciphertext.

#include <string>
#include <string_view>

#include "settings/Settings.h"

namespace vardeno::settings {

class SodiumProtector final : public SecretProtector {
  public:
    static constexpr std::string_view kPrefix = "protected:1:";

    // `keyFolder` holds secret.key; it and the key are created on the first protect.
    // Throws std::runtime_error when libsodium cannot start.
    explicit SodiumProtector(std::string keyFolder);

    // Throws std::runtime_error when the key can be neither read nor created.
    std::string protect(std::string_view clear) override;
    // Never throws; never creates the key.
    std::string unprotect(std::string_view stored) override;

    const std::string& keyPath() const { return keyPath_; }

  private:
    std::string keyFolder_;
    std::string keyPath_;
};

}  // namespace vardeno::settings
