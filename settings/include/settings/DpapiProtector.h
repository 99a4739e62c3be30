#pragma once
// The password protection of Windows: the system's data protection
// (CryptProtectData), whose key comes with the user's logon, so there is no key
// file. Stored form as SodiumProtector's: "protected:1:" followed by base64 text
// (original alphabet, with padding), here of the protected blob; a value protected
// on another system or by another user cannot be unprotected.

#include <string>
#include <string_view>

#include "settings/Settings.h"

namespace vardeno::settings {

class DpapiProtector final : public SecretProtector {
  public:
    static constexpr std::string_view kPrefix = "protected:1:";

    // Throws std::runtime_error("cannot protect the password: <system reason>").
    std::string protect(std::string_view clear) override;
    // Throws std::runtime_error for a protected value of another user or computer, or
    // damaged.
    std::string unprotect(std::string_view stored) override;
};

}  // namespace vardeno::settings
