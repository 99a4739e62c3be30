// The folders on Windows, checked against what the system itself tells its programs
// (the environment it starts them with, the executable's own name).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "fakes/TempFolder.h"
#include "settings/AppDir.h"

namespace vardeno::settings {
namespace {

using fakes::TempFolder;
using fakes::WriteFile;

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// Clears one environment variable for a test and puts it back after.
class WithoutVariable {
  public:
    explicit WithoutVariable(const char* name) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
        }
        ::_putenv_s(name, "");  // the empty value removes it
    }
    ~WithoutVariable() { ::_putenv_s(name_, saved_ ? saved_->c_str() : ""); }
    WithoutVariable(const WithoutVariable&) = delete;
    WithoutVariable& operator=(const WithoutVariable&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(AppDirOnWindows, HomeIsTheProfileWithoutHome) {
    const std::string profile = Variable("USERPROFILE");
    ASSERT_FALSE(profile.empty());
    const WithoutVariable home("HOME");
    EXPECT_EQ(profile, HomeDir());
}

TEST(AppDirOnWindows, UserConfigFolderIsInTheRoamingApplicationData) {
    const std::string appData = Variable("APPDATA");
    ASSERT_FALSE(appData.empty());
    EXPECT_EQ(appData + "\\vardeno\\", UserConfigDir());
    EXPECT_EQ(appData + "\\vardeno\\", SecretKeyFolder(std::nullopt));
}

TEST(AppDirOnWindows, ProgramFolderIsTheTestExecutablesAndItsDatasIniMakesItPortable) {
    const std::string folder = ProgramDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('\\', folder.back());
    EXPECT_TRUE(std::filesystem::exists(folder + "settings_tests.exe"));

    TempFolder dir;
    const std::string program = dir / "bin";
    std::filesystem::create_directory(program);
    EXPECT_EQ(UserConfigDir(), ResolveAppDir(std::nullopt, program));
    EXPECT_TRUE(std::filesystem::is_directory(UserConfigDir()));
    WriteFile(program + "/datas.ini", "");
    EXPECT_EQ(program + "\\", ResolveAppDir(std::nullopt, program));
}

TEST(AppDirOnWindows, ConfigOptionOverridesEverythingAndIsCreated) {
    TempFolder dir;
    const std::string config = dir / "given/settings";
    EXPECT_EQ(config + "\\", ResolveAppDir(config, dir.dest()));
    EXPECT_TRUE(std::filesystem::is_directory(config));
    EXPECT_EQ(config + "/", ResolveAppDir(config + "/", dir.dest()));
}

}  // namespace
}  // namespace vardeno::settings
