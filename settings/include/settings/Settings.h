#pragma once
// The settings file: the 14 keys of the settings controls, the 2 storage limits and the
// object store's [s3] section, loaded at activation and saved at close, in one order
// kept by one key table.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/Controls.h"

namespace vardeno::settings {

// Keeps the FTP password out of the file in the clear. A backend per platform.
class SecretProtector {
  public:
    virtual ~SecretProtector() = default;
    // The stored form of a password; the empty password is stored empty. Throws
    // std::runtime_error saying why and how to mend it when it cannot protect.
    virtual std::string protect(std::string_view clear) = 0;
    // The password of a stored value: a protected value unprotected, a value not in
    // protected form taken as the clear password. Throws std::runtime_error saying
    // why when a protected value cannot be unprotected.
    virtual std::string unprotect(std::string_view stored) = 0;
    // What the protector mended on the way and the user should hear of; each once.
    virtual std::vector<std::string> takeNotes() { return {}; }
};

// The password protection of this platform, its key kept in `keyFolder` (see
// SecretKeyFolder in AppDir.h). Throws std::runtime_error when it cannot start.
std::unique_ptr<SecretProtector> PlatformSecretProtector(const std::string& keyFolder);

// "datas.ini" in the given folder (which ends with the separator).
std::string SettingsFilePath(std::string_view App_Dir);

// The FTP server host name of a new settings file, a build setting.
std::string_view DefaultFtpHost();

// Sentences for the user, about the settings file and the password: what could not
// be read or kept, and what was mended.
using SettingsWarnings = std::vector<std::string>;

// Reads every key into the controls, creating missing keys with their defaults; a
// key that can be neither read nor created loads its default all the same. A
// password that cannot be unprotected loads empty. When given, `warnings` gets a
// sentence for a settings file that is a folder or read-only, for keys that cannot
// be created ("The settings cannot be saved to <path>: <reason>."), for a password
// that cannot be read, and for what the protector mended.
Controls LoadControls(const std::string& iniPath, SecretProtector& protector,
                      SettingsWarnings* warnings = nullptr);

// Writes every key from the controls. Throws std::runtime_error with a sentence for
// the user (as in the warnings) when the file does not hold every key but the
// password afterwards. The password is never written in the clear: when it cannot
// be protected, or when it is empty because the stored one could not be read, the
// stored value stays as it is, with a warning. An unchanged password keeps its
// stored form. `warnings` as for LoadControls.
void SaveControls(const std::string& iniPath, const Controls& controls, SecretProtector& protector,
                  SettingsWarnings* warnings = nullptr);

}  // namespace vardeno::settings
