#include "settings/Settings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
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
std::array<SettingKey, 14> SettingKeys() {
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
    }};
}

int listIndex(int value, int lastIndex) {
    return value >= 0 && value <= lastIndex ? value : -1;
}

// The file's text as the checks below read it; empty when it cannot be read.
std::string FileText(const std::string& path) {
    try {
        std::string text = util::ReadWholeFileIfAny(path).value_or(std::string());
        constexpr std::string_view kBom = "\xEF\xBB\xBF";
        if (text.starts_with(kBom)) {
            text.erase(0, kBom.size());
        }
        return text;
    } catch (const std::exception&) {
        return {};  // a file that cannot be read holds no key
    }
}

bool Holds(const std::string& path, const SettingKey& k) {
    return IniFindValue(FileText(path), k.section, k.key).has_value();
}

// The key's value into its control. False when the file neither holds the key nor
// took its default: the control then gets the default all the same.
bool load(const std::string& path, const SettingKey& k, Controls& controls,
          SecretProtector& protector) {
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
                controls.*std::get<int Controls::*>(k.member) = listIndex(value, k.lastIndex);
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
    if (k.conversion == Conversion::Password) {
        try {
            value = protector.unprotect(value);
        } catch (const std::exception&) {
            value.clear();
        }
    }
    controls.*std::get<std::string Controls::*>(k.member) = std::move(value);
    return held;
}

// The text the key is saved as. Throws when the password cannot be protected.
std::string storedText(const SettingKey& k, const Controls& controls, SecretProtector& protector) {
    switch (k.conversion) {
        case Conversion::RadioGroup:
            return std::to_string(
                std::clamp(controls.*std::get<int Controls::*>(k.member), -1, k.lastIndex));
        case Conversion::DropDownList:
            return std::to_string(
                listIndex(controls.*std::get<int Controls::*>(k.member), k.lastIndex));
        case Conversion::CheckBox:
            return controls.*std::get<bool Controls::*>(k.member) ? "1" : "0";
        case Conversion::NumericEdit:
            return std::to_string(
                util::NumericEditValue(controls.*std::get<std::string Controls::*>(k.member)));
        case Conversion::Text:
            return controls.*std::get<std::string Controls::*>(k.member);
        case Conversion::Password:
            return protector.protect(controls.*std::get<std::string Controls::*>(k.member));
    }
    return {};
}

// The value a file holds once `text` is written to the key: the writer keeps a
// value up to its first line break and without blanks around it.
std::string asStored(const SettingKey& k, std::string_view text) {
    const std::string alone = IniSetValue({}, k.section, k.key, text);
    return std::string(IniFindValue(alone, k.section, k.key).value_or(std::string_view()));
}

[[noreturn]] void cannotSave(const std::string& path, std::string_view reason) {
    throw std::runtime_error("settings cannot be saved to " + path + ": " + std::string(reason));
}

}  // namespace

std::string SettingsFilePath(std::string_view App_Dir) {
    return std::string(App_Dir) + "datas.ini";
}

std::string_view DefaultFtpHost() {
    return VARDENO_DEFAULT_FTP_HOST;
}

LoadedControls LoadControls(const std::string& iniPath, SecretProtector& protector) {
    LoadedControls loaded;
    bool allHeld = true;
    for (const SettingKey& k : SettingKeys()) {
        allHeld = load(iniPath, k, loaded.controls, protector) && allHeld;
    }
    if (!allHeld) {
        loaded.cannotSave =
            "settings cannot be saved to " + iniPath + ": " + WhyNotWritable(iniPath);
    }
    return loaded;
}

void SaveControls(const std::string& iniPath, const Controls& controls,
                  SecretProtector& protector) {
    std::string unprotected;
    std::vector<std::pair<const SettingKey*, std::string>> expected;
    const auto keys = SettingKeys();
    for (const SettingKey& k : keys) {
        std::string text;
        try {
            text = storedText(k, controls, protector);
        } catch (const std::exception& e) {
            // Never stored in the clear: without protection the stored value stays as it was.
            unprotected = std::string("the FTP password cannot be protected: ") + e.what();
            continue;
        }
        IniWriteString(iniPath, k.section, k.key, text);
        expected.emplace_back(&k, asStored(k, text));
    }
    // The writes report nothing; the file itself says whether it took them.
    const std::string text = FileText(iniPath);
    for (const auto& [k, value] : expected) {
        if (IniFindValue(text, k->section, k->key) != std::optional<std::string_view>(value)) {
            cannotSave(iniPath, WhyNotWritable(iniPath));
        }
    }
    if (!unprotected.empty()) {
        cannotSave(iniPath, unprotected);
    }
}

}  // namespace vardeno::settings
