#include "settings/Settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <variant>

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

// Every key, in the order the activation loads them and the close saves them.
std::array<SettingKey, 17> SettingKeys() {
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
    }};
}

int listIndex(int value, int lastIndex) {
    return value >= 0 && value <= lastIndex ? value : -1;
}

void Warn(SettingsWarnings* warnings, std::string text) {
    if (warnings != nullptr) {
        warnings->push_back(std::move(text));
    }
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
    try {
        IniWriteString(path, k.section, k.key, protector.protect(clear));
    } catch (const std::exception& e) {
        Warn(warnings, std::string("The FTP password was not saved (") + e.what() +
                           "); the settings file keeps the value it had.");
    }
}

void load(const std::string& path, const SettingKey& k, Controls& controls,
          SecretProtector& protector, SettingsWarnings* warnings) {
    if (const auto* number = std::get_if<std::int32_t>(&k.defaultValue)) {
        const std::int32_t value = IniReadInteger(path, k.section, k.key, *number);
        switch (k.conversion) {
            case Conversion::RadioGroup:
                controls.*std::get<int Controls::*>(k.member) = std::clamp(value, -1, k.lastIndex);
                return;
            case Conversion::DropDownList:
                controls.*std::get<int Controls::*>(k.member) = listIndex(value, k.lastIndex);
                return;
            case Conversion::CheckBox:
                controls.*std::get<bool Controls::*>(k.member) = value == 1;
                return;
            default:
                controls.*std::get<std::string Controls::*>(k.member) = std::to_string(value);
                return;
        }
    }
    std::string value =
        IniReadString(path, k.section, k.key, std::get<std::string>(k.defaultValue));
    if (k.conversion == Conversion::Password) {
        try {
            value = protector.unprotect(value);
        } catch (const std::exception& e) {
            Warn(warnings, std::string("The FTP password could not be read (") + e.what() +
                               "); type it again. Until then the settings file keeps it as it is.");
            value.clear();
        }
        TakeNotes(protector, warnings);
    }
    controls.*std::get<std::string Controls::*>(k.member) = std::move(value);
}

void save(const std::string& path, const SettingKey& k, const Controls& controls,
          SecretProtector& protector, SettingsWarnings* warnings) {
    switch (k.conversion) {
        case Conversion::RadioGroup:
            IniWriteInteger(
                path, k.section, k.key,
                std::clamp(controls.*std::get<int Controls::*>(k.member), -1, k.lastIndex));
            return;
        case Conversion::DropDownList:
            IniWriteInteger(path, k.section, k.key,
                            listIndex(controls.*std::get<int Controls::*>(k.member), k.lastIndex));
            return;
        case Conversion::CheckBox:
            IniWriteInteger(path, k.section, k.key,
                            controls.*std::get<bool Controls::*>(k.member) ? 1 : 0);
            return;
        case Conversion::NumericEdit:
            IniWriteInteger(
                path, k.section, k.key,
                util::NumericEditValue(controls.*std::get<std::string Controls::*>(k.member)));
            return;
        case Conversion::Text:
            IniWriteString(path, k.section, k.key,
                           controls.*std::get<std::string Controls::*>(k.member));
            return;
        case Conversion::Password:
            SavePassword(path, k, controls.*std::get<std::string Controls::*>(k.member), protector,
                         warnings);
            TakeNotes(protector, warnings);
            return;
    }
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
    if (auto problem = SettingsFileProblem(iniPath, false)) {
        Warn(warnings, std::move(*problem));
    }
    Controls controls;
    for (const SettingKey& k : SettingKeys()) {
        load(iniPath, k, controls, protector, warnings);
    }
    return controls;
}

void SaveControls(const std::string& iniPath, const Controls& controls, SecretProtector& protector,
                  SettingsWarnings* warnings) {
    if (auto problem = SettingsFileProblem(iniPath, true)) {
        Warn(warnings, std::move(*problem));
    }
    for (const SettingKey& k : SettingKeys()) {
        save(iniPath, k, controls, protector, warnings);
    }
}

}  // namespace vardeno::settings
