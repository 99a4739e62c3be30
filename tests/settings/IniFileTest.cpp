/*
 * Runs the INI readers and writers on real files in a temporary folder and compares the bytes left
 * on disk. Reading a missing key first writes its default into the file, so when that write fails
 * the result is 0 or an empty string, not the default. A write that cannot be done returns without
 * an exception and leaves what was there. Where a file is replaced, the tests also look for its
 * mode, its link and leftovers in the folder.
 */
#include "settings/IniFile.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <csignal>
#include <filesystem>
#include <string>

#include "fakes/TempFolder.h"

namespace vardeno::settings {
namespace {

using fakes::NewFile;
using fakes::ReadFile;
using fakes::TempFolder;
using fakes::WriteFile;

TEST(IniFile, MissingKeyIsWrittenWithItsDefaultThenRead) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    EXPECT_EQ(200, IniReadInteger(ini, "integer", "EDT_Timer_Refresh", 200));
    EXPECT_EQ("c:\\", IniReadString(ini, "string", "DED_Dest_Folder", "c:\\"));
    EXPECT_EQ(-3, IniReadInteger(ini, "integer", "X", -3));
    // X was asked for last, yet it joins [integer] after that section's last key instead of going
    // to the end of the file, where the second call had opened [string].
    EXPECT_EQ(NewFile("[integer]\nEDT_Timer_Refresh=200\nX=-3\n[string]\nDED_Dest_Folder=c:\\\n"),
              ReadFile(ini));
    // Present now: the default no longer matters.
    EXPECT_EQ(200, IniReadInteger(ini, "integer", "EDT_Timer_Refresh", 5));
}

TEST(IniFile, PresentValuesAreReadAsTheyStand) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    const std::string text = "[integer]\nEDT_Timer_Refresh=abc\nhex=0x64\nempty=\n[string]\nlong=" +
                             std::string(3000, 'v') + "\n";
    WriteFile(ini, text);
    // A key that is present never takes the default: "abc" is no number and gives 0, not 200, and
    // so does the empty value below.
    EXPECT_EQ(0, IniReadInteger(ini, "integer", "EDT_Timer_Refresh", 200));
    // Found although the file spells it "hex"; 0x64 is 6 * 16 + 4 = 100.
    EXPECT_EQ(100, IniReadInteger(ini, "integer", "HEX", 1));
    EXPECT_EQ(0, IniReadInteger(ini, "integer", "empty", 20));
    // A string read is cut at 2047 characters, here from 3000; the text in the file keeps its full
    // length.
    EXPECT_EQ(std::string(2047, 'v'), IniReadString(ini, "string", "long", ""));
    EXPECT_EQ(text, ReadFile(ini));  // nothing was missing, nothing was written
}

TEST(IniFile, WriteReplacesInPlaceAndAddsAtTheEndOfTheSection) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    WriteFile(ini, "; mine\r\n[integer]\r\nA=1\r\n\r\n[other]\r\nZ=0");
    IniWriteInteger(ini, "integer", "a", -12);
    IniWriteInteger(ini, "integer", "B", 3);
    IniWriteString(ini, "string", "S", "text");
    // The key "a" finds A and keeps the file's spelling. B goes ahead of the blank line that
    // closes the section. Z=0 had no line break, so it gets one before [string], and the new last
    // line goes without.
    EXPECT_EQ("; mine\r\n[integer]\r\nA=-12\r\nB=3\r\n\r\n[other]\r\nZ=0\r\n[string]\r\nS=text",
              ReadFile(ini));
}

// Windows has neither permission bits nor a file size limit.
#ifndef _WIN32
TEST(IniFile, ReplacedFileKeepsItsPermissions) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    WriteFile(ini, "[integer]\nA=1\n");
    // Neither the 0600 of a typical temporary file nor the common 0644, so a replacement that kept
    // its own mode would show.
    ASSERT_EQ(0, ::chmod(ini.c_str(), 0640));
    IniWriteInteger(ini, "integer", "A", 2);
    struct stat info {};
    ASSERT_EQ(0, ::stat(ini.c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    // No temporary file left behind.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()),
                               std::filesystem::directory_iterator()));
}
#endif

// A file its owner made read-only stays as it is, the superuser's writes too; a key
// missing there reads as one whose default could not be written.
TEST(IniFile, ReadOnlyFileIsReadAndNeverReplaced) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    WriteFile(ini, "[integer]\nA=1\n");
    ASSERT_EQ(0, ::chmod(ini.c_str(), 0444));
    EXPECT_EQ(1, IniReadInteger(ini, "integer", "A", 5));
    EXPECT_EQ(0, IniReadInteger(ini, "integer", "B", 5));
    IniWriteInteger(ini, "integer", "A", 2);
    EXPECT_EQ("[integer]\nA=1\n", ReadFile(ini));
}

#ifndef _WIN32  // links there are for the privileged only
TEST(IniFile, LinkedFileIsReplacedWhereTheLinkLeads) {
    TempFolder dir;
    std::filesystem::create_directory(dir.path() / "real");
    WriteFile(dir / "real/cam.ini", "[integer]\nA=1\n");
    // The target is relative, so it has to be resolved from the link's folder, not from the
    // working directory of the test.
    std::filesystem::create_symlink("real/cam.ini", dir / "datas.ini");
    IniWriteInteger(dir / "datas.ini", "integer", "A", 2);
    // Reading the missing B writes its default through the link as well, which is why B=2 is
    // expected in the real file.
    EXPECT_EQ(2, IniReadInteger(dir / "datas.ini", "integer", "B", 2));
    // Renaming a new file over the link's own path would leave a plain file here and the old text
    // in real/cam.ini.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "datas.ini"));
    EXPECT_EQ("[integer]\nA=2\nB=2\n", ReadFile(dir / "real/cam.ini"));
}
#endif

TEST(IniFile, UnusableFolderReadsEmptyAndZeroAndWritesNothing) {
    TempFolder dir;
    WriteFile(dir / "plain", "not a folder");
    // The parent is a plain file, so datas.ini can be neither opened nor created, whoever runs the
    // test.
    const std::string ini = dir / "plain/datas.ini";
    EXPECT_EQ(0, IniReadInteger(ini, "integer", "EDT_Timer_Refresh", 200));
    EXPECT_EQ("", IniReadString(ini, "string", "EDT_File_Name", "Img_"));
    IniWriteString(ini, "string", "EDT_File_Name", "x");
    EXPECT_EQ("not a folder", ReadFile(dir / "plain"));
}

TEST(IniFile, SettingsPathThatIsAFolderReadsEmptyAndZero) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    // An empty folder stands at the file's path; the write at the end must not put a file in its
    // place.
    std::filesystem::create_directory(ini);
    EXPECT_EQ(0, IniReadInteger(ini, "integer", "A", 5));
    EXPECT_EQ("", IniReadString(ini, "string", "S", "d"));
    IniWriteInteger(ini, "integer", "A", 1);
    EXPECT_TRUE(std::filesystem::is_directory(ini));
}

#ifndef _WIN32
// A full disk, made with the file size limit since permission bits stop nothing
// for root: the write fails half way and the old file must stay whole.
TEST(IniFile, FailedWriteLeavesTheOldFileAsItWas) {
    TempFolder dir;
    const std::string ini = dir / "datas.ini";
    // 10 + 4 + 2 + 100 + 1 = 117 bytes, more than the limit of 64 set below, so a rewrite of the
    // whole text stops part way.
    const std::string old = "[integer]\nA=1\n; " + std::string(100, 'c') + "\n";
    WriteFile(ini, old);

    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error code instead.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &previous));
    rlimit small = previous;
    // Just the soft limit goes down; with the hard one unchanged, the process may raise it again
    // without privileges.
    small.rlim_cur = 64;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    IniWriteString(ini, "string", "S", "a value that makes the file grow");
    // Kept for a check further down: the limit holds for the whole process, so it is lifted before
    // anything else is written.
    const std::int32_t read = IniReadInteger(ini, "integer", "B", 7);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(0, read);  // the default could not be written, so it is not the result
    EXPECT_EQ(old, ReadFile(ini));
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()),
                               std::filesystem::directory_iterator()));
}
#endif

TEST(IniFile, GarbageFilesDoNotCrash) {
    std::string binary;
    // 7919 is odd, so 256 steps in a row give all 256 byte values, and 4096 steps give each of
    // them 16 times, line breaks, brackets and NUL included.
    for (int i = 0; i < 4096; ++i) {
        binary.push_back(static_cast<char>((i * 7919) & 0xFF));
    }
    const std::string cases[] = {
        std::string(10 * 1024 * 1024, 'x'),           std::string(4096, '\0'),   binary,
        "[integer\nA\n=\n==\n[\n]\n[]\n[integer]]\n", std::string(100000, '\n'),
    };
    for (const auto& garbage : cases) {
        TempFolder dir;
        const std::string ini = dir / "datas.ini";
        WriteFile(ini, garbage);
        EXPECT_EQ(5, IniReadInteger(ini, "integer", "EDT_Seuil_Detect", 5));
        IniWriteString(ini, "string", "EDT_File_Name", "Img_");
        EXPECT_EQ("Img_", IniReadString(ini, "string", "EDT_File_Name", "x"));
        const std::string after = ReadFile(ini);
        // The case ending in "[integer]]" names a section "integer]", since a header runs to its
        // last bracket. The key therefore goes into a new [integer] at the end, and the old bytes
        // stay in front.
        EXPECT_EQ(0, after.compare(0, garbage.size(), garbage));  // the garbage is kept
    }
}

}  // namespace
}  // namespace vardeno::settings
