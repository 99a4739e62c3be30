// What the Session tells its observers: an event starts with its first picture
// written and ends once all its pictures have their names (named on their own
// thread), each name as it is given, the status after every tick and click, a
// fault's start and end; and the recording mode set as the buttons would.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"
#include "fakes/TempFolder.h"

namespace vardeno::app {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Notes each call in a line; the status calls are counted apart.
class Notes final : public SessionObserver {
  public:
    void fileNamed(const NamedFile& file) override {
        lines.push_back("file " + file.path + " event " + std::to_string(file.event) + " in " +
                        file.eventFolder);
    }
    void eventStarted(const MotionEvent& event) override {
        lines.push_back("started " + std::to_string(event.number) + " in " + event.folder +
                        (event.end ? " with an end" : ""));
    }
    void eventEnded(const MotionEvent& event) override {
        lines.push_back("ended " + std::to_string(event.number) + " in " + event.folder + " with " +
                        std::to_string(event.files) + " files" + (event.end ? "" : " without end"));
    }
    void statusChanged(const StatusView& status) override {
        ++statuses;
        last = status;
    }
    void faultChanged(Fault fault, const std::string& text) override {
        lines.push_back("fault " + std::string(FaultWords(fault)) + ": [" + text + "]");
    }
    std::vector<std::string> lines;
    int statuses = 0;
    StatusView last;
};

class SessionEventsTest : public ::testing::Test {
  protected:
    SessionEventsTest() {
        controls.EDT_Seuil_Detect = "5";
        controls.EDT_Timer_Refresh = "100";
        controls.EDT_Delay_Avant_Rec = "0";
        controls.EDT_Delay_Apres_Rec = "0";
        controls.CBX_JPEG_Size = 4;
        controls.DED_Dest_Folder = folder / "rec";
        session.addObserver(notes);
        session.FormCreate();
        session.FormActivate();
        ticks.step = 10;
    }
    void tick() {
        ticks.advance(100);
        session.TMR_Refresh_IMGTimer(controls);
    }
    // Ticks (without new frames) until the observer has `count` lines.
    bool tickUntil(std::size_t count) {
        for (int i = 0; i < 200 && notes.lines.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            tick();
        }
        return notes.lines.size() >= count;
    }
    std::string event(int n) const {
        return folder / ("rec/ZIVUD_2010_12_21/D000" + std::to_string(n) + "/");
    }

    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    fakes::NoUpload upload;
    Notes notes;
    Session session{{.App_Dir = folder.dest(),
                     .source = source,
                     .ticks = ticks,
                     .wall = wall,
                     .protector = protector,
                     .uploadTexts = {},
                     .ftp = {},
                     .upload = &upload,
                     .commit = {.gather = std::chrono::milliseconds(50)}}};
    settings::Controls controls;
};

TEST_F(SessionEventsTest, AnEventEndsOnceEveryPictureOfItHasItsName) {
    session.SetRecordMode(RecordMode::Motion);
    EXPECT_EQ(RecordMode::Motion, session.recordMode());
    for (int seed : {1, 2, 3, 3}) {
        source.push(fakes::Pattern(seed));
    }
    tick();  // the first frame: nothing to compare with
    tick();  // motion: the recording starts from the next frame on
    EXPECT_TRUE(notes.lines.empty());
    tick();  // the first picture: the event starts, its folder known
    ASSERT_EQ((std::vector<std::string>{"started 1 in " + event(1)}), notes.lines);
    tick();  // the second picture; the still frame ends the recording
    EXPECT_FALSE(session.state().Rec_Motion);
    ASSERT_TRUE(tickUntil(4));
    const std::string d = event(1);
    EXPECT_THAT(notes.lines, ElementsAre("started 1 in " + d,
                                         "file " + d + "I_16_50_40__00001.jpg event 1 in " + d,
                                         "file " + d + "I_16_50_40__00002.jpg event 1 in " + d,
                                         "ended 1 in " + d + " with 2 files"));
    EXPECT_EQ(d + "I_16_50_40__00002.jpg", notes.last.lastFile);
    ASSERT_TRUE(notes.last.change.has_value());
    EXPECT_DOUBLE_EQ(0.0, *notes.last.change);  // the same frame twice
    // A uniform picture has no change value.
    source.push(fakes::SolidFrame(64, 48, 0x202020));
    source.push(fakes::SolidFrame(64, 48, 0x202020));
    tick();
    tick();
    EXPECT_FALSE(notes.last.change.has_value());
}

TEST_F(SessionEventsTest, AnEventUnderWayEndsWithTheClose) {
    session.SetRecordMode(RecordMode::Motion);
    for (int seed : {1, 2, 3}) {
        source.push(fakes::Pattern(seed));
    }
    tick();
    tick();
    tick();
    session.FormClose(controls);
    const std::string d = event(1);
    EXPECT_THAT(notes.lines, ElementsAre("started 1 in " + d,
                                         "file " + d + "I_16_50_40__00001.jpg event 1 in " + d,
                                         "ended 1 in " + d + " with 1 files"));
}

TEST_F(SessionEventsTest, ContinuousRecordingNamesFilesOutsideEvents) {
    session.SetRecordMode(RecordMode::Continuous);
    source.push(fakes::Pattern(1));
    tick();
    ASSERT_TRUE(tickUntil(1));
    EXPECT_THAT(notes.lines, ElementsAre("file " + folder / "rec/ZIVUD_2010_12_21/" +
                                         "I_16_50_40__00001.jpg event 0 in "));
}

TEST_F(SessionEventsTest, StatusAfterEveryTickAndClickAndTheModeAsTheButtonsLeaveIt) {
    const int atStart = notes.statuses;
    EXPECT_GE(atStart, 1);  // the activation's
    source.push(fakes::Pattern(1));
    tick();
    EXPECT_EQ(atStart + 1, notes.statuses);
    session.SetRecordMode(RecordMode::Continuous);
    EXPECT_EQ(atStart + 2, notes.statuses);
    EXPECT_TRUE(session.state().Rec_Continuous);
    EXPECT_EQ(Activity::Recording, notes.last.health.activity);
    session.SetRecordMode(RecordMode::Continuous);  // holds already: no click
    EXPECT_EQ(atStart + 2, notes.statuses);
    session.SetRecordMode(RecordMode::Motion);
    EXPECT_TRUE(session.state().Detect_Armed);
    EXPECT_FALSE(session.state().Rec_Continuous);
    session.SetRecordMode(RecordMode::Off);
    EXPECT_EQ(RecordMode::Off, session.recordMode());
    EXPECT_EQ(Activity::Idle, notes.last.health.activity);
    ASSERT_EQ(1u, notes.last.waitingPerTarget.size());
    EXPECT_EQ("ftp", notes.last.waitingPerTarget[0].first);
}

TEST_F(SessionEventsTest, AFaultIsToldWhenItBeginsAndWhenItEnds) {
    source.pushError("cannot open /dev/video7");
    source.pushError("cannot open /dev/video7");
    source.push(fakes::Pattern(1));
    tick();
    tick();
    tick();
    EXPECT_THAT(notes.lines,
                ElementsAre("fault camera lost: [camera lost: cannot open /dev/video7]",
                            "fault camera lost: []"));
}

}  // namespace
}  // namespace vardeno::app
