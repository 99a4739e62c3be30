/*
 * Checks four string functions behind remote folders: turning a local day folder into one flat
 * remote name, joining that name to the log-in folder, cutting a server's text into lines, and
 * finding a folder in a Unix-style listing. Each test calls its function directly with literal
 * input and compares the result, so no server or file is involved.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload/RemoteFolders.h"

namespace vardeno::upload {
namespace {

TEST(RemoteFolderName, LocalFoldersBecomeOneFlatLevel) {
    // Inner separators turn into "_" and the trailing one is dropped, so D0003 lands on the same
    // level as its day folder. The separator is an argument, which lets both slash styles be
    // tested on one machine.
    EXPECT_EQ("ZIVUD_2010_12_21", RemoteFolderName("ZIVUD_2010_12_21/", "/"));
    EXPECT_EQ("ZIVUD_2010_12_21_D0003", RemoteFolderName("ZIVUD_2010_12_21/D0003/", "/"));
    EXPECT_EQ("ZIVUD_2010_12_21_D0003", RemoteFolderName("ZIVUD_2010_12_21\\D0003\\", "\\"));
    EXPECT_EQ("", RemoteFolderName("", "/"));
}

TEST(JoinRemotePath, InsideTheLoginFolder) {
    EXPECT_EQ("/ZIVUD_2010_12_21", JoinRemotePath("/", "ZIVUD_2010_12_21"));
    EXPECT_EQ("/home/u/X", JoinRemotePath("/home/u", "X"));
    // A slash already at the end is not doubled.
    EXPECT_EQ("/home/u/X", JoinRemotePath("/home/u/", "X"));
    EXPECT_EQ("/home/u", JoinRemotePath("/home/u", ""));
}

TEST(SplitLines, CrLfAndLf) {
    // The blank line in the middle stays as an empty entry, but the final line end adds none.
    EXPECT_EQ((std::vector<std::string>{"a", "", "b"}), SplitLines("a\r\n\r\nb\n"));
    EXPECT_EQ((std::vector<std::string>{"a", "b"}), SplitLines("a\nb"));
    EXPECT_TRUE(SplitLines("").empty());
}

TEST(ListingHasFolder, UnixLongFormat) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::string folder;
        bool found;
    };
    // In "my  folder" both blanks must survive, so skipping runs of blanks between the columns may
    // not reach into the name.
    const Case cases[] = {
        {"folder line",
         {"total 8", "drwxr-xr-x 2 u g 4096 Dec 21 16:50 ZIVUD_2010_12_21"},
         "ZIVUD_2010_12_21",
         true},
        {"a file of that name is not a folder",
         {"total 8", "-rw-r--r-- 1 u g 2048 Dec 21 16:50 ZIVUD_2010_12_21"},
         "ZIVUD_2010_12_21",
         false},
        {"'D' counts as a folder line",
         {"Drwxr-xr-x 2 u g 4096 Dec 21 16:50 ZIVUD_2010_12_21"},
         "ZIVUD_2010_12_21",
         true},
        {"case-sensitive",
         {"drwxr-xr-x 2 u g 4096 Dec 21 16:50 zivud_2010_12_21"},
         "ZIVUD_2010_12_21",
         false},
        {"name with inner blanks",
         {"drwxr-xr-x   2 u   g    4096 Dec 21  2010 my  folder"},
         "my  folder",
         true},
        {"whole name only",
         {"drwxr-xr-x 2 u g 4096 Dec 21 16:50 ZIVUD_2010_12_21_D0003"},
         "ZIVUD_2010_12_21",
         false},
        {"symlink line is not a folder",
         {"lrwxrwxrwx 1 u g 16 Dec 21 16:50 ZIVUD_2010_12_21 -> /x"},
         "ZIVUD_2010_12_21",
         false},
        {"empty lines and short lines", {"", "d", "drwx 2"}, "ZIVUD_2010_12_21", false},
        {"not Unix format (DOS listing)",
         {"12-21-10  04:50PM       <DIR>          ZIVUD_2010_12_21"},
         "ZIVUD_2010_12_21",
         false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.found, ListingHasFolder(c.lines, c.folder)) << c.name;
    }
}

}  // namespace
}  // namespace vardeno::upload
