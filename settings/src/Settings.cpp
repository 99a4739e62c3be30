#include "settings/Settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <variant>

#include "settings/AppDir.h"
#include "settings/IniFile.h"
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

// Every key, in the order the activation loads them and the close saves them.
std::array<SettingKey, 15> SettingKeys() {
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
    }};
}

int listIndex(int value, int lastIndex) {
    return value >= 0 && value <= lastIndex ? value : -1;
}

void load(const std::string& path, const SettingKey& k, Controls& controls,
          SecretProtector& protector) {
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
        } catch (const std::exception&) {
            value.clear();
        }
    }
    controls.*std::get<std::string Controls::*>(k.member) = std::move(value);
}

void save(const std::string& path, const SettingKey& k, const Controls& controls,
          SecretProtector& protector) {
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
            try {
                IniWriteString(
                    path, k.section, k.key,
                    protector.protect(controls.*std::get<std::string Controls::*>(k.member)));
            } catch (const std::exception&) {
                // Never stored in the clear: without protection the stored value stays as it was.
            }
            return;
    }
}

}  // namespace

std::string SettingsFilePath(std::string_view App_Dir) {
    return std::string(App_Dir) + "datas.ini";
}

std::string_view DefaultFtpHost() {
    return VARDENO_DEFAULT_FTP_HOST;
}

Controls LoadControls(const std::string& iniPath, SecretProtector& protector) {
    Controls controls;
    for (const SettingKey& k : SettingKeys()) {
        load(iniPath, k, controls, protector);
    }
    return controls;
}

void SaveControls(const std::string& iniPath, const Controls& controls,
                  SecretProtector& protector) {
    for (const SettingKey& k : SettingKeys()) {
        save(iniPath, k, controls, protector);
    }
}

}  // namespace vardeno::settings
