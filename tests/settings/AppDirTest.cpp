#include "settings/AppDir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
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

mode_t ModeOf(const std::string& path) {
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

TEST_F(Environment, ProgramFolderHoldsTheSettingsOnlyWhenADatasIniIsAlreadyThere) {
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    const std::string program = dir / "bin";
    std::filesystem::create_directory(program);
    // A writable program folder (a build tree, /usr/bin for root) is not enough.
    EXPECT_EQ(dir / "xdg/vardeno/", ResolveAppDir(std::nullopt, program));
    EXPECT_FALSE(std::filesystem::exists(program + "/datas.ini"));

    // A portable copy carries its settings file.
    WriteFile(program + "/datas.ini", "");
    EXPECT_EQ(program + "/", ResolveAppDir(std::nullopt, program));
    // The key stays with the user all the same.
    EXPECT_EQ(dir / "xdg/vardeno/", SecretKeyFolder(std::nullopt));

    // A folder of that name is not a settings file.
    const std::string other = dir / "other";
    std::filesystem::create_directories(other + "/datas.ini");
    EXPECT_EQ(dir / "xdg/vardeno/", ResolveAppDir(std::nullopt, other));
}

TEST_F(Environment, OtherwiseTheUserConfigFolderIsCreated) {
    WriteFile(dir / "plain", "x");
    const std::string notAFolder = dir / "plain/bin";  // not writable, even for root

    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    EXPECT_EQ(dir / "xdg/vardeno/", ResolveAppDir(std::nullopt, notAFolder));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "xdg/vardeno"));
    EXPECT_EQ(0700u, ModeOf(dir / "xdg/vardeno"));

    set("XDG_CONFIG_HOME", nullptr);
    set("HOME", (dir / "home").c_str());
    EXPECT_EQ(dir / "home/.config/vardeno/", ResolveAppDir(std::nullopt, ""));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "home/.config/vardeno"));
    EXPECT_EQ(dir / "home/.config/vardeno/", SecretKeyFolder(std::nullopt));

    set("XDG_CONFIG_HOME", "relative/ignored");
    EXPECT_EQ(dir / "home/.config/vardeno/", UserConfigDir());
}

// GLib reads the desktop's folder names, the home and the config folder once per
// process: each look after a change is a process of its own, and the test's own
// process never looks (CTest runs each test in a process of its own).
std::string InANewProcess(const std::function<std::string()>& look) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return "<no pipe>";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string folder = look();
        const bool written =
            ::write(fds[1], folder.data(), folder.size()) == static_cast<ssize_t>(folder.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    std::string folder;
    char buffer[512];
    ssize_t n = 0;
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        folder.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return "<child failed>";
    }
    return folder;
}

TEST_F(Environment, DefaultDestinationIsInThePicturesFolder) {
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    set("HOME", "/home/someone/");
    EXPECT_EQ("/home/someone/Pictures/Vardeno", InANewProcess(DefaultDestFolder));

    set("HOME", nullptr);
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(std::string(entry->pw_dir) + "/Pictures/Vardeno", InANewProcess(DefaultDestFolder));
}

TEST_F(Environment, DefaultDestinationIsThePicturesFolderTheDesktopNames) {
    struct Case {
        const char* userDirs;  // user-dirs.dirs as the desktop writes it
        const char* expected;
    };
    const Case cases[] = {
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
         "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n",
         "/home/jan/Bilder/Vardeno"},
        {"XDG_PICTURES_DIR=\"/srv/photos/\"\n", "/srv/photos/Vardeno"},
        {"  XDG_PICTURES_DIR = \"$HOME/Mes \\\"Images\\\"\"\n", "/home/jan/Mes \"Images\"/Vardeno"},
        {"XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/jan/B/Vardeno"},
        // The home folder itself, a relative path and no value: no pictures folder named.
        {"XDG_PICTURES_DIR=\"$HOME/\"\n", "/home/jan/Pictures/Vardeno"},
        {"XDG_PICTURES_DIR=\"Bilder\"\n", "/home/jan/Pictures/Vardeno"},
        {"XDG_PICTURES_DIR=\n", "/home/jan/Pictures/Vardeno"},
        {"XDG_MUSIC_DIR=\"$HOME/Musik\"\n", "/home/jan/Pictures/Vardeno"},
    };
    set("HOME", "/home/jan");
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    std::filesystem::create_directories(dir / "xdg");
    for (const Case& c : cases) {
        WriteFile(dir / "xdg/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(c.expected, InANewProcess(DefaultDestFolder)) << c.userDirs;
    }
    // Without XDG_CONFIG_HOME the file is in ~/.config.
    set("XDG_CONFIG_HOME", nullptr);
    set("HOME", (dir / "home").c_str());
    std::filesystem::create_directories(dir / "home/.config");
    WriteFile(dir / "home/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Obrazy\"\n");
    EXPECT_EQ(dir / "home/Obrazy/Vardeno", InANewProcess(DefaultDestFolder));
}

TEST_F(Environment, DestinationTextNamesTheFolderOfTheRecordings) {
    set("HOME", "/home/jan");
    set("XDG_CONFIG_HOME", (dir / "xdg").c_str());
    EXPECT_EQ("/home/jan/Pictures/Vardeno", InANewProcess([] { return DestinationFolder(""); }));
    EXPECT_EQ("/home/jan/cam", DestinationFolder("cam"));
    EXPECT_EQ("/home/jan/./cam/", DestinationFolder("./cam/"));
    EXPECT_EQ("/media/cam", DestinationFolder("/media/cam"));
}

// As root, a folder cannot be made unwritable by its mode: a file standing where a
// folder should be, and /proc, which refuses new entries, stand in for it.
TEST_F(Environment, WhyNotWritableGivesTheSystemsReason) {
    WriteFile(dir / "plain", "x");
    EXPECT_EQ("Not a directory", WhyNotWritable(dir / "plain/datas.ini"));
    EXPECT_EQ("No such file or directory", WhyNotWritable("/proc/x/datas.ini"));
    EXPECT_EQ("the file does not keep what is written to it", WhyNotWritable(dir / "datas.ini"));
}

TEST(ProgramDir, IsTheFolderOfTheTestExecutable) {
    const std::string folder = ProgramDir();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ('/', folder.back());
    EXPECT_TRUE(std::filesystem::exists(folder + "settings_tests"));
}

}  // namespace
}  // namespace vardeno::settings
