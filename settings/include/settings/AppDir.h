#pragma once
// Where the program's files live. Folders returned here end with "/".

#include <optional>
#include <string>
#include <string_view>

namespace vardeno::settings {

// The folder of the settings file (App_Dir): `configDir` (the --config option) when
// given; else the program's own folder when it is writable (a portable install);
// else the user's config folder. A folder that is missing is created (mode 0700);
// when that fails the folder is returned all the same, and the settings routines
// then read empty texts and zeros as they do for any unwritable folder.
std::string ResolveAppDir(const std::optional<std::string>& configDir);
// The same with the program's folder given, for tests; empty when unknown.
std::string ResolveAppDir(const std::optional<std::string>& configDir,
                          const std::string& programDir);

// The folder of secret.key: the user's config folder, or `configDir` when given, so
// that a settings folder of its own carries its own key. Not created here.
std::string SecretKeyFolder(const std::optional<std::string>& configDir);

// $XDG_CONFIG_HOME/vardeno/, else ~/.config/vardeno/.
std::string UserConfigDir();

// The user's home folder without a final "/": $HOME, else the password database's
// entry; empty when neither is known.
std::string HomeDir();

// The folder of the running executable; empty when it cannot be found.
std::string ProgramDir();

// The destination folder of a new settings file: "c:\" on Windows, the user's
// pictures folder followed by "/Vardeno" elsewhere.
std::string DefaultDestFolder();

}  // namespace vardeno::settings
