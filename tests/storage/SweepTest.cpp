// One housekeeping pass over a real folder, its disk's size set by the test: which
// recordings go, in which order, what stays, and what the pass says about it.

#include "storage/Sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "fakes/TempFolder.h"

namespace vardeno::storage {
namespace {

using fakes::TempFolder;
using fakes::Tree;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
namespace fs = std::filesystem;

// Four of these make 1 MB, so a test can think of the disk in files and of the floor in megabytes:
// a floor of 1 MB is four files' room, one of 2 MB is eight.
constexpr std::uint64_t kFile = 256 * kKilobyte;

// Every entry under `root`, a link under its own name (Tree names what a link leads to).
std::set<std::string> Entries(const std::filesystem::path& root) {
    std::set<std::string> entries;
    // By default a recursive iterator lists a link to a folder but does not enter it, so nothing
    // of the link's target gets into the set.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Worked out from the text of the two paths, without asking the file system, so a link is
        // not replaced by the path of its target.
        entries.insert(entry.path().lexically_relative(root).string());
    }
    return entries;
}

// Holds what one pass needs: a real folder, a fake disk measured over it, an upload backlog, a
// stop flag and a fixed time. A pass is a plain call here, with no housekeeping thread, so its
// result can be checked as soon as it returns.
class SweepTest : public ::testing::Test {
  protected:
    // Writes the folder and the two numbers into the shared limits but leaves keepPath as it was,
    // so a test can set that beforehand. A zero turns a rule off: pass(1, 0) sweeps by age alone,
    // pass(0, 1) for the floor alone.
    PassResult pass(std::int32_t keepDays, std::uint64_t minFreeMB) {
        limits.Dest_Folder = dir.dest();
        limits.Keep_Days = keepDays;
        limits.Min_Free_MB = minFreeMB;
        return RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop});
    }
    // The texts are made with the limits as they are at the time of this call. Changing limits
    // between the pass and this call would make them name a floor or an age the pass did not use.
    std::vector<std::string> reports(const PassResult& result) const {
        std::vector<std::string> texts;
        for (const Removal& removal : result.removals) {
            texts.push_back(ReportText(removal, limits));
        }
        return texts;
    }
    std::string path(std::string_view relative) const { return dir / relative; }

    TempFolder dir;
    // Declared after dir, because its initializer reads dir.path() and members are built in the
    // order of their declaration. With a capacity of 0 no space is free until a test calls
    // setCapacity; tests with a floor of 0 can leave it so.
    FakeSpace space{dir.path(), 0};
    FakeBacklog backlog;
    // Handed to each pass by reference, so something called during the pass can set it, as
    // StoppingBacklog does.
    std::atomic<bool> stop{false};
    // The age of a day folder counts from this date, and whether a recording is recent from the
    // time as well: at noon a file of 11:55 is recent and one of 10:00 is not.
    util::LocalDateTime today{2026, 12, 22, 12, 0, 0};
    Limits limits;
};

// Six files on a disk for seven leave one file's room, and the floor needs four, so three have to
// go. They are both files of 12-20 and then the 08:00 file of 12-21, which is picked by the time
// in its name although it lies in an event folder.
TEST_F(SweepTest, OldestDaysGoFirstAndNoMoreThanTheFloorNeeds) {
    Record(dir, "ZIVUD_2026_12_21/I_09_00_00__00003.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_21/D0001/I_08_00_00__00004.jpg", kFile);  // the day's oldest
    Record(dir, "ZIVUD_2026_12_21/I_10_00_00__00005.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_20/I_10_00_01__00002.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_20/I_10_00_00__00001.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_22/I_00_00_00__00006.jpg", kFile);
    space.setCapacity(7 * kFile);  // one file's room free; the floor wants four

    const PassResult result = pass(0, 1);

    // D0001 and ZIVUD_2026_12_20 are missing here: a past day's folder goes once its last
    // recording has gone.
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2026_12_21", "ZIVUD_2026_12_21/I_09_00_00__00003.jpg",
                                     "ZIVUD_2026_12_21/I_10_00_00__00005.jpg", "ZIVUD_2026_12_22",
                                     "ZIVUD_2026_12_22/I_00_00_00__00006.jpg"}),
              Tree(dir.path()));
    // The files of a day are summed into one report, so two of 256 KB read as 512.0 KB.
    EXPECT_THAT(reports(result),
                ElementsAre("removed ZIVUD_2026_12_20: 2 files, 512.0 KB, to keep 1 MB free",
                            "removed ZIVUD_2026_12_21: 1 file, 256.0 KB, to keep 1 MB free"));
    EXPECT_TRUE(result.failure.empty());
    EXPECT_FALSE(result.stopped);
}

// The floor of 1 MB is larger than the 16 KB disk, so the pass takes all it may. Today's
// recordings come last, even after those of a folder dated ten days ahead.
TEST_F(SweepTest, TodaysFolderIsEmptiedLastAndStays) {
    Record(dir, "ZIVUD_2026_12_22/I_00_00_00__00001.jpg");
    Record(dir, "ZIVUD_2026_12_22/D0001/I_00_00_01__00002.jpg");
    Record(dir, "ZIVUD_2027_01_01/I_23_00_00__00001.jpg");  // from a clock set wrong
    Record(dir, "ZIVUD_2026_12_21/I_23_00_00__00001.jpg");
    space.setCapacity(4 * 4 * kKilobyte);  // full, and a floor no removal reaches

    const PassResult result = pass(0, 1);

    // Today's folder and its event folder stay though both are empty, unlike those of other days.
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2026_12_22", "ZIVUD_2026_12_22/D0001"}),
              Tree(dir.path()));
    // Asserted, because the lines below index the list and would read past the end of a shorter
    // one.
    ASSERT_EQ(3u, result.removals.size());
    EXPECT_EQ("ZIVUD_2026_12_21", result.removals[0].dayFolder);
    EXPECT_EQ("ZIVUD_2027_01_01", result.removals[1].dayFolder);
    EXPECT_EQ("ZIVUD_2026_12_22", result.removals[2].dayFolder);
    EXPECT_EQ(2u, result.removals[2].files);
}

// Both days are past the limit of one day. 12-19 holds nothing but recordings and goes whole. In
// 12-20 three files go: one in the day folder itself, one in D0001 and one in D0002. D0002 is then
// empty and goes too, while x.txt keeps D0001 in place.
TEST_F(SweepTest, OnlyTheRecordersOwnNamesGoAndFoldersHoldingOthersStay) {
    Record(dir, "notes.txt");
    Record(dir, "Img_.jpg");
    Record(dir, "ZIVUD_backup/I_10_00_00__00001.jpg");
    Record(dir, "ZIVUD_2026_12_19/I_10_00_00__00001.jpg");
    Record(dir, "ZIVUD_2026_12_19/D0001/I_10_00_00__00002.jpg");
    Record(dir, "ZIVUD_2026_12_20/I_10_00_00__00001.jpg");
    Record(dir, "ZIVUD_2026_12_20/mine.txt");
    Record(dir, "ZIVUD_2026_12_20/I_10_00_00__1.jpg");
    Record(dir, "ZIVUD_2026_12_20/.I_10_00_00__00002.jpg.77.tmp");
    Record(dir, "ZIVUD_2026_12_20/D0001/I_10_00_00__00003.jpg");
    Record(dir, "ZIVUD_2026_12_20/D0001/x.txt");
    Record(dir, "ZIVUD_2026_12_20/D0002/I_10_00_00__00004.jpg");
    // Not an event folder's name, so even a well-formed recording inside it is left alone.
    Record(dir, "ZIVUD_2026_12_20/Dabc/I_10_00_00__00005.jpg");
    // Event folders count directly under the day. One inside another is not searched, so this file
    // stays.
    Record(dir, "ZIVUD_2026_12_20/D0003/D0004/I_10_00_00__00006.jpg");
    // A folder bearing a recording's name: the name is not enough for removal, the entry must be a
    // file as well.
    std::filesystem::create_directories(dir.path() / "ZIVUD_2026_12_20/I_10_00_00__00007.jpg");

    const PassResult result = pass(1, 0);

    EXPECT_EQ(
        (std::set<std::string>{
            "notes.txt", "Img_.jpg", "ZIVUD_backup", "ZIVUD_backup/I_10_00_00__00001.jpg",
            "ZIVUD_2026_12_20", "ZIVUD_2026_12_20/mine.txt", "ZIVUD_2026_12_20/I_10_00_00__1.jpg",
            "ZIVUD_2026_12_20/.I_10_00_00__00002.jpg.77.tmp", "ZIVUD_2026_12_20/D0001",
            "ZIVUD_2026_12_20/D0001/x.txt", "ZIVUD_2026_12_20/Dabc",
            "ZIVUD_2026_12_20/Dabc/I_10_00_00__00005.jpg", "ZIVUD_2026_12_20/D0003",
            "ZIVUD_2026_12_20/D0003/D0004", "ZIVUD_2026_12_20/D0003/D0004/I_10_00_00__00006.jpg",
            "ZIVUD_2026_12_20/I_10_00_00__00007.jpg"}),
        Tree(dir.path()));
    EXPECT_THAT(reports(result),
                ElementsAre("removed ZIVUD_2026_12_19: 2 files, 8.0 KB, to keep at most 1 day",
                            "removed ZIVUD_2026_12_20: 3 files, 12.0 KB, to keep at most 1 day"));
}

// There is a link at each level: a day folder, an event folder and a recording. Removing through
// one of them would destroy files outside the destination. The links themselves stay as well, so
// 12-19 is not emptied, and its one real recording is all that goes.
TEST_F(SweepTest, LinksAreNeverFollowed) {
    TempFolder elsewhere;
    Record(elsewhere, "day/I_10_00_00__00001.jpg");
    Record(elsewhere, "event/I_10_00_00__00002.jpg");
    Record(elsewhere, "precious.jpg");
    namespace fs = std::filesystem;
    fs::create_directory_symlink(elsewhere.path() / "day", dir.path() / "ZIVUD_2026_12_18");
    fs::create_directories(dir.path() / "ZIVUD_2026_12_19");
    fs::create_directory_symlink(elsewhere.path() / "event", dir.path() / "ZIVUD_2026_12_19/D0001");
    fs::create_symlink(elsewhere.path() / "precious.jpg",
                       dir.path() / "ZIVUD_2026_12_19/I_10_00_00__00003.jpg");
    Record(dir, "ZIVUD_2026_12_19/I_10_00_00__00004.jpg");

    const PassResult result = pass(1, 0);

    EXPECT_EQ((std::set<std::string>{"day", "day/I_10_00_00__00001.jpg", "event",
                                     "event/I_10_00_00__00002.jpg", "precious.jpg"}),
              Tree(elsewhere.path()));
    // Entries and not Tree, since the links are to be found here under their own names.
    EXPECT_EQ(
        (std::set<std::string>{"ZIVUD_2026_12_18", "ZIVUD_2026_12_19", "ZIVUD_2026_12_19/D0001",
                               "ZIVUD_2026_12_19/I_10_00_00__00003.jpg"}),
        Entries(dir.path()));
    EXPECT_THAT(reports(result), ElementsAre(HasSubstr("removed ZIVUD_2026_12_19: 1 file")));
}

// Five files in two days, three of them waiting for upload; the floor is 2 MB, half
// of it 1 MB.
TEST_F(SweepTest, FilesWaitingForUploadStayUntilHalfTheFloor) {
    // The sets and lists hold the letters given to the files below; freeBefore is the room on the
    // disk once all five files are there.
    struct Case {
        const char* what;
        std::uint64_t freeBefore;
        std::set<std::string> left;
        std::vector<std::string> givenUp;
    };
    // The floor is eight files' room, half of it four. From 7, removing b gives 8. From 5, b and d
    // give 7, and above four no waiting file is touched. From 1, b and d give 3, so a is given up
    // to reach 4. From 0, b and d give 2, and giving up a and c makes 4.
    const Case cases[] = {
        {"one file short: the oldest file not waiting goes", 7 * kFile, {"a", "c", "d", "e"}, {}},
        {"short of more than is not waiting, above half: the waiting files stay",
         5 * kFile,
         {"a", "c", "e"},
         {}},
        {"below half: the oldest waiting file goes too, up to half", 1 * kFile, {"c", "e"}, {"a"}},
        {"far below half: waiting files go, oldest first, up to half", 0, {"e"}, {"a", "c"}},
    };
    // The letters follow the age of the files, and a map walks its keys in order, so letters
    // collected from it come out oldest first.
    const std::map<std::string, std::string> files = {
        {"a", "ZIVUD_2026_12_20/I_10_00_00__00001.jpg"},
        {"b", "ZIVUD_2026_12_20/I_10_00_01__00002.jpg"},
        {"c", "ZIVUD_2026_12_20/I_10_00_02__00003.jpg"},
        {"d", "ZIVUD_2026_12_21/I_10_00_00__00004.jpg"},
        {"e", "ZIVUD_2026_12_21/I_10_00_01__00005.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder disk;
        // The five files take their own room on top of what is to be free: the first case needs a
        // disk of 5 + 7 = 12 files.
        FakeSpace cSpace(disk.path(), 5 * kFile + c.freeBefore);
        FakeBacklog cBacklog;
        for (const auto& [letter, relative] : files) {
            Record(disk, relative, kFile);
            if (letter == "a" || letter == "c" || letter == "e") {
                // The backlog knows a file by its full path, so this must be the same text that
                // the pass builds from Dest_Folder.
                cBacklog.wait(disk / relative);
            }
        }
        limits = {.Dest_Folder = disk.dest(), .Keep_Days = 0, .Min_Free_MB = 2, .keepPath = {}};
        RunPass(limits, {.space = cSpace, .backlog = cBacklog, .now = today, .stop = stop});

        std::set<std::string> left;
        std::vector<std::string> givenUp;
        for (const auto& [letter, relative] : files) {
            if (std::filesystem::exists(disk.path() / relative)) {
                left.insert(letter);
            }
            for (const auto& [path, reason] : cBacklog.givenUp()) {
                if (path == disk / relative) {
                    givenUp.push_back(letter);
                    // The reason names half of the 2 MB, the limit for which a waiting file gives
                    // way.
                    EXPECT_EQ("removed to keep 1 MB free", reason);
                }
            }
        }
        EXPECT_EQ(c.left, left);
        EXPECT_EQ(c.givenUp, givenUp);
    }
}

// The disk holds two files in all, so neither 2 MB nor half of it can be reached and both go. The
// newer one is not waiting and goes first, for the whole floor; the older one follows, for half of
// it. The second reason gives the same day a second report, and the file given up makes that one a
// warning.
TEST_F(SweepTest, GivingUpWaitingFilesIsAWarning) {
    Record(dir, "ZIVUD_2026_12_20/I_10_00_00__00001.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_20/I_10_00_01__00002.jpg", kFile);
    backlog.wait(path("ZIVUD_2026_12_20/I_10_00_00__00001.jpg"));
    space.setCapacity(2 * kFile);
    const PassResult result = pass(0, 2);
    EXPECT_THAT(reports(result),
                ElementsAre("removed ZIVUD_2026_12_20: 1 file, 256.0 KB, to keep 2 MB free",
                            "warning: removed ZIVUD_2026_12_20: 1 file, 256.0 KB, 1 of them "
                            "waiting for upload and given up, to keep 1 MB free"));
}

// Today is 2026-12-22; every folder holds one file, and 12-19 one waiting for upload too.
TEST_F(SweepTest, DaysAsOldAsTheAgeLimitGo) {
    // The days expected to be left, written without the folder prefix.
    struct Case {
        std::int32_t Keep_Days;
        std::set<std::string> days;
    };
    // A day goes when its age reaches Keep_Days: with 7, 12-15 is exactly seven days old and goes.
    // With 400 nothing does, as 2025-12-31 is 356 days old, and 0 sets no limit. With 3, 12-19
    // loses its first file but stays for the one that waits, so that row equals the row for 7.
    const Case cases[] = {
        {0, {"2025_12_31", "2026_12_15", "2026_12_19", "2026_12_20", "2026_12_21", "2026_12_22"}},
        {400, {"2025_12_31", "2026_12_15", "2026_12_19", "2026_12_20", "2026_12_21", "2026_12_22"}},
        {7, {"2026_12_19", "2026_12_20", "2026_12_21", "2026_12_22"}},
        {3, {"2026_12_19", "2026_12_20", "2026_12_21", "2026_12_22"}},
        {2, {"2026_12_19", "2026_12_21", "2026_12_22"}},
        {1, {"2026_12_19", "2026_12_22"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Keep_Days);
        TempFolder disk;
        FakeBacklog cBacklog;
        for (const char* day :
             {"2025_12_31", "2026_12_15", "2026_12_19", "2026_12_20", "2026_12_21", "2026_12_22"}) {
            Record(disk, "ZIVUD_" + std::string(day) + "/I_10_00_00__00001.jpg");
        }
        Record(disk, "ZIVUD_2026_12_19/I_10_00_01__00002.jpg");
        cBacklog.wait(disk / "ZIVUD_2026_12_19/I_10_00_01__00002.jpg");
        Record(disk, "ZIVUD_2026_02_30/I_10_00_00__00001.jpg");  // no such day: not ours

        limits = {
            .Dest_Folder = disk.dest(), .Keep_Days = c.Keep_Days, .Min_Free_MB = 0, .keepPath = {}};
        // The fixture's space measures dir and not this disk, which does not matter while the
        // floor is 0.
        const PassResult result =
            RunPass(limits, {.space = space, .backlog = cBacklog, .now = today, .stop = stop});

        std::set<std::string> days;
        for (const auto& entry : std::filesystem::directory_iterator(disk.path())) {
            const std::string name = entry.path().filename().string();
            if (name != "ZIVUD_2026_02_30") {
                // Cuts off the six characters of "ZIVUD_".
                days.insert(name.substr(6));
            }
        }
        EXPECT_EQ(c.days, days);
        // Age alone does not give up a waiting file, however old its day; a lack of space below
        // half the floor does.
        EXPECT_TRUE(std::filesystem::exists(disk / "ZIVUD_2026_12_19/I_10_00_01__00002.jpg"));
        EXPECT_TRUE(std::filesystem::exists(disk / "ZIVUD_2026_02_30/I_10_00_00__00001.jpg"));
        EXPECT_THAT(cBacklog.givenUp(), IsEmpty());
        if (c.Keep_Days == 7) {
            EXPECT_THAT(
                reports(result),
                ElementsAre("removed ZIVUD_2025_12_31: 1 file, 4.0 KB, to keep at most 7 days",
                            "removed ZIVUD_2026_12_15: 1 file, 4.0 KB, to keep at most 7 days"));
        }
    }
}

// More motion events in a day than the process may hold open folders.
TEST_F(SweepTest, ADayOfManyEventsNeedsFewOpenFolders) {
    // With 200 event folders and a limit of 64 open files, a pass that held each folder open until
    // the day was done would run out of descriptors.
    constexpr int kEvents = 200;
    for (int i = 0; i < kEvents; ++i) {
        char name[64];
        // The index gives each event its own folder, time and frame number: 199 becomes
        // D0199/I_10_03_19__00199.jpg.
        std::snprintf(name, sizeof name, "ZIVUD_2026_12_01/D%04d/I_10_%02d_%02d__%05d.jpg", i,
                      i / 60, i % 60, i);
        Record(dir, name);
    }
    rlimit saved{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_NOFILE, &saved));
    rlimit few = saved;
    // The soft limit alone is lowered. The hard limit stays as it was, so the process can raise
    // the soft one again without special rights.
    few.rlim_cur = 64;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_NOFILE, &few));
    // No assertion stands between lowering the limit and restoring it, and the checks come
    // afterwards. Otherwise a failure here would leave the later tests of this process with 64
    // files.
    const PassResult result = pass(1, 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ("", result.failure);
    EXPECT_THAT(Tree(dir.path()), IsEmpty());
}

// Both rules ask for this file: it is 21 days old under a limit of one day, and the disk is full
// under a floor of 1024 MB. keepPath outranks them both, and the day folder stays with the file.
TEST_F(SweepTest, TheSameFileNameFileIsNeverRemoved) {
    Record(dir, "ZIVUD_2026_12_01/I_10_00_00__00001.jpg");
    limits.keepPath = path("ZIVUD_2026_12_01/I_10_00_00__00001.jpg");
    space.setCapacity(0);
    pass(1, 1024);
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2026_12_01", "ZIVUD_2026_12_01/I_10_00_00__00001.jpg"}),
              Tree(dir.path()));
}

// A backlog that asks the pass to stop once the day's listing is read.
class StoppingBacklog final : public FakeBacklog {
  public:
    // Keeps a reference, so the flag must outlive this backlog.
    explicit StoppingBacklog(std::atomic<bool>& stop) : stop_(stop) {}
    // The pass calls this itself, so the stop comes at the same point in each run and the test
    // depends on no timing. The empty set means that no file is spared for waiting.
    std::unordered_set<std::string> waitingFiles() override {
        stop_ = true;
        return {};
    }

  private:
    std::atomic<bool>& stop_;
};

// Each file is past the age limit, yet none goes: the flag is set before the first removal, and
// the pass looks at it in time. In HousekeepingTest the stop comes from another thread, so there
// some files may go first.
TEST_F(SweepTest, AStopEndsThePassInTheMiddleOfABigFolder) {
    constexpr int kFiles = 20000;
    std::filesystem::create_directories(dir.path() / "ZIVUD_2026_12_01");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "I_10_00_00__%05d.jpg", i);
        fakes::WriteFile(dir.path() / "ZIVUD_2026_12_01" / name, "");
    }
    StoppingBacklog stopping(stop);
    limits = {.Dest_Folder = dir.dest(), .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}};
    const PassResult result =
        RunPass(limits, {.space = space, .backlog = stopping, .now = today, .stop = stop});
    EXPECT_TRUE(result.stopped);
    EXPECT_THAT(result.removals, IsEmpty());
    // One more than the files, for the day folder itself.
    EXPECT_EQ(static_cast<std::size_t>(kFiles + 1), Tree(dir.path()).size());
}

// The probe throws, and RunPass hands the reason back in failure instead of letting the exception
// out. It goes on throwing for the rest of the test, so the two later outcomes also show that the
// folder is opened before the free space is asked for.
TEST_F(SweepTest, WhatCannotBeReadEndsThePassWithTheReason) {
    Record(dir, "ZIVUD_2026_12_01/I_10_00_00__00001.jpg");
    space.failWith("cannot read the free space of " + dir.dest() + ": Input/output error");
    EXPECT_EQ("cannot read the free space of " + dir.dest() + ": Input/output error",
              pass(0, 1024).failure);

    fakes::WriteFile(dir.path() / "plain", "x");
    // Set directly, with RunPass called by hand, because pass() would put dir back as the
    // destination.
    limits.Dest_Folder = path("plain");
    EXPECT_THAT(
        RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop}).failure,
        HasSubstr("cannot open " + path("plain") + ": Not a directory"));

    limits.Dest_Folder = path("not yet made/");  // nothing recorded yet: nothing to say
    EXPECT_EQ(
        "",
        RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop}).failure);
}

// A suffixed name is as good as a plain one, in the day folder and in an event folder. Three files
// of 4 KB make 12.0 KB, and with nothing left in them both folders go.
TEST_F(SweepTest, TheRecordersSuffixedNamesAgeToo) {
    Record(dir, "ZIVUD_2026_12_01/I_00_00_00__00001.jpg");
    Record(dir, "ZIVUD_2026_12_01/I_00_00_00__00001_2.jpg");
    Record(dir, "ZIVUD_2026_12_01/D0001/I_00_00_01__00002_3.jpg");
    const PassResult result = pass(1, 0);
    EXPECT_THAT(Tree(dir.path()), IsEmpty());
    EXPECT_THAT(reports(result),
                ElementsAre("removed ZIVUD_2026_12_01: 3 files, 12.0 KB, to keep at most 1 day"));
}

// Today 12:00. Recordings of the last ten minutes stay for the floor and for the age
// limit alike, unless a save has just failed for lack of space.
TEST_F(SweepTest, RecordingsOfTheLastTenMinutesStayUnlessASaveFailed) {
    // The names in left are the keys of the map below, which say when each file was recorded.
    struct Case {
        const char* what;
        std::int32_t keepDays;
        bool saveFailed;
        std::set<std::string> left;
    };
    // At 12:00:00 ten minutes count either way: 11:49:59 is one second too old and 12:11 too far
    // ahead, so both go. In the last row it is 00:04, so 23:55 is nine minutes old and stays,
    // while 23:49 is fifteen minutes old and goes. Date and time must be taken together for this,
    // or midnight would break the count.
    const Case cases[] = {
        {"for the floor", 0, false, {"11:51", "12:00", "12:09"}},
        {"a save failed", 0, true, {}},
        {"for the age limit, at midnight", 1, false, {"yesterday 23:55"}},
    };
    const std::map<std::string, std::string> files = {
        {"11:49", "ZIVUD_2026_12_22/I_11_49_59__00001.jpg"},
        {"11:51", "ZIVUD_2026_12_22/I_11_51_00__00002.jpg"},
        {"12:00", "ZIVUD_2026_12_22/D0001/I_12_00_00__00003.jpg"},
        {"12:09", "ZIVUD_2026_12_22/I_12_09_00__00004.jpg"},  // a clock a little ahead
        {"12:11", "ZIVUD_2026_12_22/I_12_11_00__00005.jpg"},  // a clock set wrong
        {"yesterday 23:55", "ZIVUD_2026_12_21/I_23_55_00__00006.jpg"},
        {"yesterday 23:49", "ZIVUD_2026_12_21/I_23_49_00__00007.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder disk;
        FakeSpace cSpace(disk.path(), 0);  // full, whatever is removed
        std::set<std::string> expected = c.left;
        for (const auto& [when, relative] : files) {
            const bool yesterday = when.starts_with("yesterday");
            // Each case records just the files its rule is about: yesterday's for the age limit,
            // today's for the floor.
            if (c.keepDays > 0 ? yesterday : !yesterday) {
                Record(disk, relative, kFile);
            }
        }
        // One rule at a time: the age case has no floor, and the floor cases have no age limit.
        limits = {.Dest_Folder = disk.dest(),
                  .Keep_Days = c.keepDays,
                  .Min_Free_MB = c.keepDays > 0 ? 0u : 1u,
                  .keepPath = {}};
        const util::LocalDateTime now =
            c.keepDays > 0 ? util::LocalDateTime{2026, 12, 22, 0, 4, 0} : today;
        // The empty quietSince says that no earlier pass has found the floor out of reach, so the
        // floor is tried in full.
        RunPass(limits, {.space = cSpace, .backlog = backlog, .now = now, .stop = stop},
                {.destination = util::Links::Refuse, .saveFailed = c.saveFailed, .quietSince = {}});
        std::set<std::string> left;
        for (const auto& [when, relative] : files) {
            if (std::filesystem::exists(disk.path() / relative)) {
                left.insert(when);
            }
        }
        EXPECT_EQ(expected, left);
    }
}

TEST_F(SweepTest, TheDefaultFloorIsAtMostFivePercentOfTheDisk) {
    const auto floor = [](std::uint64_t minFreeMB, std::uint64_t total) {
        Limits l;
        l.Min_Free_MB = minFreeMB;
        return FloorBytes(l, total);
    };
    // Five percent of 1000 GB is 50 GB, so the default holds there; of 64 MB it is 3.2 MB, which
    // takes its place. A chosen 2000 MB is kept even though the disk is smaller than that, and 0
    // stays 0.
    EXPECT_EQ(kDefaultMinFreeMB * kMegabyte, floor(kDefaultMinFreeMB, 1000 * 1024 * kMegabyte));
    EXPECT_EQ(64 * kMegabyte / 20, floor(kDefaultMinFreeMB, 64 * kMegabyte));
    EXPECT_EQ(2000 * kMegabyte, floor(2000, 64 * kMegabyte));
    EXPECT_EQ(0u, floor(0, 64 * kMegabyte));

    // A 64 MB disk: the floor is 3.2 MB, not the whole disk.
    Record(dir, "ZIVUD_2026_12_21/I_10_00_00__00001.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_21/I_10_00_01__00002.jpg", kFile);
    space.setCapacity(64 * kMegabyte);
    // The two recordings leave 63.5 MB free, far above 3.2 MB, so nothing has to go.
    const PassResult result = pass(0, kDefaultMinFreeMB);
    EXPECT_THAT(result.removals, IsEmpty());
    // One entry is taken off for the day folder.
    EXPECT_EQ(2u, Tree(dir.path()).size() - 1);

    // A 5 MB disk: the floor is 256 KB, and half a file's room is free.
    Record(dir, "other.bin", 35 * kFile / 2);
    // Five percent of 20 files is one file's room. The recordings and other.bin take 19.5, leaving
    // half a file; removing the older recording makes it 1.5, which is enough, so the second one
    // stays.
    space.setCapacity(20 * kFile);
    // The report names the floor in force, 256.0 KB, and not the default it was cut down from.
    EXPECT_THAT(reports(pass(0, kDefaultMinFreeMB)),
                ElementsAre("removed ZIVUD_2026_12_21: 1 file, 256.0 KB, to keep 256.0 KB free"));
}

// Options for a pass that follows one which missed the floor: since is what that pass returned in
// unreachable. The other options keep their defaults.
PassOptions Quiet(std::optional<util::DiskSpace> since) {
    PassOptions options;
    options.quietSince = since;
    return options;
}

// The floor out of reach: what may go goes once, it is said, and later passes remove
// nothing for the floor while the disk has not gained free space.
TEST_F(SweepTest, AFloorOutOfReachIsSaidAndThenLeftAlone) {
    Record(dir, "ZIVUD_2026_12_21/I_10_00_00__00001.jpg", kFile);
    Record(dir, "ZIVUD_2026_12_22/I_11_55_00__00002.jpg", kFile);  // of the last ten minutes
    space.setCapacity(2 * kFile);                                  // full; the floor wants 1 MB
    // The disk holds two files and the floor wants four. The file of the day before goes, the one
    // of 11:55 is five minutes old and stays, and the pass ends with one file's room free.
    PassResult result = pass(0, 1);
    EXPECT_TRUE(result.belowFloor);
    EXPECT_EQ(
        "the disk holds only 512.0 KB of recordings; 1 MB free cannot be reached; "
        "the newest are kept",
        result.notice);
    // Asserted, because the next line reads through the optional.
    ASSERT_TRUE(result.unreachable.has_value());
    // The free space after the removals, which is the mark a later pass has to find exceeded
    // before it tries again.
    EXPECT_EQ(kFile, result.unreachable->free);
    EXPECT_THAT(reports(result), ElementsAre(HasSubstr("removed ZIVUD_2026_12_21: 1 file")));

    // A recording older than ten minutes by now, and less free space than then: quiet.
    Record(dir, "ZIVUD_2026_12_21/I_10_00_01__00003.jpg", kFile);
    // The new file has filled the disk again, so 0 is free against the one file's room remembered.
    // Nothing goes and the notice is not repeated, but belowFloor still tells the caller that the
    // floor is missed.
    result = RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop},
                     Quiet(result.unreachable));
    EXPECT_THAT(result.removals, IsEmpty());
    EXPECT_TRUE(result.belowFloor);
    EXPECT_EQ("", result.notice);
    EXPECT_TRUE(fs::exists(path("ZIVUD_2026_12_21/I_10_00_01__00003.jpg")));

    // A failed save ends the quiet: the recordings give way to the new ones.
    const std::optional<util::DiskSpace> quiet = result.unreachable;
    // The mark was copied to quiet first, because this line overwrites result. A failed save also
    // lifts the ten minutes' grace, so the 11:55 recording goes too and just today's empty folder
    // is left.
    result = RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop},
                     {.destination = util::Links::Refuse, .saveFailed = true, .quietSince = quiet});
    EXPECT_THAT(Tree(dir.path()), ElementsAre("ZIVUD_2026_12_22"));

    // So does a disk that gained room (something else was removed).
    Record(dir, "ZIVUD_2026_12_21/I_10_00_02__00004.jpg", kFile);
    // One file on a disk for three leaves two files' room, more than the one the first pass ended
    // with. The floor of four is still out of reach, but the gain is enough for another try.
    space.setCapacity(3 * kFile);
    result = RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop},
                     Quiet(quiet));
    EXPECT_FALSE(fs::exists(path("ZIVUD_2026_12_21/I_10_00_02__00004.jpg")));
}

// A destination replaced by a link mid-run is left alone; one that was a link from the
// first look is the user's own and is followed.
TEST_F(SweepTest, ADestinationThatBecameALinkIsLeftAlone) {
    TempFolder elsewhere;
    Record(elsewhere, "ZIVUD_2026_12_01/I_10_00_00__00001.jpg");
    const fs::path dest = dir.path() / "dest";
    fs::create_directory_symlink(elsewhere.path(), dest);
    // With a slash at the end the system resolves the link by itself, and the path looks like a
    // plain folder. The pass must notice the link all the same; its notice gives the path without
    // the slash.
    limits = {.Dest_Folder = dest.string() + "/", .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}};

    // Without options a pass refuses a destination that is a link.
    PassResult result =
        RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop});
    EXPECT_EQ("the destination " + dest.string() + " is now a symbolic link to " +
                  elsewhere.path().string() + "; housekeeping paused",
              result.notice);
    EXPECT_THAT(result.removals, IsEmpty());
    // The day folder and its file, both untouched behind the link.
    EXPECT_EQ(2u, Tree(elsewhere.path()).size());

    // The same link is accepted once the caller asks for Follow. One pass cannot tell a new link
    // from an old arrangement, so the caller has to know which it is.
    result = RunPass(limits, {.space = space, .backlog = backlog, .now = today, .stop = stop},
                     {.destination = util::Links::Follow, .saveFailed = false, .quietSince = {}});
    EXPECT_EQ("", result.notice);
    EXPECT_THAT(Tree(elsewhere.path()), IsEmpty());
}

TEST(ReportText, CountsAndSizesReadEasily) {
    // The floor of 1024 MB is what the FreeSpace row names; the HardFloor row names half of it,
    // 512 MB.
    const Limits limits{.Dest_Folder = "/d/", .Keep_Days = 30, .Min_Free_MB = 1024, .keepPath = {}};
    struct Case {
        Removal removal;
        const char* text;
    };
    // Sizes step by 1024, so 1932735283 bytes read as 1.8 GB while 1000 stay bytes. Counts get a
    // comma at each three digits, and one file or item is named in the singular. Failures follow
    // the removal after a semicolon; where no file went, as in the last row, they stand alone.
    const Case cases[] = {
        {{.dayFolder = "ZIVUD_2026_12_01",
          .reason = Reason::FreeSpace,
          .files = 43200,
          .bytes = 1932735283,
          .givenUp = 0,
          .failures = 0,
          .firstFailure = {}},
         "removed ZIVUD_2026_12_01: 43,200 files, 1.8 GB, to keep 1024 MB free"},
        {{.dayFolder = "ZIVUD_2026_12_01",
          .reason = Reason::Age,
          .files = 1,
          .bytes = 1000,
          .givenUp = 0,
          .failures = 0,
          .firstFailure = {}},
         "removed ZIVUD_2026_12_01: 1 file, 1000 bytes, to keep at most 30 days"},
        {{.dayFolder = "ZIVUD_2026_12_01",
          .reason = Reason::HardFloor,
          .files = 1234567,
          .bytes = 5 * kMegabyte,
          .givenUp = 1000,
          .failures = 0,
          .firstFailure = {}},
         "warning: removed ZIVUD_2026_12_01: 1,234,567 files, 5.0 MB, 1,000 of them waiting for "
         "upload and given up, to keep 512 MB free"},
        {{.dayFolder = "ZIVUD_2026_12_01",
          .reason = Reason::Age,
          .files = 2,
          .bytes = 2048,
          .givenUp = 0,
          .failures = 3,
          .firstFailure = "cannot remove /d/x: Permission denied"},
         "removed ZIVUD_2026_12_01: 2 files, 2.0 KB, to keep at most 30 days; could not remove 3 "
         "items in ZIVUD_2026_12_01 (cannot remove /d/x: Permission denied)"},
        {{.dayFolder = "ZIVUD_2026_12_01",
          .reason = Reason::Age,
          .files = 0,
          .bytes = 0,
          .givenUp = 0,
          .failures = 1,
          .firstFailure = "cannot remove /d/x: Read-only file system"},
         "could not remove 1 item in ZIVUD_2026_12_01 (cannot remove /d/x: Read-only file system)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, ReportText(c.removal, limits));
    }
}

}  // namespace
}  // namespace vardeno::storage
