#include "settings/Settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "settings/AppDir.h"
#include "settings/IniFile.h"
#include "settings/IniText.h"
#include "util/Files.h"
#include "util/Text.h"

#ifndef VARDENO_DEFAULT_FTP_HOST
#error "VARDENO_DEFAULT_FTP_HOST must name the default FTP server host"
#endif

namespace vardeno::settings {
namespace {

// How a value moves between the file and its control.
enum class Conversion {
    RadioGroup,    // selected item, brought into -1..lastIndex
    DropDownList,  // selected item, -1 (no selection) outside 0..lastIndex
    CheckBox,      // ticked exactly when 1; saved 1 or 0
    NumericEdit,   // decimal text; saved as the edit's whole-number value
    Text,
    Password,  // stored protected
    Address,   // a source address: stored protected when it holds a user and password
};

using Member = std::variant<int Controls::*, bool Controls::*, std::string Controls::*>;
using Default = std::variant<std::int32_t, std::string>;

struct SettingKey {
    std::string_view section;
    std::string_view key;
    Default defaultValue;
    Conversion conversion;
    Member member;
    int lastIndex = 0;  // radio groups and the list: index of the last item
};

constexpr std::string_view kInteger = "integer";
constexpr std::string_view kString = "string";
constexpr std::string_view kStorage = "storage";
constexpr std::string_view kWeb = "web";
constexpr std::string_view kDetection = "detection";
constexpr std::string_view kEvents = "events";
constexpr std::string_view kMqtt = "mqtt";
constexpr std::string_view kS3 = "s3";
constexpr std::string_view kPicture = "picture";
constexpr std::string_view kFtp = "ftp";
constexpr std::string_view kCamera = "camera";

// Every key, in the order the activation loads them and the close saves them.
std::array<SettingKey, 52> SettingKeys() {
    return {{
        {kInteger, "RGP_Rec_Launch", 0, Conversion::RadioGroup, &Controls::RGP_Rec_Launch, 2},
        {kInteger, "RGP_Mode_Start", 0, Conversion::RadioGroup, &Controls::RGP_Mode_Start, 1},
        {kString, "DED_Dest_Folder", DefaultDestFolder(), Conversion::Text,
         &Controls::DED_Dest_Folder},
        {kInteger, "EDT_Seuil_Detect", 5, Conversion::NumericEdit, &Controls::EDT_Seuil_Detect},
        {kInteger, "EDT_Timer_Refresh", 200, Conversion::NumericEdit, &Controls::EDT_Timer_Refresh},
        {kInteger, "EDT_Delay_Avant_Rec", 5, Conversion::NumericEdit,
         &Controls::EDT_Delay_Avant_Rec},
        {kInteger, "EDT_Delay_Apres_Rec", 20, Conversion::NumericEdit,
         &Controls::EDT_Delay_Apres_Rec},
        {kInteger, "CBX_JPEG_Size", 0, Conversion::DropDownList, &Controls::CBX_JPEG_Size, 4},
        {kInteger, "CKB_Use_FTP", 0, Conversion::CheckBox, &Controls::CKB_Use_FTP},
        {kInteger, "CKB_Use_Same_File_Name", 0, Conversion::CheckBox,
         &Controls::CKB_Use_Same_File_Name},
        {kString, "EDT_File_Name", std::string("Img_"), Conversion::Text, &Controls::EDT_File_Name},
        {kString, "EDT_FTP_Server_Name", std::string(DefaultFtpHost()), Conversion::Text,
         &Controls::EDT_FTP_Server_Name},
        {kString, "EDT_FTP_Login", std::string(), Conversion::Text, &Controls::EDT_FTP_Login},
        {kString, "EDT_FTP_Password", std::string(), Conversion::Password,
         &Controls::EDT_FTP_Password},
        {kString, "EDT_FTP_TLS_Fingerprint", std::string(), Conversion::Text,
         &Controls::EDT_FTP_TLS_Fingerprint},
        {kStorage, "Keep_Days", 0, Conversion::NumericEdit, &Controls::Keep_Days},
        {kStorage, "Min_Free_MB", 1024, Conversion::NumericEdit, &Controls::Min_Free_MB},
        {kWeb, "Port", 0, Conversion::NumericEdit, &Controls::Web_Port},
        {kWeb, "Bind", std::string("127.0.0.1"), Conversion::Text, &Controls::Web_Bind},
        {kWeb, "User", std::string(), Conversion::Text, &Controls::Web_User},
        {kWeb, "Password", std::string(), Conversion::Password, &Controls::Web_Password},
        {kWeb, "Cert_File", std::string(), Conversion::Text, &Controls::Web_Cert_File},
        {kWeb, "Key_File", std::string(), Conversion::Text, &Controls::Web_Key_File},
        {kDetection, "Method", std::string("diagonal"), Conversion::Text,
         &Controls::Detection_Method},
        {kDetection, "Min_Frames", 1, Conversion::NumericEdit, &Controls::Min_Frames},
        {kDetection, "Mask", std::string(), Conversion::Text, &Controls::Mask},
        {kEvents, "On_Event_Start", std::string(), Conversion::Text, &Controls::On_Event_Start},
        {kEvents, "On_Event_End", std::string(), Conversion::Text, &Controls::On_Event_End},
        {kEvents, "On_File", std::string(), Conversion::Text, &Controls::On_File},
        {kEvents, "On_Fault", std::string(), Conversion::Text, &Controls::On_Fault},
        {kMqtt, "Host", std::string(), Conversion::Text, &Controls::MQTT_Host},
        {kMqtt, "Port", 0, Conversion::NumericEdit, &Controls::MQTT_Port},
        {kMqtt, "TLS", 0, Conversion::CheckBox, &Controls::MQTT_TLS},
        {kMqtt, "CA_File", std::string(), Conversion::Text, &Controls::MQTT_CA_File},
        {kMqtt, "User", std::string(), Conversion::Text, &Controls::MQTT_User},
        {kMqtt, "Password", std::string(), Conversion::Password, &Controls::MQTT_Password},
        {kMqtt, "Topic", DefaultMqttTopic(), Conversion::Text, &Controls::MQTT_Topic},
        {kMqtt, "Discovery", 1, Conversion::CheckBox, &Controls::MQTT_Discovery},
        {kS3, "Use_S3", 0, Conversion::CheckBox, &Controls::Use_S3},
        {kS3, "Endpoint", std::string(), Conversion::Text, &Controls::S3_Endpoint},
        {kS3, "Region", std::string("us-east-1"), Conversion::Text, &Controls::S3_Region},
        {kS3, "Bucket", std::string(), Conversion::Text, &Controls::S3_Bucket},
        {kS3, "Prefix", DefaultS3Prefix(), Conversion::Text, &Controls::S3_Prefix},
        {kS3, "Access_Key", std::string(), Conversion::Text, &Controls::S3_Access_Key},
        {kS3, "Secret_Key", std::string(), Conversion::Password, &Controls::S3_Secret_Key},
        {kS3, "Path_Style", 1, Conversion::CheckBox, &Controls::S3_Path_Style},
        {kS3, "CA_File", std::string(), Conversion::Text, &Controls::S3_CA_File},
        {kPicture, "Pre_Capture", 0, Conversion::NumericEdit, &Controls::Pre_Capture},
        {kPicture, "Timestamp", std::string(), Conversion::Text, &Controls::Timestamp},
        {kPicture, "Privacy", std::string(), Conversion::Text, &Controls::Privacy},
        {kFtp, "Max_Connections", 3, Conversion::NumericEdit, &Controls::Max_Connections},
        {kCamera, "Source", std::string(), Conversion::Address, &Controls::Camera_Source},
    }};
}

int ListIndex(int value, int lastIndex) {
    return value >= 0 && value <= lastIndex ? value : -1;
}

void Warn(SettingsWarnings* warnings, std::string text) {
    if (warnings != nullptr) {
        warnings->push_back(std::move(text));
    }
}

// How a message names a protected key.
std::string PasswordName(const SettingKey& k) {
    if (k.conversion == Conversion::Address) {
        return "camera address";
    }
    if (k.section == kS3) {
        return "S3 secret key";
    }
    return k.section == kWeb    ? "web password"
           : k.section == kMqtt ? "MQTT password"
                                : "FTP password";
}

void TakeNotes(SecretProtector& protector, SettingsWarnings* warnings) {
    for (std::string& note : protector.takeNotes()) {
        Warn(warnings, std::move(note));
    }
}

// The key's value as the file holds it, not created when missing; nothing when the
// key or the file is not there or cannot be read.
std::optional<std::string> StoredValue(const std::string& path, const SettingKey& k) {
    try {
        const std::optional<std::string> text = util::ReadWholeFileIfAny(path);
        if (!text) {
            return std::nullopt;
        }
        const auto value = IniFindValue(*text, k.section, k.key);
        return value ? std::optional<std::string>(*value) : std::nullopt;
    } catch (const std::runtime_error&) {
        return std::nullopt;  // the file routines fail on it the same way, and say so
    }
}

// "rtsp://user:secret@cam/live": a password in an address's authority.
bool HoldsCredentials(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = address.substr(scheme + 3);
    return rest.substr(0, rest.find('/')).find('@') != std::string_view::npos;
}

void SavePassword(const std::string& path, const SettingKey& k, const std::string& clear,
                  SecretProtector& protector, SettingsWarnings* warnings) {
    const std::optional<std::string> stored = StoredValue(path, k);
    // A stored value equal to the password is the password in the clear, to be protected.
    if (stored && !stored->empty() && *stored != clear) {
        try {
            if (protector.unprotect(*stored) == clear) {
                return;  // the same password: its stored form stays
            }
        } catch (const std::exception&) {
            if (clear.empty()) {
                // Loaded empty because it could not be read (the load said so): kept
                // until a password is typed again.
                return;
            }
        }
    }
    if (clear.empty()) {
        // Stored empty, as the protector would store it: a key that cannot be used then
        // says nothing about a secret nobody set (the S3 key of a recorder without S3).
        IniWriteString(path, k.section, k.key, "");
        return;
    }
    try {
        // No password has nothing to protect (the protectors give "" for it too): no key needed.
        IniWriteString(path, k.section, k.key,
                       clear.empty() ? std::string() : protector.protect(clear));
    } catch (const std::exception& e) {
        Warn(warnings, "The " + PasswordName(k) + " was not saved (" + e.what() +
                           "); the settings file keeps the value it had.");
    }
}

// Whether the file holds the key now.
bool Holds(const std::string& path, const SettingKey& k) {
    return StoredValue(path, k).has_value();
}

// The key's value into its control. False when the file neither holds the key nor
// took its default: the control then gets the default all the same.
bool Load(const std::string& path, const SettingKey& k, Controls& controls,
          SecretProtector& protector, SettingsWarnings* warnings) {
    if (const auto* number = std::get_if<std::int32_t>(&k.defaultValue)) {
        std::int32_t value = IniReadInteger(path, k.section, k.key, *number);
        // A read that could not create the key gives 0; only then is the file asked.
        const bool held = value != 0 || Holds(path, k);
        if (!held) {
            value = *number;
        }
        switch (k.conversion) {
            case Conversion::RadioGroup:
                controls.*std::get<int Controls::*>(k.member) = std::clamp(value, -1, k.lastIndex);
                break;
            case Conversion::DropDownList:
                controls.*std::get<int Controls::*>(k.member) = ListIndex(value, k.lastIndex);
                break;
            case Conversion::CheckBox:
                controls.*std::get<bool Controls::*>(k.member) = value == 1;
                break;
            default:
                controls.*std::get<std::string Controls::*>(k.member) = std::to_string(value);
                break;
        }
        return held;
    }
    const std::string& defaultText = std::get<std::string>(k.defaultValue);
    std::string value = IniReadString(path, k.section, k.key, defaultText);
    const bool held = !value.empty() || Holds(path, k);
    if (!held) {
        value = defaultText;
    }
    if (k.conversion == Conversion::Password || k.conversion == Conversion::Address) {
        try {
            value = protector.unprotect(value);
        } catch (const std::exception& e) {
            Warn(warnings, "The " + PasswordName(k) + " could not be read (" + e.what() + "); " +
                               (k.conversion == Conversion::Address ? "choose the camera again"
                                : k.section == kS3                  ? "write it again"
                                                                    : "type it again") +
                               ". Until then the settings file keeps it as it is.");
            value.clear();
        }
        TakeNotes(protector, warnings);
    }
    controls.*std::get<std::string Controls::*>(k.member) = std::move(value);
    return held;
}

// The text a key other than the password is saved as.
std::string StoredText(const SettingKey& k, const Controls& controls) {
    switch (k.conversion) {
        case Conversion::RadioGroup:
            return std::to_string(
                std::clamp(controls.*std::get<int Controls::*>(k.member), -1, k.lastIndex));
        case Conversion::DropDownList:
            return std::to_string(
                ListIndex(controls.*std::get<int Controls::*>(k.member), k.lastIndex));
        case Conversion::CheckBox:
            return controls.*std::get<bool Controls::*>(k.member) ? "1" : "0";
        case Conversion::NumericEdit:
            return std::to_string(
                util::NumericEditValue(controls.*std::get<std::string Controls::*>(k.member)));
        case Conversion::Text:
        case Conversion::Password:
        case Conversion::Address:
            return controls.*std::get<std::string Controls::*>(k.member);
    }
    return {};
}

// The value a file holds once `text` is written to the key: the writer keeps a
// value up to its first line break and without blanks around it.
std::string AsStored(const SettingKey& k, std::string_view text) {
    const std::string alone = IniSetValue({}, k.section, k.key, text);
    return std::string(IniFindValue(alone, k.section, k.key).value_or(std::string_view()));
}

// Names in the file are read without regard to ASCII letter case.
bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// A value as a sentence shows it: cut, so that a long one cannot fill the status line.
std::string Shown(std::string_view value) {
    constexpr std::size_t kLongest = 60;
    return value.size() <= kLongest ? std::string(value)
                                    : std::string(value.substr(0, kLongest)) + "...";
}

// Why a number key's value is not what the key holds; nothing when it is.
std::optional<std::string> NumberProblem(const SettingKey& k, std::string_view value) {
    const std::optional<std::int32_t> number = IniIntegerValue(value);
    if (!number) {
        return "is not a whole number";
    }
    const std::string range = " (-1 to " + std::to_string(k.lastIndex) + ")";
    switch (k.conversion) {
        case Conversion::RadioGroup:
        case Conversion::DropDownList:
            if (*number < -1 || *number > k.lastIndex) {
                return "is out of range" + range;
            }
            break;
        case Conversion::CheckBox:
            if (*number != 0 && *number != 1) {
                return std::string("is neither 0 nor 1");
            }
            break;
        default:
            break;
    }
    return std::nullopt;
}

// What the file holds that its keys do not: a number key's value that is none or out of
// range, and a key the program does not know in a section it owns. The value used is the
// one the file format has always given (an "abc" reads as 0), and the close writes it back.
void CheckValues(std::string_view text, const Controls& controls, SettingsWarnings* warnings) {
    const auto keys = SettingKeys();
    std::vector<std::string_view> sections;
    for (const SettingKey& k : keys) {
        if (std::find(sections.begin(), sections.end(), k.section) == sections.end()) {
            sections.push_back(k.section);
        }
        if (!std::holds_alternative<std::int32_t>(k.defaultValue)) {
            continue;
        }
        const std::optional<std::string_view> value = IniFindValue(text, k.section, k.key);
        if (!value) {
            continue;
        }
        if (const auto problem = NumberProblem(k, *value)) {
            Warn(warnings, "The setting " + std::string(k.key) + "=" + Shown(*value) + " " +
                               *problem + "; " + StoredText(k, controls) + " is used.");
        }
    }
    for (const std::string_view section : sections) {
        for (const std::string_view name : IniKeyNames(text, section)) {
            const bool known = std::any_of(keys.begin(), keys.end(), [&](const SettingKey& k) {
                return k.section == section && SameName(k.key, name);
            });
            if (!known) {
                Warn(warnings, "The setting " + Shown(name) + " in [" + std::string(section) +
                                   "] is not known; it is left as it is and not used.");
            }
        }
    }
}

std::string CannotSave(const std::string& path) {
    return "The settings cannot be saved to " + path + ": " + WhyNotWritable(path) + ".";
}

void Save(const std::string& path, const SettingKey& k, const Controls& controls,
          SecretProtector& protector, SettingsWarnings* warnings) {
    if (k.conversion == Conversion::Password ||
        (k.conversion == Conversion::Address &&
         HoldsCredentials(controls.*std::get<std::string Controls::*>(k.member)))) {
        SavePassword(path, k, controls.*std::get<std::string Controls::*>(k.member), protector,
                     warnings);
        TakeNotes(protector, warnings);
        return;
    }
    IniWriteString(path, k.section, k.key, StoredText(k, controls));
}

// What keeps the settings file from being read or saved, as a sentence for the user.
std::optional<std::string> SettingsFileProblem(const std::string& path, bool saving) {
    try {
        switch (util::FactsOf(path, util::Links::Follow).kind) {
            case util::EntryKind::Folder:
                return path + " is a folder, not a settings file: the settings are neither read " +
                       "nor saved. Move it away.";
            case util::EntryKind::File:
                if (util::MayWrite(path)) {
                    return std::nullopt;
                }
                // Read-only on purpose, as a rule: left as it is.
                return saving ? "The settings were not saved: " + path + " is read-only."
                              : path + " is read-only: changed settings will not be saved.";
            default:
                return std::nullopt;
        }
    } catch (const std::runtime_error& e) {
        return std::string("The settings file cannot be used: ") + e.what();
    }
}

}  // namespace

std::string SettingsFilePath(std::string_view App_Dir) {
    return std::string(App_Dir) + "datas.ini";
}

std::string_view DefaultFtpHost() {
    return VARDENO_DEFAULT_FTP_HOST;
}

Controls LoadControls(const std::string& iniPath, SecretProtector& protector,
                      SettingsWarnings* warnings) {
    auto problem = SettingsFileProblem(iniPath, false);
    if (problem) {
        Warn(warnings, std::move(*problem));
    }
    Controls controls;
    bool allHeld = true;
    for (const SettingKey& k : SettingKeys()) {
        allHeld = Load(iniPath, k, controls, protector, warnings) && allHeld;
    }
    // A settings file that is a folder or read-only has been named already.
    if (!allHeld && !problem) {
        Warn(warnings, CannotSave(iniPath));
    }
    try {
        if (const std::optional<std::string> text = util::ReadWholeFileIfAny(iniPath)) {
            CheckValues(*text, controls, warnings);
        }
    } catch (const std::runtime_error&) {
        // Unreadable: the keys loaded their defaults, and the problem above says why.
    }
    return controls;
}

void SaveControls(const std::string& iniPath, const Controls& controls, SecretProtector& protector,
                  SettingsWarnings* warnings) {
    auto problem = SettingsFileProblem(iniPath, true);
    if (problem) {
        Warn(warnings, *problem);
    }
    for (const SettingKey& k : SettingKeys()) {
        Save(iniPath, k, controls, protector, warnings);
    }
    // The writes report nothing; the file itself says whether it took them. The
    // password has its own rules (it may keep its stored form) and its own warnings.
    std::optional<std::string> text;
    try {
        text = util::ReadWholeFileIfAny(iniPath);
    } catch (const std::runtime_error&) {
        text.reset();  // unreadable: holds nothing
    }
    const std::string_view body = text ? std::string_view(*text) : std::string_view();
    for (const SettingKey& k : SettingKeys()) {
        if (k.conversion == Conversion::Password ||
            (k.conversion == Conversion::Address &&
             HoldsCredentials(controls.*std::get<std::string Controls::*>(k.member)))) {
            continue;
        }
        const std::string expected = AsStored(k, StoredText(k, controls));
        if (IniFindValue(body, k.section, k.key) != std::optional<std::string_view>(expected)) {
            throw std::runtime_error(problem ? *problem : CannotSave(iniPath));
        }
    }
}

}  // namespace vardeno::settings
