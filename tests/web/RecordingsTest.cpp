/*
 * Follows a request for recordings from its path to a file on disk. BadPathReason judges the whole
 * path as text, ParseRecordingPath sorts the rest of it into a kind with day, event, hour and
 * file, and RecordingFile turns a file target into a path, while the List functions read the same
 * folders for display. The first tests need no disk; those on RecordingsFolder build real folders
 * and links. Throughout, only names in the recorder's own form count, and symbolic links are not
 * followed.
 */
#include "web/Recordings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/TempFolder.h"

namespace vardeno::web {
namespace {

using ::testing::ElementsAre;
using ::testing::Field;
using Kind = RecordingTarget::Kind;

TEST(Recordings, OnlyTheRecordersFileNames) {
    // The counter has at least five digits and may have more, a second of 60 is accepted, and a
    // suffix for a repeated name starts at _2.
    for (const char* name : {"I_16_50_40__00007.jpg", "I_16_50_40__00007_2.jpg",
                             "I_00_00_00__1234567890.jpg", "I_23_59_60__00001_13.jpg"}) {
        EXPECT_TRUE(IsRecordingName(name)) << name;
    }
    // Near misses, each off in one place: a short counter, the suffixes _1 and _02, hour 24, a
    // wrong extension, temporary names, a single underscore before the counter. Accepting any of
    // them would let files be listed that the recorder did not write under a final name.
    for (const char* name :
         {"I_16_50_40__0007.jpg", "I_16_50_40__00007_1.jpg", "I_16_50_40__00007_02.jpg",
          "I_16_50_40__00007_.jpg", "I_16_50_40__00007_x.jpg", "I_24_00_00__00007.jpg",
          "I_16_50_40__00007.jpeg", "I_16_50_40__00007.jpg.tmp", ".I_16_50_40__00007.jpg.1.tmp",
          "Img_.jpg", "datas.ini", "I_16_50_40_00007.jpg", "", "..", "I_16_50_40__00007/x.jpg"}) {
        EXPECT_FALSE(IsRecordingName(name)) << name;
    }
}

TEST(Recordings, WhatAPathNames) {
    struct Case {
        const char* rest;
        Kind kind;
        const char* day;
        const char* event;
        const char* file;
        int hour;
    };
    // Folder targets must end in a slash; without it they are Missing, even if the name itself is
    // good. An hour such as H07 is no folder on disk but a view of the files lying directly in the
    // day folder, which is why it comes with a number and not a name; -1 means no hour was given.
    // The date must be a real one, so month 13 is refused.
    const Case cases[] = {
        {"", Kind::Days, "", "", "", -1},
        {"ZIVUD_2026_12_22/", Kind::Day, "ZIVUD_2026_12_22", "", "", -1},
        {"ZIVUD_2026_12_22", Kind::Missing, "ZIVUD_2026_12_22", "", "", -1},
        {"ZIVUD_2026_12_22/D0003/", Kind::Event, "ZIVUD_2026_12_22", "D0003", "", -1},
        {"ZIVUD_2026_12_22/D0003", Kind::Missing, "ZIVUD_2026_12_22", "D0003", "", -1},
        {"ZIVUD_2026_12_22/H07/", Kind::Hour, "ZIVUD_2026_12_22", "", "", 7},
        {"ZIVUD_2026_12_22/H24/", Kind::Missing, "ZIVUD_2026_12_22", "", "", -1},
        {"ZIVUD_2026_12_22/I_16_50_40__00007.jpg", Kind::File, "ZIVUD_2026_12_22", "",
         "I_16_50_40__00007.jpg", -1},
        {"ZIVUD_2026_12_22/D0003/I_16_50_40__00007_2.jpg", Kind::File, "ZIVUD_2026_12_22", "D0003",
         "I_16_50_40__00007_2.jpg", -1},
        {"ZIVUD_2026_12_22/D0003/x/", Kind::Missing, "ZIVUD_2026_12_22", "D0003", "", -1},
        {"ZIVUD_2026_13_22/", Kind::Missing, "", "", "", -1},
        {"ZIVUD_2026_12_22/datas.ini", Kind::Missing, "ZIVUD_2026_12_22", "", "", -1},
        {"ZIVUD_2026_12_22/D003/", Kind::Missing, "ZIVUD_2026_12_22", "", "", -1},
        {"other/", Kind::Missing, "", "", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        const RecordingTarget t = ParseRecordingPath(c.rest);
        EXPECT_EQ(c.kind, t.kind);
        // For a Missing target only the kind is promised. The parser may have filled in some
        // fields before it gave up, so they are not compared and callers should not use them.
        if (c.kind != Kind::Missing) {
            EXPECT_EQ(c.day, t.day);
            EXPECT_EQ(c.event, t.event);
            EXPECT_EQ(c.file, t.file);
            EXPECT_EQ(c.hour, t.hour);
        }
    }
}

TEST(Recordings, BadPaths) {
    // Dot segments are refused in plain and in percent-encoded form, as are empty segments,
    // backslashes, control bytes and paths without a leading slash. The length passed for the NUL
    // row keeps the bytes after the NUL. The last path has 513 bytes, one more than the limit.
    for (const std::string& path : std::vector<std::string>{
             "/recordings/../datas.ini", "/recordings/%2e%2e/",
             "/recordings/ZIVUD_2026_12_22%2fD0001", "/recordings/a%00b", "/recordings/./",
             "/recordings/..", "/..", "/a\\..\\b", "//etc/passwd", "/recordings//", "recordings/",
             std::string("/a\0b", 4), "/a\x7f", "/a\nb", "/" + std::string(512, 'a')}) {
        EXPECT_NE("", BadPathReason(path)) << path;
    }
    // Two dots are fine inside a longer name, as in "/a..b", since only a whole segment of dots
    // moves up. The last path has exactly 512 bytes, slash included.
    for (const std::string& path :
         std::vector<std::string>{"/", "/recordings/", "/recordings/ZIVUD_2026_12_22/D0001/",
                                  "/live.mjpg", "/a..b", "/" + std::string(511, 'a')}) {
        EXPECT_EQ("", BadPathReason(path)) << path;
    }
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own temporary
// folder and sees no files of another.
class RecordingsFolder : public ::testing::Test {
  protected:
    // Creates missing parent folders first, so tests can name files at any depth. The length of
    // the content sets the file size, which the day totals are checked against.
    void file(const std::string& relative, std::string_view bytes = "jpeg") {
        std::filesystem::create_directories((dir.path() / relative).parent_path());
        fakes::WriteFile(dir.path() / relative, bytes);
    }
    fakes::TempFolder dir;
};

TEST_F(RecordingsFolder, ListsOnlyWhatTheRecorderWroteNewestDayFirst) {
    // The files are created out of order, the older day first and 00010 before 00009, so the
    // sorted results below cannot come from creation order.
    file("ZIVUD_2026_12_21/I_23_59_59__00001.jpg", "12345");
    file("ZIVUD_2026_12_22/I_08_00_01__00010.jpg", "1");
    file("ZIVUD_2026_12_22/I_08_00_00__00009.jpg", "12");
    file("ZIVUD_2026_12_22/I_09_30_00__00011_2.jpg", "123");
    file("ZIVUD_2026_12_22/D0002/I_10_00_00__00012.jpg", "1234");
    file("ZIVUD_2026_12_22/D0002/I_10_00_01__00013.jpg", "1234");
    file("ZIVUD_2026_12_22/D0010/I_11_00_00__00014.jpg", "1");
    file("ZIVUD_2026_12_22/notes.txt", "not listed");
    file("ZIVUD_2026_12_22/.I_08_00_02__00015.jpg.1.tmp", "pending");
    file("ZIVUD_2026_12_22/Dxx/I_10_00_00__00012.jpg");
    file("Other/I_10_00_00__00012.jpg");
    // The links have well-formed names, and the folder links lead to a folder with a well-named
    // file. If a listing followed them, extra days, events or files would show up below.
    std::filesystem::create_symlink(dir.path() / "Other", dir.path() / "ZIVUD_2026_12_20");
    std::filesystem::create_symlink(dir.path() / "Other", dir.path() / "ZIVUD_2026_12_22/D0003");
    std::filesystem::create_symlink(dir.path() / "ZIVUD_2026_12_21/I_23_59_59__00001.jpg",
                                    dir.path() / "ZIVUD_2026_12_22/I_12_00_00__00020.jpg");

    const auto days = ListDays(dir.dest());
    ASSERT_EQ(2u, days.size());
    EXPECT_EQ("ZIVUD_2026_12_22", days[0].name);
    // The total takes in files lying directly in the day and those in its events: three and three.
    // The note, the temporary file, the Dxx folder and the links add nothing.
    EXPECT_EQ(6, days[0].files);
    EXPECT_EQ(1u + 2 + 3 + 4 + 4 + 1, days[0].bytes);
    EXPECT_EQ("ZIVUD_2026_12_21", days[1].name);
    EXPECT_EQ(5u, days[1].bytes);

    const auto day = ListDay(dir.dest(), "ZIVUD_2026_12_22");
    // An assertion that ends the test, because the lines below dereference the result.
    ASSERT_TRUE(day);
    EXPECT_THAT(day->events, ElementsAre(Field(&EventSummary::name, "D0002"),
                                         Field(&EventSummary::name, "D0010")));
    EXPECT_THAT(day->events[0].files,
                ElementsAre(Field(&FileEntry::name, "I_10_00_00__00012.jpg"),
                            Field(&FileEntry::name, "I_10_00_01__00013.jpg")));
    EXPECT_THAT(day->hours[8], ElementsAre(Field(&FileEntry::name, "I_08_00_00__00009.jpg"),
                                           Field(&FileEntry::name, "I_08_00_01__00010.jpg")));
    EXPECT_THAT(day->hours[9], ElementsAre(Field(&FileEntry::name, "I_09_30_00__00011_2.jpg")));
    EXPECT_TRUE(day->hours[12].empty());  // a link

    EXPECT_FALSE(ListDay(dir.dest(), "ZIVUD_2026_12_20"));             // a link
    EXPECT_FALSE(ListEvent(dir.dest(), "ZIVUD_2026_12_22", "D0003"));  // a link
    EXPECT_FALSE(ListEvent(dir.dest(), "ZIVUD_2026_12_22", "Dxx"));
    EXPECT_FALSE(ListEvent(dir.dest(), "ZIVUD_2026_12_22", "D0004"));
    EXPECT_EQ(1u, ListHour(dir.dest(), "ZIVUD_2026_12_22", 9)->size());
    // A destination that does not exist gives an empty list and not an error. The name is appended
    // directly, so dest() has to bring its own trailing separator.
    EXPECT_TRUE(ListDays(dir.dest() + "missing/").empty());
}

TEST_F(RecordingsFolder, ServesRegularFilesThroughRealFoldersOnly) {
    file("ZIVUD_2026_12_22/D0002/I_10_00_00__00012.jpg");
    file("Other/I_10_00_00__00012.jpg");
    std::filesystem::create_symlink(dir.path() / "Other", dir.path() / "ZIVUD_2026_12_20");
    std::filesystem::create_symlink(dir.path() / "Other", dir.path() / "ZIVUD_2026_12_22/D0003");
    std::filesystem::create_symlink(dir.path() / "Other/I_10_00_00__00012.jpg",
                                    dir.path() / "ZIVUD_2026_12_22/I_10_00_00__00012.jpg");
    // A folder with a perfect recording name: parsing takes it for a file, so only a look at the
    // disk can tell the difference.
    std::filesystem::create_directories(dir.path() / "ZIVUD_2026_12_22/I_10_00_00__00013.jpg");

    // Joins the two steps, parsing the path and finding the file, so each check below covers both.
    const auto served = [&](const std::string& rest) {
        return RecordingFile(dir.dest(), ParseRecordingPath(rest));
    };
    EXPECT_EQ(dir.dest() + "ZIVUD_2026_12_22/D0002/I_10_00_00__00012.jpg",
              served("ZIVUD_2026_12_22/D0002/I_10_00_00__00012.jpg"));
    // This and the next two checks put a link at each level in turn: the day, the event and the
    // file itself. The target is a regular file every time, so checking only the last step of the
    // path would let the first two through.
    EXPECT_FALSE(served("ZIVUD_2026_12_20/I_10_00_00__00012.jpg"));
    EXPECT_FALSE(served("ZIVUD_2026_12_22/D0003/I_10_00_00__00012.jpg"));
    EXPECT_FALSE(served("ZIVUD_2026_12_22/I_10_00_00__00012.jpg"));
    EXPECT_FALSE(served("ZIVUD_2026_12_22/I_10_00_00__00013.jpg"));  // a folder
    EXPECT_FALSE(served("ZIVUD_2026_12_22/D0002/I_10_00_00__00014.jpg"));
    // A path that names an event parses well but is not of the File kind, so there is no file to
    // return.
    EXPECT_FALSE(served("ZIVUD_2026_12_22/D0002/"));
}

}  // namespace
}  // namespace vardeno::web
