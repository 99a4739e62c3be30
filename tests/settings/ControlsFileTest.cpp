#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fakes/TempFolder.h"
#include "settings/IniFile.h"
#include "settings/IniText.h"
#include "settings/Settings.h"
#include "settings/SodiumProtector.h"

namespace vardeno::settings {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::WriteFile;

class ControlsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* home = std::getenv("HOME");
        savedHome_ = home ? std::optional<std::string>(home) : std::nullopt;
        ::setenv("HOME", "/home/tester", 1);
    }
    void TearDown() override {
        if (savedHome_) {
            ::setenv("HOME", savedHome_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
    }

    std::string value(const std::string& section, const std::string& key) {
        const std::string text = ReadFile(ini);
        const auto found = IniFindValue(text, section, key);
        return found ? std::string(*found) : "<missing>";
    }

    TempFolder dir;
    const std::string ini = SettingsFilePath(dir.dest());
    SodiumProtector protector{dir.dest()};

  private:
    std::optional<std::string> savedHome_;
};

TEST_F(ControlsFile, FirstActivationCreatesEveryKeyInOrderWithItsDefault) {
    const Controls loaded = LoadControls(ini, protector);
    EXPECT_EQ(dir / "datas.ini", ini);
    EXPECT_EQ(
        "[integer]\n"
        "RGP_Rec_Launch=0\n"
        "RGP_Mode_Start=0\n"
        "EDT_Seuil_Detect=5\n"
        "EDT_Timer_Refresh=200\n"
        "EDT_Delay_Avant_Rec=5\n"
        "EDT_Delay_Apres_Rec=20\n"
        "CBX_JPEG_Size=0\n"
        "CKB_Use_FTP=0\n"
        "CKB_Use_Same_File_Name=0\n"
        "[string]\n"
        "DED_Dest_Folder=/home/tester/Pictures/Vardeno\n"
        "EDT_File_Name=Img_\n"
        "EDT_FTP_Server_Name=" +
            std::string(DefaultFtpHost()) +
            "\n"
            "EDT_FTP_Login=\n"
            "EDT_FTP_Password=\n"
            "EDT_FTP_TLS_Fingerprint=\n",
        ReadFile(ini));

    Controls expected;
    expected.RGP_Rec_Launch = 0;
    expected.RGP_Mode_Start = 0;
    expected.DED_Dest_Folder = "/home/tester/Pictures/Vardeno";
    expected.EDT_Seuil_Detect = "5";
    expected.EDT_Timer_Refresh = "200";
    expected.EDT_Delay_Avant_Rec = "5";
    expected.EDT_Delay_Apres_Rec = "20";
    expected.CBX_JPEG_Size = 0;
    expected.EDT_FTP_Server_Name = std::string(DefaultFtpHost());
    EXPECT_EQ(expected, loaded);
    EXPECT_FALSE(DefaultFtpHost().empty());
}

TEST_F(ControlsFile, SaveThenLoadGivesTheSameControls) {
    Controls c;
    c.RGP_Rec_Launch = 2;
    c.RGP_Mode_Start = 1;
    c.DED_Dest_Folder = "/data/cam";
    c.EDT_Seuil_Detect = "12";
    c.EDT_Timer_Refresh = "30";  // below 50: stored unchanged
    c.EDT_Delay_Avant_Rec = "-4";
    c.EDT_Delay_Apres_Rec = "0";
    c.CBX_JPEG_Size = 4;
    c.CKB_Use_FTP = true;
    c.CKB_Use_Same_File_Name = true;
    c.EDT_File_Name = "Cam_";
    c.EDT_FTP_Server_Name = "ftp.local";
    c.EDT_FTP_Login = "me";
    c.EDT_FTP_Password = "s3cret pass";
    SaveControls(ini, c, protector);
    EXPECT_EQ(c, LoadControls(ini, protector));
    EXPECT_EQ("30", value("integer", "EDT_Timer_Refresh"));
    const std::string stored = value("string", "EDT_FTP_Password");
    EXPECT_EQ(0u, stored.find("protected:1:"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("s3cret"));
}

// What a hand-edited value loads as, and what the next close stores.
TEST_F(ControlsFile, HandEditedValues) {
    struct Case {
        const char* key;
        const char* written;
        std::string Controls::*text = nullptr;
        int Controls::*index = nullptr;
        bool Controls::*check = nullptr;
        std::string loadedText;
        int loadedNumber = 0;  // index, or check state as 0/1
        const char* saved;
    };
    const Case cases[] = {
        {"EDT_Timer_Refresh", "abc", &Controls::EDT_Timer_Refresh, nullptr, nullptr, "0", 0, "0"},
        {"EDT_Timer_Refresh", "0x64", &Controls::EDT_Timer_Refresh, nullptr, nullptr, "100", 0,
         "100"},
        {"EDT_Seuil_Detect", "$1F", &Controls::EDT_Seuil_Detect, nullptr, nullptr, "31", 0, "31"},
        {"EDT_Delay_Avant_Rec", "-0x10", &Controls::EDT_Delay_Avant_Rec, nullptr, nullptr, "-16", 0,
         "-16"},
        {"EDT_Delay_Apres_Rec", "", &Controls::EDT_Delay_Apres_Rec, nullptr, nullptr, "0", 0, "0"},
        {"EDT_Delay_Apres_Rec", "99999999999", &Controls::EDT_Delay_Apres_Rec, nullptr, nullptr,
         "0", 0, "0"},
        {"CKB_Use_FTP", "2", nullptr, nullptr, &Controls::CKB_Use_FTP, "", 0, "0"},
        {"CKB_Use_FTP", "1", nullptr, nullptr, &Controls::CKB_Use_FTP, "", 1, "1"},
        {"CKB_Use_Same_File_Name", "-1", nullptr, nullptr, &Controls::CKB_Use_Same_File_Name, "", 0,
         "0"},
        {"RGP_Rec_Launch", "7", nullptr, &Controls::RGP_Rec_Launch, nullptr, "", 2, "2"},
        {"RGP_Rec_Launch", "-5", nullptr, &Controls::RGP_Rec_Launch, nullptr, "", -1, "-1"},
        {"RGP_Mode_Start", "2", nullptr, &Controls::RGP_Mode_Start, nullptr, "", 1, "1"},
        {"CBX_JPEG_Size", "9", nullptr, &Controls::CBX_JPEG_Size, nullptr, "", -1, "-1"},
        {"CBX_JPEG_Size", "-2", nullptr, &Controls::CBX_JPEG_Size, nullptr, "", -1, "-1"},
        {"CBX_JPEG_Size", "3", nullptr, &Controls::CBX_JPEG_Size, nullptr, "", 3, "3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.written);
        WriteFile(ini, std::string("[integer]\n") + c.key + "=" + c.written + "\n");
        const Controls loaded = LoadControls(ini, protector);
        if (c.text) {
            EXPECT_EQ(c.loadedText, loaded.*c.text);
        } else if (c.index) {
            EXPECT_EQ(c.loadedNumber, loaded.*c.index);
        } else {
            EXPECT_EQ(c.loadedNumber == 1, loaded.*c.check);
        }
        // Present, even when empty: not replaced by the default.
        EXPECT_EQ(c.written, value("integer", c.key));
        SaveControls(ini, loaded, protector);
        EXPECT_EQ(c.saved, value("integer", c.key));
    }
}

TEST_F(ControlsFile, KeysInOtherLetterCaseAreFoundAndNotAddedAgain) {
    WriteFile(ini,
              "[INTEGER]\nrgp_rec_launch=1\nedt_timer_refresh=75\n[String]\nedt_file_name=Low_\n");
    const Controls loaded = LoadControls(ini, protector);
    EXPECT_EQ(1, loaded.RGP_Rec_Launch);
    EXPECT_EQ("75", loaded.EDT_Timer_Refresh);
    EXPECT_EQ("Low_", loaded.EDT_File_Name);
    SaveControls(ini, loaded, protector);
    const std::string text = ReadFile(ini);
    EXPECT_EQ(std::string::npos, text.find("RGP_Rec_Launch"));
    EXPECT_EQ(std::string::npos, text.find("EDT_Timer_Refresh"));
    EXPECT_EQ(std::string::npos, text.find("EDT_File_Name"));
    EXPECT_EQ(std::string::npos, text.find("[integer]"));  // nor a second section
    EXPECT_EQ(std::string::npos, text.find("[string]"));
    EXPECT_NE(std::string::npos, text.find("rgp_rec_launch=1\n"));
    EXPECT_NE(std::string::npos, text.find("edt_file_name=Low_\n"));
}

TEST_F(ControlsFile, ClearPasswordIsUsedAndStoredProtectedAtTheNextSave) {
    WriteFile(ini, "[string]\nEDT_FTP_Password=hunter2\n");
    const Controls loaded = LoadControls(ini, protector);
    EXPECT_EQ("hunter2", loaded.EDT_FTP_Password);
    EXPECT_EQ("hunter2", value("string", "EDT_FTP_Password"));  // loading rewrites nothing
    SaveControls(ini, loaded, protector);
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("hunter2"));
    EXPECT_EQ("hunter2", LoadControls(ini, protector).EDT_FTP_Password);
}

TEST_F(ControlsFile, PasswordOfAnotherKeyLoadsEmpty) {
    TempFolder otherDir;
    SodiumProtector other(otherDir.dest());
    WriteFile(ini, "[string]\nEDT_FTP_Password=" + other.protect("theirs") + "\n");
    EXPECT_EQ("", LoadControls(ini, protector).EDT_FTP_Password);
}

TEST_F(ControlsFile, EmptyPasswordIsStoredEmpty) {
    Controls c;
    SaveControls(ini, c, protector);
    EXPECT_EQ("", value("string", "EDT_FTP_Password"));
}

// A protector that cannot protect: the password must not reach the file in the clear.
class BrokenProtector : public SecretProtector {
  public:
    std::string protect(std::string_view) override { throw std::runtime_error("no key"); }
    std::string unprotect(std::string_view) override { throw std::runtime_error("no key"); }
};

TEST_F(ControlsFile, PasswordThatCannotBeProtectedKeepsTheStoredValue) {
    WriteFile(ini, "[string]\nEDT_FTP_Password=protected:1:old\n");
    BrokenProtector broken;
    Controls c = LoadControls(ini, broken);
    EXPECT_EQ("", c.EDT_FTP_Password);
    c.EDT_FTP_Password = "new clear";
    SaveControls(ini, c, broken);
    EXPECT_EQ("protected:1:old", value("string", "EDT_FTP_Password"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("new clear"));
}

TEST_F(ControlsFile, UnrelatedLinesOfAHandWrittenFileSurviveLoadAndSave) {
    const std::string before =
        "; my settings\r\n"
        "\r\n"
        "[window]\r\n"
        "Left=10\r\n"
        "[integer]\r\n"
        "RGP_Rec_Launch = 1\r\n"
        "; keep this comment\r\n"
        "Unknown_Key=42\r\n"
        "EDT_Timer_Refresh=100\r\n"
        "garbage line without equals\r\n"
        "\r\n"
        "[string]\r\n"
        "DED_Dest_Folder=/data/cam\r\n"
        "[extra]\r\n"
        "EDT_File_Name=not this one";
    WriteFile(ini, before);
    Controls c = LoadControls(ini, protector);
    EXPECT_EQ(1, c.RGP_Rec_Launch);
    EXPECT_EQ("100", c.EDT_Timer_Refresh);
    EXPECT_EQ("/data/cam", c.DED_Dest_Folder);
    EXPECT_EQ("Img_", c.EDT_File_Name);  // the key of another section does not count

    c.RGP_Rec_Launch = 0;
    c.EDT_Timer_Refresh = "250";
    SaveControls(ini, c, protector);

    const std::string expected =
        "; my settings\r\n"
        "\r\n"
        "[window]\r\n"
        "Left=10\r\n"
        "[integer]\r\n"
        "RGP_Rec_Launch = 0\r\n"
        "; keep this comment\r\n"
        "Unknown_Key=42\r\n"
        "EDT_Timer_Refresh=250\r\n"
        "RGP_Mode_Start=0\r\n"
        "EDT_Seuil_Detect=5\r\n"
        "EDT_Delay_Avant_Rec=5\r\n"
        "EDT_Delay_Apres_Rec=20\r\n"
        "CBX_JPEG_Size=0\r\n"
        "CKB_Use_FTP=0\r\n"
        "CKB_Use_Same_File_Name=0\r\n"
        "garbage line without equals\r\n"
        "\r\n"
        "[string]\r\n"
        "DED_Dest_Folder=/data/cam\r\n"
        "EDT_File_Name=Img_\r\n"
        "EDT_FTP_Server_Name=" +
        std::string(DefaultFtpHost()) +
        "\r\n"
        "EDT_FTP_Login=\r\n"
        "EDT_FTP_Password=\r\n"
        "EDT_FTP_TLS_Fingerprint=\r\n"
        "[extra]\r\n"
        "EDT_File_Name=not this one";
    EXPECT_EQ(expected, ReadFile(ini));
}

TEST_F(ControlsFile, GarbageFileLoadsAndTheCloseKeepsIt) {
    static constexpr char kHead[] = "\0\0\x7f\xff[integer\n=5\n[]\n";
    std::string garbage(kHead, sizeof kHead - 1);
    garbage += std::string(10 * 1024 * 1024, '\xAB');
    WriteFile(ini, garbage);
    Controls c = LoadControls(ini, protector);
    EXPECT_EQ("200", c.EDT_Timer_Refresh);
    c.CKB_Use_FTP = true;
    SaveControls(ini, c, protector);
    const std::string after = ReadFile(ini);
    EXPECT_EQ(0, after.compare(0, garbage.size(), garbage));
    EXPECT_EQ(c, LoadControls(ini, protector));
}

TEST_F(ControlsFile, UnwritableFolderLoadsEmptyTextsAndZeros) {
    WriteFile(dir / "plain", "x");
    const std::string badIni = SettingsFilePath(dir / "plain/");
    const Controls c = LoadControls(badIni, protector);
    Controls expected;
    expected.RGP_Rec_Launch = 0;
    expected.RGP_Mode_Start = 0;
    expected.DED_Dest_Folder = "";
    expected.EDT_Seuil_Detect = "0";
    expected.EDT_Timer_Refresh = "0";
    expected.EDT_Delay_Avant_Rec = "0";
    expected.EDT_Delay_Apres_Rec = "0";
    expected.CBX_JPEG_Size = 0;
    expected.EDT_File_Name = "";
    EXPECT_EQ(expected, c);
    SaveControls(badIni, c, protector);  // swallowed
    EXPECT_EQ("x", ReadFile(dir / "plain"));
}

}  // namespace
}  // namespace vardeno::settings
