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
    Housekeeping& make(FakeBacklog& withBacklog) {
        housekeeping = std::make_unique<Housekeeping>(HousekeepingParts{
            .space = space,
            .backlog = withBacklog,
            .wall = wall,
            .onReport = [this](const std::string& text) { reports.add(text); },
            .interval = std::chrono::hours(1),  // only the start and the nudges run passes
            .quietAfterShortPass = std::chrono::milliseconds(0)});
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
