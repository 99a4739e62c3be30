// The recorder's health: the rule that picks activity and fault, when a fault
// began, the words of the tip, and the session keeping it as it runs.

#include "app/Health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"
#include "fakes/TempFolder.h"
#include "upload/FtpTestSupport.h"

namespace vardeno::app {
namespace {

// Both times lie on the same day, so the texts below give a fault's time alone; one that began the
// day before is shown with its date.
constexpr util::LocalDateTime kAt1402{2026, 12, 22, 14, 2, 9};
constexpr util::LocalDateTime kAt1530{2026, 12, 22, 15, 30, 0};

// A case names only the inputs it is about; the others keep the defaults of HealthInputs. Where
// the recorder and the uploads both fail, as under "camera lost", the recorder's fault is the one
// expected.
struct RuleCase {
    const char* name;
    HealthInputs inputs;
    Activity activity;
    Fault fault;
};

TEST(Health, ActivityAndTheFirstFault) {
    const RuleCase cases[] = {
        {"nothing on", {}, Activity::Idle, Fault::None},
        {"waiting for motion", {.armed = true}, Activity::Armed, Fault::None},
        // Motion recording keeps the detector armed: recording wins.
        {"recording", {.recording = true, .armed = true}, Activity::Recording, Fault::None},
        {"camera lost",
         {.recording = true,
          .recorderFault = Fault::CameraLost,
          .uploadsOn = true,
          .uploadFailing = true},
         Activity::Recording,
         Fault::CameraLost},
        {"saves failing",
         {.recording = true, .recorderFault = Fault::SavesFailing},
         Activity::Recording,
         Fault::SavesFailing},
        {"uploads failing",
         {.uploadsOn = true, .uploadFailing = true},
         Activity::Idle,
         Fault::UploadsFailing},
        // A failed run from before uploads were switched off is no longer a fault.
        {"uploads off", {.uploadsOn = false, .uploadFailing = true}, Activity::Idle, Fault::None},
    };
    for (const RuleCase& c : cases) {
        // A new watch for each case, so no fault is carried over from the one before.
        HealthWatch watch;
        watch.update(c.inputs, kAt1402);
        EXPECT_EQ(c.activity, watch.health().activity) << c.name;
        EXPECT_EQ(c.fault, watch.health().fault) << c.name;
    }
}

TEST(Health, AFaultKeepsTheTimeItBegan) {
    HealthWatch watch;
    EXPECT_FALSE(watch.update({}, kAt1402));  // nothing changed from the start
    EXPECT_TRUE(watch.update({.recorderFault = Fault::CameraLost}, kAt1402));
    // The same fault reported again is no change: update returns false and the start stays at
    // 14:02, although this call came at 15:30.
    EXPECT_FALSE(watch.update({.recorderFault = Fault::CameraLost}, kAt1530));
    EXPECT_EQ(kAt1402, watch.health().faultSince);
    // Another fault begins anew; so does the same fault after a recovery.
    EXPECT_TRUE(watch.update({.recorderFault = Fault::SavesFailing}, kAt1530));
    EXPECT_EQ(kAt1530, watch.health().faultSince);
    // The update without a fault ends the running one. Without it the next call would only
    // continue the fault from 15:30, and the hour would stay 15.
    watch.update({}, kAt1530);
    watch.update({.recorderFault = Fault::SavesFailing}, {2026, 12, 22, 16, 0, 0});
    EXPECT_EQ(16, watch.health().faultSince.hour);
}

TEST(Health, DiskNearlyFull) {
    constexpr std::uintmax_t MiB = 1 << 20;
    struct Case {
        std::uintmax_t available, capacity;
        bool nearlyFull;
    };
    // The limit is the larger of 256 MiB and 1% of the capacity, and exactly at the limit is still
    // enough. For 1000 MiB, 1% is only 10 MiB, so 256 MiB decides; for 1,000,000 MiB it is 10,000
    // MiB, so 9,999 is too little. A disk reporting 0 of 0 falls under the floor.
    const Case cases[] = {
        {255 * MiB, 1000 * MiB, true},         // below the floor on a small disk
        {256 * MiB, 1000 * MiB, false},        //
        {9'999 * MiB, 1'000'000 * MiB, true},  // below 1% of a large disk
        {10'000 * MiB, 1'000'000 * MiB, false}, {0, 0, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.nearlyFull, DiskNearlyFull(c.available, c.capacity))
            << c.available << " of " << c.capacity;
    }
}

TEST(Health, SpaceForAFolderNotYetMade) {
    fakes::TempFolder folder;
    const auto made = SpaceFor(folder.dest());
    const auto notYet = SpaceFor(folder / "rec/2026/");
    // Stops the test here if either answer is missing, since both are dereferenced next. Only the
    // capacities are compared, because free space can change between the two calls.
    ASSERT_TRUE(made && notYet);
    EXPECT_EQ(made->capacity, notYet->capacity);
}

struct TextCase {
    Health health;
    util::LocalDateTime now;
    const char* text;
};

TEST(Health, InWords) {
    // A fault takes the place of the activity in the text: a recorder that lost its camera reads
    // "camera lost since 14:02", not "recording". The count of waiting files follows either one.
    const TextCase cases[] = {
        {{}, kAt1402, "idle"},
        {{.activity = Activity::Armed}, kAt1402, "waiting for motion"},
        {{.activity = Activity::Recording, .uploadsOn = true, .filesWaiting = 12},
         kAt1402,
         "recording, 12 files waiting to upload"},
        {{.activity = Activity::Recording, .uploadsOn = true, .filesWaiting = 1},
         kAt1402,
         "recording, 1 file waiting to upload"},
        // Nothing waits for an upload that is switched off.
        {{.activity = Activity::Recording, .uploadsOn = false, .filesWaiting = 12},
         kAt1402,
         "recording"},
        {{.activity = Activity::Recording, .fault = Fault::CameraLost, .faultSince = kAt1402},
         kAt1530,
         "camera lost since 14:02"},
        {{.fault = Fault::SavesFailing, .faultSince = {2026, 12, 21, 23, 59, 0}},
         kAt1402,
         "saves failing since 2026-12-21 23:59"},
        {{.fault = Fault::TickFailing, .faultSince = kAt1402},
         kAt1402,
         "recorder failing since 14:02"},
        {{.fault = Fault::UploadsFailing,
          .faultSince = kAt1402,
          .uploadsOn = true,
          .filesWaiting = 3},
         kAt1530,
         "uploads failing since 14:02, 3 files waiting to upload"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.text, HealthText(c.health, c.now));
    }
}

// The session keeps the health from the recorder's own state as it runs.
class SessionHealthTest : public ::testing::Test {
  protected:
    SessionHealthTest() {
        // The file has to be there before FormCreate. The unnamed stream is closed at the end of
        // this statement, so its text is on disk by then. The port is one where nobody listens, so
        // uploads are switched on but cannot succeed.
        std::ofstream((folder / "datas.ini"))
            << "[integer]\nCKB_Use_FTP=1\n[string]\nDED_Dest_Folder=" << (folder / "rec")
            << "\nEDT_FTP_Server_Name=127.0.0.1:" << upload::ftptest::FreePort() << "\n";
        session.FormCreate();
        controls = session.FormActivate().controls;
    }
    // Judged at the fake wall clock's present time, so a test sets wall.value before asking.
    std::string text() { return HealthText(session.health(), wall.value); }

    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    // Built from the folder and the fakes, which must therefore stay declared above it. space and
    // spaceChecks come after it, so the callback may be called only once all members are set up,
    // as in the constructor's body.
    Session session{fakes::SessionBuilder(folder.dest(), source, ticks, wall, protector)
                        .freeSpace([this](const std::string& asked) {
                            ++spaceChecks;
                            EXPECT_EQ(folder / "rec/", asked);
                            // Read afresh at each call, so a test can change the space between two
                            // ticks.
                            return std::optional<DiskSpace>(space);
                        })
                        .namedInTheTick()
                        .build()};
    settings::Controls controls;
    // Half of the disk is free, far above the limit, so no disk fault hides the one a test is
    // after.
    DiskSpace space{.available = std::uintmax_t{1} << 40, .capacity = std::uintmax_t{1} << 41};
    int spaceChecks = 0;
};

TEST_F(SessionHealthTest, FollowsTheRecorder) {
    source.push(fakes::Pattern(1));
    session.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ(Activity::Idle, session.health().activity);

    session.BTN_Start_Stop_Rec_DetectClick(true);
    EXPECT_EQ("waiting for motion", text());
    // Disarmed again, so the recording that follows comes from the button alone and not from the
    // detector.
    session.BTN_Start_Stop_Rec_DetectClick(false);

    session.BTN_Start_Stop_RecClick(true);
    EXPECT_EQ(Activity::Recording, session.health().activity);

    wall.value = kAt1402;
    source.pushError("camera unplugged");
    session.TMR_Refresh_IMGTimer(controls);
    // The second error comes later on the clock, yet the text must still name the first, 14:02.
    // Only its start is compared, because a count of waiting files may follow.
    wall.value = kAt1530;
    source.pushError("camera unplugged");
    session.TMR_Refresh_IMGTimer(controls);
    EXPECT_THAT(text(), ::testing::StartsWith("camera lost since 14:02"));

    // A file where the destination folder should be: the save fails.
    std::ofstream(folder / "blocked") << "x";
    // The destination goes in with the controls at the next tick. A good frame comes with it,
    // which ends the camera fault, so the failing save counts as a new fault from 15:30.
    controls.DED_Dest_Folder = folder / "blocked";
    source.push(fakes::Pattern(2));
    session.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ(Fault::SavesFailing, session.health().fault);
    EXPECT_EQ(kAt1530, session.health().faultSince);
}

TEST_F(SessionHealthTest, DiskSpaceIsCheckedEvery30Seconds) {
    source.push(fakes::Pattern(1));
    session.TMR_Refresh_IMGTimer(controls);
    // Taken as the starting count, as setting up and the first tick may already have asked for the
    // space.
    const int checks = spaceChecks;
    EXPECT_EQ(Fault::None, session.health().fault);

    // 100 MiB, below the floor of 256 MiB. At 29 seconds the earlier answer still stands, so
    // neither the count nor the health moves; one more second makes 30 and the disk is asked
    // again.
    space.available = 100 << 20;
    ticks.advance(29'000);
    session.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ(checks, spaceChecks);
    EXPECT_EQ(Fault::None, session.health().fault);
    ticks.advance(1'000);
    session.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ(checks + 1, spaceChecks);
    EXPECT_EQ("disk nearly full since 16:50", text());
}

// The real worker against a port where nobody listens: the runs fail, the files
// stay waiting, and the health says so.
TEST_F(SessionHealthTest, UploadsFailingAndFilesWaiting) {
    session.BTN_Start_Stop_RecClick(true);
    wall.value = kAt1402;
    for (int seed = 0; seed < 3; ++seed) {
        source.push(fakes::Pattern(seed));
        session.TMR_Refresh_IMGTimer(controls);
    }
    // Real time, because the worker's failing runs do not follow the fake clocks. The deadline
    // keeps the loop from running forever if the fault never shows.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (session.health().fault != Fault::UploadsFailing &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        session.TMR_Refresh_IMGTimer(controls);  // the same frame again: saved again
    }
    ASSERT_EQ(Fault::UploadsFailing, session.health().fault);
    // Each turn of the loop above may save and queue another file, so the exact number depends on
    // timing; three is the least, from the three frames before it. The wall clock stood at 14:02
    // throughout, so that part of the text is fixed.
    EXPECT_GE(session.health().filesWaiting, 3u);
    EXPECT_THAT(text(), ::testing::MatchesRegex("uploads failing since 14:02, [0-9]+ files "
                                                "waiting to upload"));
}

}  // namespace
}  // namespace vardeno::app
