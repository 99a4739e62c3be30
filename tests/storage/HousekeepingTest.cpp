// The housekeeping thread: a pass at its start and after each nudge, reports told
// once, and a stop that does not wait for a big folder to be cleared.

#include "storage/Housekeeping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "StorageTestSupport.h"
#include "fakes/Fakes.h"
#include "fakes/TempFolder.h"

namespace vardeno::storage {
namespace {

using fakes::TempFolder;
using testing::ElementsAre;
using testing::HasSubstr;

// A guard against a hang, not a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(60);

class Reports {
  public:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> texts_;
};

void WaitForPasses(const Housekeeping& housekeeping, std::uint64_t passes) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (housekeeping.passes() < passes) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no pass " << passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class HousekeepingTest : public ::testing::Test {
  protected:
    // By default only the start and the nudges run passes.
    Housekeeping& make(FakeBacklog& withBacklog,
                       std::chrono::milliseconds interval = std::chrono::hours(1),
                       std::chrono::milliseconds quiet = std::chrono::milliseconds(0)) {
        housekeeping = std::make_unique<Housekeeping>(
            HousekeepingParts{.space = space,
                              .backlog = withBacklog,
                              .wall = wall,
                              .onReport = [this](const std::string& text) { reports.add(text); },
                              .interval = interval,
                              .quietAfterShortPass = quiet});
        housekeeping->setLimits(
            {.Dest_Folder = dir.dest(), .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}});
        return *housekeeping;
    }

    TempFolder dir;
    FakeSpace space{dir.path(), 1024 * kMegabyte};
    FakeBacklog backlog;
    fakes::FakeWallClock wall;  // 2010-12-21
    Reports reports;
    std::unique_ptr<Housekeeping> housekeeping;
};

TEST_F(HousekeepingTest, PassesRunAtTheStartAndAfterEachNudge) {
    Record(dir, "ZIVUD_2010_12_01/I_10_00_00__00001.jpg");
    Housekeeping& h = make(backlog);
    h.nudge();  // not started yet: nothing to wake
    h.start();
    WaitForPasses(h, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "ZIVUD_2010_12_01"));

    Record(dir, "ZIVUD_2010_12_02/I_10_00_00__00001.jpg");
    Record(dir, "ZIVUD_2010_12_21/I_10_00_00__00002.jpg");
    h.nudge();
    WaitForPasses(h, 2);
    h.stop();
    EXPECT_EQ(2u, h.passes());
    EXPECT_EQ((std::set<std::string>{"ZIVUD_2010_12_21", "ZIVUD_2010_12_21/I_10_00_00__00002.jpg"}),
              fakes::Tree(dir.path()));
    EXPECT_THAT(reports.texts(),
                ElementsAre("removed ZIVUD_2010_12_01: 1 file, 4.0 KB, to keep at most 1 day",
                            "removed ZIVUD_2010_12_02: 1 file, 4.0 KB, to keep at most 1 day"));
}

TEST_F(HousekeepingTest, AFailureThatStaysIsToldOnce) {
    space.failWith("cannot read the free space of " + dir.dest() + ": Input/output error");
    Housekeeping& h = make(backlog);
    h.setLimits({.Dest_Folder = dir.dest(), .Keep_Days = 0, .Min_Free_MB = 1, .keepPath = {}});
    h.start();
    WaitForPasses(h, 1);
    h.nudge();
    WaitForPasses(h, 2);
    space.failWith({});
    h.nudge();
    WaitForPasses(h, 3);
    space.failWith("cannot read the free space of " + dir.dest() + ": Input/output error");
    h.nudge();
    WaitForPasses(h, 4);
    h.stop();
    const std::string told =
        "housekeeping failed: cannot read the free space of " + dir.dest() + ": Input/output error";
    EXPECT_THAT(reports.texts(), ElementsAre(told, told));
}

// A pass that could not reach the floor is followed by a quiet period: a failing save
// (say at every tick) starts no pass then, for the disk is full of what must stay.
TEST_F(HousekeepingTest, FailingSavesStartNoPassInTheQuietAfterAShortPass) {
    struct Case {
        std::chrono::milliseconds quiet;
        std::uint64_t passesAfterNudge;
    };
    const Case cases[] = {{std::chrono::hours(1), 1}, {std::chrono::milliseconds(0), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quiet.count());
        Record(dir, "ZIVUD_2010_12_20/I_10_00_00__00001.jpg");
        space.setCapacity(0);  // full, whatever goes
        Housekeeping& h = make(backlog, std::chrono::hours(1), c.quiet);
        h.setLimits({.Dest_Folder = dir.dest(), .Keep_Days = 0, .Min_Free_MB = 1, .keepPath = {}});
        h.start();
        WaitForPasses(h, 1);
        h.nudge();
        WaitForPasses(h, c.passesAfterNudge);
        // Time for a pass the nudge should not have started.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        h.stop();
        EXPECT_EQ(c.passesAfterNudge, h.passes());
    }
}

// The floor out of reach: said once; the passes after it remove nothing for the floor
// until a save fails.
TEST_F(HousekeepingTest, AFloorOutOfReachIsToldOnceAndLeftAloneUntilASaveFails) {
    Record(dir, "ZIVUD_2010_12_20/I_10_00_00__00001.jpg");
    Record(dir, "ZIVUD_2010_12_21/I_16_50_00__00002.jpg");  // of the last ten minutes
    space.setCapacity(8 * kKilobyte);                       // full
    Housekeeping& h = make(backlog, std::chrono::milliseconds(1));
    h.setLimits({.Dest_Folder = dir.dest(), .Keep_Days = 0, .Min_Free_MB = 1, .keepPath = {}});
    h.start();
    WaitForPasses(h, 1);
    Record(dir, "ZIVUD_2010_12_20/I_10_00_01__00003.jpg");  // older than ten minutes
    const std::uint64_t passes = h.passes();
    WaitForPasses(h, passes + 5);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "ZIVUD_2010_12_20/I_10_00_01__00003.jpg"));
    EXPECT_THAT(reports.texts(),
                ElementsAre("removed ZIVUD_2010_12_20: 1 file, 4.0 KB, to keep 1 MB free",
                            "the disk holds only 8.0 KB of recordings; 1 MB free cannot be "
                            "reached; the newest are kept"));

    const std::uint64_t atNudge = h.passes();
    h.nudge();  // a save failed: the youngest give way too
    // The pass after the one that may have been under way at the nudge.
    WaitForPasses(h, atNudge + 2);
    h.stop();
    EXPECT_EQ(std::set<std::string>{"ZIVUD_2010_12_21"}, fakes::Tree(dir.path()));
}

// A destination that was a folder and is now a link is left alone, said once; one that
// was a link from the first look is the user's own arrangement and is followed.
TEST_F(HousekeepingTest, ADestinationReplacedByALinkPausesHousekeeping) {
    namespace fs = std::filesystem;
    TempFolder elsewhere;
    Record(elsewhere, "ZIVUD_2010_12_01/I_10_00_00__00001.jpg");
    const fs::path dest = dir.path() / "dest";
    fs::create_directory(dest);
    Housekeeping& h = make(backlog);
    h.setLimits(
        {.Dest_Folder = dest.string() + "/", .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}});
    h.start();
    WaitForPasses(h, 1);
    fs::remove(dest);
    fs::create_directory_symlink(elsewhere.path(), dest);
    h.nudge();
    WaitForPasses(h, 2);
    h.nudge();
    WaitForPasses(h, 3);
    h.stop();
    EXPECT_EQ(2u, fakes::Tree(elsewhere.path()).size());
    EXPECT_THAT(reports.texts(),
                ElementsAre("the destination " + dest.string() + " is now a symbolic link to " +
                            elsewhere.path().string() + "; housekeeping paused"));

    Housekeeping& again = make(backlog);  // a link from the start
    again.setLimits(
        {.Dest_Folder = dest.string() + "/", .Keep_Days = 1, .Min_Free_MB = 0, .keepPath = {}});
    again.start();
    WaitForPasses(again, 1);
    again.stop();
    EXPECT_TRUE(fakes::Tree(elsewhere.path()).empty());
}

// Waits in the pass, once the day's listing is read, until the test is stopping.
class HoldingBacklog final : public FakeBacklog {
  public:
    std::unordered_set<std::string> waitingFiles() override {
        std::unique_lock lock(mutex_);
        inPass_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return stopping_; });
        return {};
    }
    void waitForPass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return inPass_; });
    }
    void letGo() {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool inPass_ = false;
    bool stopping_ = false;
};

TEST_F(HousekeepingTest, StopEndsAPassInTheMiddleOfABigFolder) {
    constexpr int kFiles = 30000;
    const std::filesystem::path day = dir.path() / "ZIVUD_2010_12_01";
    std::filesystem::create_directories(day);
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "I_10_00_00__%05d.jpg", i);
        fakes::WriteFile(day / name, "");
    }
    HoldingBacklog holding;
    Housekeeping& h = make(holding);
    h.start();
    holding.waitForPass();
    holding.letGo();
    h.stop();
    EXPECT_EQ(1u, h.passes());
    // The pass went on for a moment between the letting go and the stop request:
    // never through 30,000 files.
    const auto left = std::distance(std::filesystem::directory_iterator(day),
                                    std::filesystem::directory_iterator());
    EXPECT_GT(left, kFiles / 2);
    for (const std::string& text : reports.texts()) {
        EXPECT_THAT(text, HasSubstr("removed ZIVUD_2010_12_01: "));
    }
}

}  // namespace
}  // namespace vardeno::storage
