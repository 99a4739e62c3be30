#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "fakes/TempFolder.h"
#include "settings/AppDir.h"
#include "settings/IniFile.h"
#include "settings/IniText.h"
#include "settings/Settings.h"
#include "settings/SodiumProtector.h"

namespace vardeno::settings {
namespace {

using fakes::ReadFile;
using fakes::TempFolder;
using fakes::WriteFile;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::ThrowsMessage;

std::string StoredPassword(const std::string& path) {
    const std::string text = ReadFile(path);
    return std::string(IniFindValue(text, "string", "EDT_FTP_Password").value_or("<missing>"));
}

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
            "EDT_FTP_TLS_Fingerprint=\n"
            "[storage]\n"
            "Keep_Days=0\n"
            "Min_Free_MB=1024\n"
            "[web]\n"
            "Port=0\n"
            "Bind=127.0.0.1\n"
            "User=\n"
            "Password=\n"
            "Cert_File=\n"
            "Key_File=\n"
            "[detection]\n"
            "Method=diagonal\n"
            "Min_Frames=1\n"
            "Mask=\n"
            "[events]\n"
            "On_Event_Start=\n"
            "On_Event_End=\n"
            "On_File=\n"
            "On_Fault=\n"
            "[mqtt]\n"
            "Host=\n"
            "Port=0\n"
            "TLS=0\n"
            "CA_File=\n"
            "User=\n"
            "Password=\n"
            "Topic=" +
            DefaultMqttTopic() +
            "\n"
            "Discovery=1\n"
            "[s3]\n"
            "Use_S3=0\n"
            "Endpoint=\n"
            "Region=us-east-1\n"
            "Bucket=\n"
            "Prefix=" +
            DefaultS3Prefix() +
            "\n"
            "Access_Key=\n"
            "Secret_Key=\n"
            "Path_Style=1\n"
            "CA_File=\n"
            "[picture]\n"
            "Pre_Capture=0\n"
            "Timestamp=\n"
            "Privacy=\n"
            "[ftp]\n"
            "Max_Connections=3\n"
            "[camera]\n"
            "Source=\n",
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
    expected.MQTT_Topic = DefaultMqttTopic();
    expected.S3_Prefix = DefaultS3Prefix();
    EXPECT_EQ(expected, loaded);
    EXPECT_FALSE(DefaultFtpHost().empty());
    EXPECT_TRUE(DefaultMqttTopic().starts_with("vardeno/"));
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
    c.Keep_Days = "30";
    c.Min_Free_MB = "0";
    c.On_Event_Start = "notify-send 'Motion' \"event %e in %d\"";
    c.On_File = "curl -T %f https://example.org/";
    c.MQTT_Host = "broker.local";
    c.MQTT_Port = "8883";
    c.MQTT_TLS = true;
    c.MQTT_CA_File = "/etc/ssl/home-ca.pem";
    c.MQTT_User = "cam";
    c.MQTT_Password = "mqtt pass";
    c.MQTT_Topic = "home/cam1";
    c.MQTT_Discovery = false;
    c.Use_S3 = true;
    c.S3_Endpoint = "https://s3.eu-central-1.amazonaws.com";
    c.S3_Region = "eu-central-1";
    c.S3_Bucket = "shop-cams";
    c.S3_Prefix = "till";
    c.S3_Access_Key = "AKIAEXAMPLE";
    c.S3_Secret_Key = "wJalrXUtnFEMI/K7MDENG";
    c.S3_Path_Style = false;
    c.S3_CA_File = "/etc/ssl/own-ca.pem";
    SaveControls(ini, c, protector);
    EXPECT_EQ(c, LoadControls(ini, protector));
    EXPECT_EQ("30", value("integer", "EDT_Timer_Refresh"));
    const std::string stored = value("string", "EDT_FTP_Password");
    EXPECT_EQ(0u, stored.find("protected:1:"));
    EXPECT_EQ(0u, value("mqtt", "Password").find("protected:1:"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("s3cret"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("mqtt pass"));
    EXPECT_EQ(0u, value("s3", "Secret_Key").find("protected:1:"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("wJalrXUtnFEMI"));
    EXPECT_EQ("0", value("s3", "Path_Style"));
    EXPECT_EQ("1", value("s3", "Use_S3"));
}

// The secret key is kept as the FTP password is: a clear one is used and protected at the
// next close; one that cannot be unprotected loads empty, is said, and stays as it was.
TEST_F(ControlsFile, TheS3SecretKeyIsStoredProtectedLikeThePassword) {
    WriteFile(ini, "[s3]\nSecret_Key=typed-by-hand\nBucket=cams\n");
    Controls c = LoadControls(ini, protector);
    EXPECT_EQ("typed-by-hand", c.S3_Secret_Key);
    EXPECT_EQ("cams", c.S3_Bucket);
    SaveControls(ini, c, protector);
    EXPECT_EQ(0u, value("s3", "Secret_Key").find("protected:1:"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("typed-by-hand"));
    EXPECT_EQ("typed-by-hand", LoadControls(ini, protector).S3_Secret_Key);

    WriteFile(ini, "[s3]\nSecret_Key=protected:1:not-ours\n");
    SettingsWarnings warnings;
    c = LoadControls(ini, protector, &warnings);
    EXPECT_EQ("", c.S3_Secret_Key);
    EXPECT_THAT(warnings, testing::Contains(AllOf(HasSubstr("The S3 secret key could not be read"),
                                                  HasSubstr("write it again"))));
    SaveControls(ini, c, protector);
    EXPECT_EQ("protected:1:not-ours", value("s3", "Secret_Key"));
}

TEST_F(ControlsFile, WebKeysSaveAndLoadWithThePasswordProtected) {
    Controls c = LoadControls(ini, protector);
    c.Web_Port = "8443";
    c.Web_Bind = "0.0.0.0";
    c.Web_User = "viewer";
    c.Web_Password = "web s3cret";
    c.Web_Cert_File = "/etc/vardeno/web.crt";
    c.Web_Key_File = "/etc/vardeno/web.key";
    SaveControls(ini, c, protector);
    EXPECT_EQ(c, LoadControls(ini, protector));
    EXPECT_EQ("8443", value("web", "Port"));
    EXPECT_EQ(0u, value("web", "Password").find("protected:1:"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("web s3cret"));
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

// Each value the file holds that its key does not is said once, at the load, with the value
// used: the one the file format gives, and the close writes back.
TEST_F(ControlsFile, BadValuesAreSaidWithTheValueUsed) {
    struct Case {
        const char* file;
        const char* said;  // nullptr: nothing
    };
    const Case cases[] = {
        {"[integer]\nEDT_Timer_Refresh=abc\n",
         "The setting EDT_Timer_Refresh=abc is not a whole number; 0 is used."},
        {"[integer]\nEDT_Timer_Refresh=\n",
         "The setting EDT_Timer_Refresh= is not a whole number; 0 is used."},
        {"[integer]\nEDT_Delay_Apres_Rec=99999999999\n",
         "The setting EDT_Delay_Apres_Rec=99999999999 is not a whole number; 0 is used."},
        {"[storage]\nKeep_Days=seven\n",
         "The setting Keep_Days=seven is not a whole number; 0 is used."},
        {"[integer]\nCBX_JPEG_Size=9\n",
         "The setting CBX_JPEG_Size=9 is out of range (-1 to 4); -1 is used."},
        {"[integer]\nRGP_Rec_Launch=7\n",
         "The setting RGP_Rec_Launch=7 is out of range (-1 to 2); 2 is used."},
        {"[integer]\nCKB_Use_FTP=yes\n",
         "The setting CKB_Use_FTP=yes is not a whole number; 0 is used."},
        {"[integer]\nCKB_Use_FTP=2\n", "The setting CKB_Use_FTP=2 is neither 0 nor 1; 0 is used."},
        {"[storage]\nKeep_Day=3\n",
         "The setting Keep_Day in [storage] is not known; it is left as it is and not used."},
        {"[INTEGER]\nedt_timer_refresh=0x64\n", nullptr},  // hexadecimal, any letter case
        {"[integer]\nRGP_Rec_Launch=-1\nCBX_JPEG_Size=-1\n", nullptr},  // none selected
        {"[window]\nwhatever=1\n", nullptr},  // a section of another program or version
        {"[camera]\nSourc=test\n",
         "The setting Sourc in [camera] is not known; it is left as it is and not used."},
        {"[integer]\nEDT_Seuil_Detect=5\nEDT_Seuil_Detect=x\n", nullptr},  // the first counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFile(ini, c.file);
        SettingsWarnings warnings;
        LoadControls(ini, protector, &warnings);
        if (c.said != nullptr) {
            EXPECT_THAT(warnings, ElementsAre(c.said));
        } else {
            EXPECT_THAT(warnings, IsEmpty());
        }
    }
    WriteFile(ini, "[integer]\nEDT_Timer_Refresh=" + std::string(100, '9') + "\n");
    SettingsWarnings warnings;
    LoadControls(ini, protector, &warnings);
    EXPECT_THAT(warnings, ElementsAre("The setting EDT_Timer_Refresh=" + std::string(60, '9') +
                                      "... is not a whole number; 0 is used."));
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

// The camera's address is kept as typed, except that one with a password is kept protected.
TEST_F(ControlsFile, CameraSourceWithAPasswordIsStoredProtected) {
    struct Case {
        const char* source;
        bool protectedForm;
    };
    for (const Case& c :
         {Case{"", false}, Case{"/dev/video2", false}, Case{"test", false},
          Case{"rtsp://cam.local:8554/live", false}, Case{"http://viewer@cam.local/mjpg", true},
          Case{"rtsp://admin:hunter2@cam.local/live", true},
          Case{"gst:videotestsrc ! appsink", false}}) {
        SCOPED_TRACE(c.source);
        Controls controls = LoadControls(ini, protector);
        controls.Camera_Source = c.source;
        SaveControls(ini, controls, protector);
        EXPECT_EQ(c.source, LoadControls(ini, protector).Camera_Source);
        const std::string stored = value("camera", "Source");
        EXPECT_EQ(c.protectedForm, stored.find("protected:1:") == 0) << stored;
        EXPECT_EQ(c.protectedForm, ReadFile(ini).find(c.source) == std::string::npos);
    }
    // Typed into the file by hand, an address with a password still loads.
    WriteFile(ini, "[camera]\nSource=rtsp://admin:hunter2@cam.local/live\n");
    EXPECT_EQ("rtsp://admin:hunter2@cam.local/live", LoadControls(ini, protector).Camera_Source);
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

TEST_F(ControlsFile, PasswordOfAnotherKeyLoadsEmptyAndIsKept) {
    TempFolder otherDir;
    SodiumProtector other(otherDir.dest());
    const std::string theirs = other.protect("theirs");
    protector.protect("mine");  // a key of its own, but not the one
    WriteFile(ini, "[string]\nEDT_FTP_Password=" + theirs + "\n");
    SettingsWarnings warnings;
    const Controls loaded = LoadControls(ini, protector, &warnings);
    EXPECT_EQ("", loaded.EDT_FTP_Password);
    EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr("The FTP password could not be read"),
                                            HasSubstr("another key"), HasSubstr("type it again"))));
    warnings.clear();
    SaveControls(ini, loaded, protector, &warnings);
    EXPECT_EQ(theirs, value("string", "EDT_FTP_Password"));
    EXPECT_THAT(warnings, IsEmpty());
}

TEST_F(ControlsFile, UnchangedPasswordKeepsItsStoredForm) {
    Controls c = LoadControls(ini, protector);
    c.EDT_FTP_Password = "pw";
    SaveControls(ini, c, protector);
    const std::string stored = value("string", "EDT_FTP_Password");
    SaveControls(ini, LoadControls(ini, protector), protector);
    EXPECT_EQ(stored, value("string", "EDT_FTP_Password"));
    c.EDT_FTP_Password = "";  // cleared on purpose: stored empty
    SaveControls(ini, c, protector);
    EXPECT_EQ("", value("string", "EDT_FTP_Password"));
}

// Every way a key can be unusable: the password is never written in the clear, the
// stored value is never lost, and each time the user hears why.
TEST_F(ControlsFile, PasswordWithAnUnusableKeyIsNeitherLostNorWrittenInTheClear) {
    struct Case {
        const char* name;
        std::function<void(const std::string& key)> spoil;
        const char* reason;
        bool newKeyMade;  // a new password can be saved with a new key
    };
    const Case cases[] = {
        {"deleted", [](const std::string& key) { std::filesystem::remove(key); }, "there is no key",
         true},
        {"damaged", [](const std::string& key) { WriteFile(key, "short"); }, "not a key file",
         false},
        {"a folder",
         [](const std::string& key) {
             std::filesystem::remove(key);
             std::filesystem::create_directory(key);
         },
         "not a regular file", false},
        {"a symbolic link",
         [](const std::string& key) {
             std::filesystem::rename(key, key + ".real");
             std::filesystem::create_symlink(key + ".real", key);
         },
         "a symbolic link", false},
        {"another user's",
         [](const std::string& key) {
             ASSERT_EQ(0, ::chown(key.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)));
         },
         "belongs to user", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const std::string path = SettingsFilePath(folder.dest());
        SodiumProtector own(folder.dest());
        Controls typed = LoadControls(path, own);
        typed.EDT_FTP_Password = "hunter2";
        SaveControls(path, typed, own);
        const std::string stored = StoredPassword(path);
        c.spoil(own.keyPath());

        // The close after a run that could not read the password keeps the stored one.
        SettingsWarnings warnings;
        const Controls loaded = LoadControls(path, own, &warnings);
        EXPECT_EQ("", loaded.EDT_FTP_Password);
        EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr("could not be read"), HasSubstr(c.reason),
                                                HasSubstr("type it again"))));
        warnings.clear();
        SaveControls(path, loaded, own, &warnings);
        EXPECT_EQ(stored, StoredPassword(path));
        EXPECT_THAT(warnings, IsEmpty());

        // A password typed again: protected with a new key, or not written at all.
        Controls retyped = loaded;
        retyped.EDT_FTP_Password = "typed again";
        SaveControls(path, retyped, own, &warnings);
        EXPECT_EQ(std::string::npos, ReadFile(path).find("typed again"));
        EXPECT_EQ(std::string::npos, ReadFile(path).find("hunter2"));
        if (c.newKeyMade) {
            EXPECT_THAT(warnings, IsEmpty());
            EXPECT_EQ("typed again", LoadControls(path, own).EDT_FTP_Password);
        } else {
            EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr("The FTP password was not saved"),
                                                    HasSubstr(c.reason))));
            EXPECT_EQ(stored, StoredPassword(path));
        }
    }
}

TEST_F(ControlsFile, KeyOthersMayReadIsMadePrivateAndTheUserTold) {
    Controls c = LoadControls(ini, protector);
    c.EDT_FTP_Password = "pw";
    SaveControls(ini, c, protector);
    ASSERT_EQ(0, ::chmod(protector.keyPath().c_str(), 0644));
    SettingsWarnings warnings;
    EXPECT_EQ("pw", LoadControls(ini, protector, &warnings).EDT_FTP_Password);
    EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr(protector.keyPath()),
                                            HasSubstr("private now (mode 0600)"))));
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

TEST_F(ControlsFile, ClearPasswordThatCannotBeProtectedStaysAsItWasAndTheUserIsTold) {
    WriteFile(ini, "[string]\nEDT_FTP_Password=hunter2\n");
    std::filesystem::create_directory(protector.keyPath());  // no key can be made
    SettingsWarnings warnings;
    Controls c = LoadControls(ini, protector, &warnings);
    EXPECT_EQ("hunter2", c.EDT_FTP_Password);
    EXPECT_THAT(warnings, IsEmpty());
    c.EDT_FTP_Password = "new one";
    SaveControls(ini, c, protector, &warnings);
    EXPECT_EQ("hunter2", value("string", "EDT_FTP_Password"));
    EXPECT_EQ(std::string::npos, ReadFile(ini).find("new one"));
    EXPECT_THAT(warnings, ElementsAre(HasSubstr("The FTP password was not saved")));
}

TEST_F(ControlsFile, SettingsFileThatIsALinkIsWrittenWhereItLeads) {
    TempFolder shared;
    const std::string target = shared / "cam1.ini";
    WriteFile(target, "[integer]\nEDT_Timer_Refresh=300\n");
    std::filesystem::create_symlink(target, ini);
    Controls c = LoadControls(ini, protector);
    EXPECT_EQ("300", c.EDT_Timer_Refresh);
    c.EDT_Timer_Refresh = "400";
    SaveControls(ini, c, protector);
    EXPECT_TRUE(std::filesystem::is_symlink(ini));
    EXPECT_EQ(
        "400",
        std::string(
            IniFindValue(ReadFile(target), "integer", "EDT_Timer_Refresh").value_or("<missing>")));
    EXPECT_EQ((std::set<std::string>{"cam1.ini"}), fakes::Tree(shared.path()));
}

TEST_F(ControlsFile, ReadOnlySettingsFileIsReadLeftAsItIsAndTheUserTold) {
    const std::string locked = "[integer]\nEDT_Timer_Refresh=300\n";
    WriteFile(ini, locked);
    ASSERT_EQ(0, ::chmod(ini.c_str(), 0444));
    SettingsWarnings warnings;
    Controls c = LoadControls(ini, protector, &warnings);
    EXPECT_EQ("300", c.EDT_Timer_Refresh);
    EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr(ini), HasSubstr("is read-only"))));
    warnings.clear();
    c.EDT_Timer_Refresh = "400";
    c.EDT_FTP_Password = "pw";
    EXPECT_THAT([&] { SaveControls(ini, c, protector, &warnings); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("The settings were not saved: " + ini + " is read-only.")));
    EXPECT_EQ(locked, ReadFile(ini));
    EXPECT_THAT(warnings,
                ElementsAre(HasSubstr("The settings were not saved: " + ini + " is read-only.")));
}

TEST_F(ControlsFile, FolderNamedLikeTheSettingsFileIsSaidToBeOne) {
    std::filesystem::create_directory(ini);
    SettingsWarnings warnings;
    const Controls c = LoadControls(ini, protector, &warnings);
    EXPECT_THAT([&] { SaveControls(ini, c, protector, &warnings); },
                ThrowsMessage<std::runtime_error>(HasSubstr(ini + " is a folder")));
    EXPECT_THAT(warnings, ElementsAre(HasSubstr(ini + " is a folder, not a settings file"),
                                      HasSubstr(ini + " is a folder, not a settings file")));
    EXPECT_TRUE(std::filesystem::is_directory(ini));
}

TEST_F(ControlsFile, ByteOrderMarkOfAWindowsEditorIsReadPastAndKept) {
    WriteFile(ini, "\xEF\xBB\xBF[integer]\r\nRGP_Rec_Launch=1\r\n");
    Controls c = LoadControls(ini, protector);
    EXPECT_EQ(1, c.RGP_Rec_Launch);
    SaveControls(ini, c, protector);
    const std::string saved = ReadFile(ini);
    EXPECT_EQ(0u, saved.find("\xEF\xBB\xBF[integer]\r\nRGP_Rec_Launch=1\r\n"));
    EXPECT_EQ(saved.find("[integer]"), saved.rfind("[integer]"));  // no second section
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
        "EDT_File_Name=not this one\r\n"
        "[storage]\r\n"
        "Keep_Days=0\r\n"
        "Min_Free_MB=1024\r\n"
        "[web]\r\n"
        "Port=0\r\n"
        "Bind=127.0.0.1\r\n"
        "User=\r\n"
        "Password=\r\n"
        "Cert_File=\r\n"
        "Key_File=\r\n"
        "[detection]\r\n"
        "Method=diagonal\r\n"
        "Min_Frames=1\r\n"
        "Mask=\r\n"
        "[events]\r\n"
        "On_Event_Start=\r\n"
        "On_Event_End=\r\n"
        "On_File=\r\n"
        "On_Fault=\r\n"
        "[mqtt]\r\n"
        "Host=\r\n"
        "Port=0\r\n"
        "TLS=0\r\n"
        "CA_File=\r\n"
        "User=\r\n"
        "Password=\r\n"
        "Topic=" +
        DefaultMqttTopic() +
        "\r\n"
        "Discovery=1\r\n"
        "[s3]\r\n"
        "Use_S3=0\r\n"
        "Endpoint=\r\n"
        "Region=us-east-1\r\n"
        "Bucket=\r\n"
        "Prefix=" +
        DefaultS3Prefix() +
        "\r\n"
        "Access_Key=\r\n"
        "Secret_Key=\r\n"
        "Path_Style=1\r\n"
        "CA_File=\r\n"
        "[picture]\r\n"
        "Pre_Capture=0\r\n"
        "Timestamp=\r\n"
        "Privacy=\r\n"
        "[ftp]\r\n"
        "Max_Connections=3\r\n"
        "[camera]\r\n"
        "Source=";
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

// As root no folder can be made unwritable by its mode: a file standing where the
// folder should be, and /proc, which takes no new files, stand in for one.
TEST_F(ControlsFile, UnwritableFolderLoadsTheDefaultsAndSaysTheSettingsCannotBeSaved) {
    WriteFile(dir / "plain", "x");
    struct Case {
        std::string ini;
        std::string said;
    };
    const Case cases[] = {
        {SettingsFilePath(dir / "plain/"), "Not a directory"},
        {SettingsFilePath("/proc/x/"),
         "The settings cannot be saved to /proc/x/datas.ini: No "
         "such file or directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        SettingsWarnings warnings;
        const Controls loaded = LoadControls(c.ini, protector, &warnings);
        Controls expected;
        expected.RGP_Rec_Launch = 0;
        expected.RGP_Mode_Start = 0;
        expected.DED_Dest_Folder = "/home/tester/Pictures/Vardeno";
        expected.EDT_Seuil_Detect = "5";
        expected.EDT_Timer_Refresh = "200";
        expected.EDT_Delay_Avant_Rec = "5";
        expected.EDT_Delay_Apres_Rec = "20";
        expected.CBX_JPEG_Size = 0;
        expected.EDT_File_Name = "Img_";
        expected.EDT_FTP_Server_Name = std::string(DefaultFtpHost());
        expected.Keep_Days = "0";
        expected.Min_Free_MB = "1024";
        expected.MQTT_Topic = DefaultMqttTopic();
        expected.S3_Prefix = DefaultS3Prefix();
        EXPECT_EQ(expected, loaded);
        EXPECT_THAT(warnings, ElementsAre(AllOf(HasSubstr(c.ini), HasSubstr(c.said))));
        EXPECT_THAT([&] { SaveControls(c.ini, loaded, protector); },
                    ThrowsMessage<std::runtime_error>(AllOf(HasSubstr(c.ini), HasSubstr(c.said))));
    }
    EXPECT_EQ("x", ReadFile(dir / "plain"));
}

// A read-only settings file (mode bits count even for root: it is left as it is).
TEST_F(ControlsFile, ReadableFileThatCannotBeSavedKeepsItsValuesAndLoadsTheRestAsDefaults) {
    const std::string before =
        "[integer]\nEDT_Seuil_Detect=42\n[string]\nDED_Dest_Folder=/data/cam\n";
    WriteFile(ini, before);
    ASSERT_EQ(0, ::chmod(ini.c_str(), 0444));
    SettingsWarnings warnings;
    const Controls loaded = LoadControls(ini, protector, &warnings);
    EXPECT_EQ("42", loaded.EDT_Seuil_Detect);
    EXPECT_EQ("/data/cam", loaded.DED_Dest_Folder);
    EXPECT_EQ("200", loaded.EDT_Timer_Refresh);  // missing and not created: its default
    EXPECT_EQ("20", loaded.EDT_Delay_Apres_Rec);
    EXPECT_EQ("Img_", loaded.EDT_File_Name);
    EXPECT_THAT(warnings, ElementsAre(HasSubstr("is read-only")));  // said once
    EXPECT_EQ(before, ReadFile(ini));
}

TEST_F(ControlsFile, AFileThatHoldsEveryKeyLoadsAndSavesWithoutAWord) {
    SettingsWarnings warnings;
    Controls c = LoadControls(ini, protector, &warnings);
    c.EDT_Seuil_Detect = "9";
    SaveControls(ini, c, protector, &warnings);
    EXPECT_EQ(c, LoadControls(ini, protector, &warnings));
    EXPECT_THAT(warnings, IsEmpty());
}

}  // namespace
}  // namespace vardeno::settings
