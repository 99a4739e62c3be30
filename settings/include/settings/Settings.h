#pragma once
// The settings file: the 14 keys of the settings controls and the 2 storage limits,
// loaded at activation and saved at close, in one order kept by one key table.

#include <memory>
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

// The password protection of this platform, its key kept in `keyFolder` (see
// SecretKeyFolder in AppDir.h). Throws std::runtime_error when it cannot start.
std::unique_ptr<SecretProtector> PlatformSecretProtector(const std::string& keyFolder);

// "datas.ini" in the given folder (which ends with the separator).
std::string SettingsFilePath(std::string_view App_Dir);

// The FTP server host name of a new settings file, a build setting.
std::string_view DefaultFtpHost();

// Reads every key into the controls, creating missing keys with their defaults.
Controls LoadControls(const std::string& iniPath, SecretProtector& protector);

// Writes every key from the controls; errors are swallowed.
void SaveControls(const std::string& iniPath, const Controls& controls, SecretProtector& protector);

}  // namespace vardeno::settings
