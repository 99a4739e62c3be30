#include "settings/AppDir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::settings {
namespace {

using fakes::TempFolder;
using fakes::WriteFile;

// Sets or clears environment variables for one test and puts them back after.
class Environment : public ::testing::Test {
  protected:
    void set(const char* name, const char* value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

    TempFolder dir;

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(0, ::stat(path.c_str(), &info)) << path;
    return info.st_mode & 07777;
}

TEST_F(Environment, ConfigOptionOverridesEverythingAndIsCreated) {
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    const std::string config = dir / "given/settings";
    EXPECT_EQ(config + "/", ResolveAppDir(config, dir.dest()));
    EXPECT_TRUE(std::filesystem::is_directory(config));
    EXPECT_EQ(config + "/", ResolveAppDir(config + "/", dir.dest()));
    EXPECT_EQ(config + "/", SecretKeyFolder(config));
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg"));
}

TEST_F(Environment, WritableProgramFolderIsThePortableLayout) {
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    const std::string program = dir / "bin";
    std::filesystem::create_directory(program);
    EXPECT_EQ(program + "/", ResolveAppDir(std::nullopt, program));
    EXPECT_FALSE(std::filesystem::exists(dir / "xdg"));
    // The key stays with the user all the same.
    EXPECT_EQ(dir / "xdg/vardeno/", SecretKeyFolder(std::nullopt));
}

TEST_F(Environment, OtherwiseTheUserConfigFolderIsCreated) {
    WriteFile(dir / "plain", "x");
    const std::string notAFolder = dir / "plain/bin";  // not writable, even for root

    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    EXPECT_EQ(dir / "xdg/vardeno/", ResolveAppDir(std::nullopt, notAFolder));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "xdg/vardeno"));
    EXPECT_EQ(0700u, modeOf(dir / "xdg/vardeno"));

    set("XDG_CONFIG_HOME", nullptr);
    set("HOME", (dir / "home").c_str());
    EXPECT_EQ(dir / "home/.config/vardeno/", ResolveAppDir(std::nullopt, ""));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.config/vardeno"));
    EXPECT_EQ(dir / "home/.config/vardeno/", SecretKeyFolder(std::nullopt));

    set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(dir / "home/.config/vardeno/", UserConfigDir());
}

TEST_F(Environment, DefaultDestinationIsInThePicturesFolder) {
    set("HOME", "/home/someone/");
    EXPECT_EQ("/home/someone/Pictures/Vardeno", DefaultDestFolder());

    set("HOME", nullptr);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(std::string(entry->pw_dir) + "/Pictures/Vardeno", DefaultDestFolder());
}

TEST(ProgramDir, IsTheFolderOfTheTestExecutable) {
    const std::string folder = ProgramDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('/', folder.back());
    EXPECT_TRUE(std::filesystem::exists(folder + "settings_tests"));
}

}  // namespace
}  // namespace vardeno::settings
