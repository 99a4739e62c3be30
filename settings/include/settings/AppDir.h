#pragma once
// Where the program's files live. Folders returned here end with "/".

#include <optional>
#include <string>
#include <string_view>

namespace vardeno::settings {

// The folder of the settings file (App_Dir): `configDir` (the --config option) when
// given; else the program's own folder when a datas.ini is already there (a portable
// copy); else the user's config folder. A folder that is missing is created (mode
// 0700); when that fails the folder is returned all the same, and loading the
// settings then says they cannot be saved.
std::string ResolveAppDir(const std::optional<std::string>& configDir);
// The same with the program's folder given, for tests; empty when unknown.
std::string ResolveAppDir(const std::optional<std::string>& configDir,
                          const std::string& programDir);

// The folder of secret.key: the user's config folder, or `configDir` when given, so
// that a settings folder of its own carries its own key. Not created here.
std::string SecretKeyFolder(const std::optional<std::string>& configDir);

// $XDG_CONFIG_HOME/vardeno/, else ~/.config/vardeno/; on Windows the roaming
// application data folder's vardeno\.
std::string UserConfigDir();

// The user's home folder without a final "/": $HOME, else the password database's
// entry (the user's profile on Windows); empty when neither is known.
std::string HomeDir();

// The folder of the running executable; empty when it cannot be found.
std::string ProgramDir();

// Why a file cannot be written at `filePath`, in the system's words ("Permission
// denied", "No such file or directory", "Not a directory", "Read-only file system");
// a general text when the folder and the file look writable.
std::string WhyNotWritable(const std::string& filePath);

// The destination folder of a new settings file: "c:\" on Windows; elsewhere the
// desktop's pictures folder (XDG_PICTURES_DIR in user-dirs.dirs, through GLib), else
// $HOME/Pictures, followed by "/Vardeno".
std::string DefaultDestFolder();

// "vardeno/" and this machine's name, the MQTT topic of a new settings file; the name's
// characters that a topic level cannot hold ("/", "+", "#") become "_".
std::string DefaultMqttTopic();
// The object keys' first part in a new settings file: this machine's host name, so
// that recorders sharing a bucket keep apart ("vardeno" when the name is unknown).
std::string DefaultS3Prefix();

// The folder recordings go to for a destination text: the default destination for
// the empty text, a relative text under the home folder, any other as it is.
std::string DestinationFolder(std::string_view text);

}  // namespace vardeno::settings
