#pragma once
// The password protection of Linux and other POSIX systems: libsodium's secretbox
// (XSalsa20-Poly1305) with a random key of the user's own, kept in "secret.key"
// (mode 0600) in a folder of mode 0700. Stored form: "protected:1:" followed by the
// base64 text (original alphabet, with padding) of the nonce and the ciphertext.
//
// A key is used only when it is a regular file of 32 bytes that belongs to this
// user; a key that others may read is made private again first (and a note says so).

#include <string>
#include <string_view>
#include <vector>

#include "settings/Settings.h"

namespace vardeno::settings {

class SodiumProtector final : public SecretProtector {
  public:
    static constexpr std::string_view kPrefix = "protected:1:";

    // `keyFolder` holds secret.key; it and the key are created on the first protect.
    // Throws std::runtime_error when libsodium cannot start.
    explicit SodiumProtector(std::string keyFolder);

    // Throws std::runtime_error when the key can be neither used nor created, saying
    // what is wrong with it and how to mend it.
    std::string protect(std::string_view clear) override;
    // Throws std::runtime_error for a protected value without a usable key, of another
    // key or damaged. Never creates the key.
    std::string unprotect(std::string_view stored) override;
    std::vector<std::string> takeNotes() override;

    const std::string& keyPath() const { return keyPath_; }

  private:
    struct Key;
    // Throws when the key is missing or may not be used.
    void readKey(Key& key);

    std::string keyFolder_;
    std::string keyPath_;
    std::vector<std::string> notes_;
};

}  // namespace vardeno::settings
