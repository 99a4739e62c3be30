#pragma once
// The settings file: the 14 keys of the settings controls, loaded at activation
// and saved at close, in one order kept by one key table.

#include <optional>
#include <string>
#include <string_view>

#include "settings/Controls.h"

namespace vardeno::settings {

// Keeps the FTP password out of the file in the clear. A backend per platform.
class SecretProtector {
  public:
    virtual ~SecretProtector() = default;
    // The stored form of a password; the empty password is stored empty.
    virtual std::string protect(std::string_view clear) = 0;
    // The password of a stored value: a protected value unprotected, a value not in
    // protected form taken as the clear password, the empty text when a protected
    // value cannot be unprotected.
    virtual std::string unprotect(std::string_view stored) = 0;
};

// "datas.ini" in the given folder (which ends with the separator).
std::string SettingsFilePath(std::string_view App_Dir);

// Reads every key into the controls, creating missing keys with their defaults.
Controls LoadControls(const std::string& iniPath, SecretProtector& protector);

// Writes every key from the controls; errors are swallowed.
void SaveControls(const std::string& iniPath, const Controls& controls, SecretProtector& protector);

}  // namespace vardeno::settings
