/*
 * Runs the recorder's frame tick against a fake camera, clocks, upload starter and password
 * protector, and checks the state, lights, status text, files and upload queue it leaves. A test
 * sets the controls, pushes a frame and ticks; the tick applies the controls, grabs the frame,
 * starts the uploader if FTP is on, then saves and compares. Saving comes before comparing, so the
 * frame that starts an event is not in it, while the one that ends it is. Time stands still unless
 * a test moves the fake tick clock. The later tests cover activation and closing, which read and
 * write datas.ini in the folder given to FormActivate.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/Recorder.h"
#include "detect/RegionsDetector.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/TempFolder.h"
#include "settings/AppDir.h"

namespace vardeno::app {
namespace {

namespace fs = std::filesystem;
using fakes::ClearProtector;
using fakes::CountingStarter;
using fakes::Pattern;
using fakes::SolidFrame;

// Each file named in the tick that wrote it, so a test sees it right after the tick.
constexpr record::CommitOptions kNamedInTheTick{.onCallersThread = true};

// Declares the recorder after the objects it is built from, so that they outlive it. Tests may
// read or change the state directly, since the recorder works on that same object.
class RecorderTest : public ::testing::Test {
  protected:
    // The defaults are a threshold of 5 percent, 5 s of arming delay and 20 s of hold. They take
    // effect when a tick or ApplySettings is handed the controls, so a test can still change them
    // before its first tick.
    void SetUp() override {
        controls.RGP_Rec_Launch = 0;
        controls.RGP_Mode_Start = 0;
        controls.DED_Dest_Folder = (dir / "rec").string();
        controls.EDT_Seuil_Detect = "5";
        controls.EDT_Timer_Refresh = "200";
        controls.EDT_Delay_Avant_Rec = "5";
        controls.EDT_Delay_Apres_Rec = "20";
        controls.CBX_JPEG_Size = 4;
        recorder.FormCreate();
    }

    // Hands over the controls each time, so a changed control takes effect on the next tick
    // without a call of ApplySettings.
    void tick() { recorder.TMR_Refresh_IMGTimer(controls); }
    std::size_t queued() { return upload::QueuedEntries(recorder.state().uploads()).size(); }
    // Uses at(), so asking for an entry that was never queued throws and fails the test instead of
    // reading past the end.
    upload::TFichier entry(std::size_t i) {
        return upload::QueuedEntries(recorder.state().uploads()).at(i);
    }

    fakes::TempFolder scratch;
    // A reference into scratch, which therefore has to be declared before it.
    const fs::path& dir = scratch.path();
    fakes::FakeFrameSource source;
    CountingStarter starter;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    ClearProtector protector;
    RecorderState state;
    Recorder recorder{state, source, starter, ticks, wall, protector, nullptr, kNamedInTheTick};
    settings::Controls controls;
};

// Covers how typed text becomes numbers, paths and upload settings, including empty, unreadable
// and oversized input.
TEST_F(RecorderTest, ApplySettingsConvertsTheControls) {
    struct Case {
        std::string interval;
        std::int32_t expected;
    };
    // Intervals below 50 ms are raised to 50. Text that is no number ends there too, and so does
    // 99999999999, which does not fit in 32 bits: it counts as unreadable, not as the largest
    // value. A leading space is accepted.
    const Case intervals[] = {{"49", 50},    {"0", 50},          {"-5", 50}, {"", 50},
                              {"abc", 50},   {"50", 50},         {"51", 51}, {"100000", 100000},
                              {" 300", 300}, {"99999999999", 50}};
    for (const auto& c : intervals) {
        controls.EDT_Timer_Refresh = c.interval;
        EXPECT_EQ(c.expected, recorder.ApplySettings(controls).Sample_Interval_Ms) << c.interval;
        EXPECT_EQ(c.expected, recorder.state().Sample_Interval_Ms);
    }

    controls.EDT_Delay_Avant_Rec = "5";
    // Empty delay and threshold fields count as 0, so the hold ends with the first still frame.
    controls.EDT_Delay_Apres_Rec = "";
    controls.EDT_Seuil_Detect = "";
    controls.DED_Dest_Folder = "/media/cam";
    recorder.ApplySettings(controls);
    auto& s = recorder.state();
    EXPECT_EQ(5000, s.Delay_Before_Ms);
    EXPECT_EQ(0, s.Delay_After_Ms);
    EXPECT_EQ(0.0, s.Threshold_Percent);
    // The folder is kept with a closing slash, because file names are appended to it directly.
    EXPECT_EQ("/media/cam/", s.Dest_Folder);

    // Every delay up to the longest the tick count measures; a negative one is none.
    const struct {
        const char* edit;
        // Milliseconds need 64 bits. 2147484 s is the first whole second past the signed 32-bit
        // range, and 4294967 s the last one below 2^32 ms, so 5000000 s is cut to 4'294'967'000.
        // Negative values are multiplied without being cut, down to -2'147'483'648'000.
        std::int64_t ms;
    } delays[] = {{"2147484", 2'147'484'000},
                  {"4294967", 4'294'967'000},
                  {"5000000", 4'294'967'000},
                  {"2147483647", 4'294'967'000},
                  {"-5", -5000},
                  {"-2147483648", -2'147'483'648'000}};
    for (const auto& d : delays) {
        controls.EDT_Delay_Apres_Rec = d.edit;
        controls.EDT_Delay_Avant_Rec = d.edit;
        recorder.ApplySettings(controls);
        EXPECT_EQ(d.ms, s.Delay_After_Ms) << d.edit;
        EXPECT_EQ(d.ms, s.Delay_Before_Ms) << d.edit;
    }

    // A relative destination is under the home folder; the separator is not doubled.
    controls.DED_Dest_Folder = "cam/";
    recorder.ApplySettings(controls);
    EXPECT_EQ(settings::HomeDir() + "/cam/", s.Dest_Folder);

    controls.CKB_Use_Same_File_Name = true;
    controls.CKB_Use_FTP = true;
    controls.EDT_FTP_Server_Name = "ftp.local:2121";
    controls.EDT_FTP_Login = "me";
    controls.EDT_FTP_Password = "secret";
    EXPECT_TRUE(recorder.ApplySettings(controls).fileNameEnabled);
    // ApplySettings also passes the FTP fields on to the shared upload state. The server is stored
    // as typed, with the port still in the host text.
    const upload::UploadSettings applied = upload::CurrentUploadSettings(s.uploads());
    EXPECT_TRUE(applied.Use_FTP);
    EXPECT_EQ("ftp.local:2121", applied.ftp.host);
    EXPECT_EQ("me", applied.ftp.user);
    EXPECT_EQ("secret", applied.ftp.password);
    // Clearing the box turns the name field off again, so the flag follows the control in both
    // directions.
    controls.CKB_Use_Same_File_Name = false;
    EXPECT_FALSE(recorder.ApplySettings(controls).fileNameEnabled);
}

TEST_F(RecorderTest, LaunchChoicesAndLaunchMode) {
    struct Case {
        int recLaunch, modeStart;
        bool now, detect, minimized;
    };
    // Choice 1 records at once and 2 waits for motion; 0 and -1, with nothing selected, launch
    // nothing. The start mode is independent of that, and only 1 starts minimized.
    const Case cases[] = {{0, 0, false, false, false},
                          {1, 1, true, false, true},
                          {2, 0, false, true, false},
                          {-1, -1, false, false, false}};
    for (const auto& c : cases) {
        controls.RGP_Rec_Launch = c.recLaunch;
        controls.RGP_Mode_Start = c.modeStart;
        recorder.ApplySettings(controls);
        EXPECT_EQ(c.now, recorder.state().Launch_Rec_Now) << c.recLaunch;
        EXPECT_EQ(c.detect, recorder.state().Launch_Rec_Detect) << c.recLaunch;
        EXPECT_EQ(c.minimized, recorder.state().Start_Minimized) << c.modeStart;
    }
}

TEST_F(RecorderTest, FirstTickComparesNothingAndSharesTheFrame) {
    source.push(Pattern(1));
    tick();
    const auto& s = recorder.state();
    EXPECT_EQ(detect::kRed, recorder.indicators().PNL_Status_Detect);
    EXPECT_EQ(detect::kRed, recorder.indicators().PNL_Rec);  // idle, from black
    EXPECT_EQ(0, recorder.indicators().PGB_Coef_Correl);
    // The fake clock does not move between the two readings of this tick, hence 0 ms.
    EXPECT_EQ(" Processing time : 0ms", recorder.indicators().processingTime);
    // With no earlier frame there is nothing to compare, so the old picture stays empty and the
    // bar at 0.
    EXPECT_TRUE(s.IMG_Old.empty());
    // The frame is shared between the shown and the compared picture, not copied.
    EXPECT_TRUE(s.IMG_New.sharesPixelsWith(s.IMG_WebCam));

    source.push(Pattern(2));
    tick();
    // The previous frame must stay in a buffer of its own; if both shared pixels, the frame would
    // be compared with itself and show no change.
    EXPECT_TRUE(s.IMG_Old.sharesPixelsWith(s.IMG_New) == false);
    EXPECT_GT(s.Change_Percent, 5.0);
    EXPECT_EQ(detect::kGreen, recorder.indicators().PNL_Status_Detect);
}

TEST_F(RecorderTest, ProcessingTimeIsRightAcrossTheWrapOfTheCounter) {
    // Sixteen below the wrap: adding 0x20 gives 0x10 in 32 bits. The unsigned difference is still
    // 0x20, or 32 ms, where a signed or wider subtraction would go far wrong.
    ticks.set(0xFFFFFFF0u);
    ticks.step = 0x20;  // the first tick reads the clock twice: start and end
    source.push(Pattern(1));
    tick();
    EXPECT_EQ(" Processing time : 32ms", recorder.indicators().processingTime);
}

TEST_F(RecorderTest, AFailedGrabEndsTheTickAndIsShown) {
    // The starter is called only while FTP is on, and its count shows here how far a tick got.
    controls.CKB_Use_FTP = true;
    source.push(Pattern(1));
    tick();
    EXPECT_EQ(1, starter.starts);
    const std::string shownTime = recorder.indicators().processingTime;

    std::vector<std::string> statuses;
    recorder.onStatusText = [&](const std::string& text) { statuses.push_back(text); };
    source.pushError("camera lost: device unplugged");
    // Had the failing tick measured its time, the panel would now say 7ms instead of the earlier
    // text.
    ticks.step = 7;
    tick();
    EXPECT_EQ(1, starter.starts);  // the worker start comes after the grab
    EXPECT_EQ(shownTime, recorder.indicators().processingTime);
    // The light is set to red at the start of a tick, before the grab, so a failed grab leaves it
    // red.
    EXPECT_EQ(detect::kRed, recorder.indicators().PNL_Status_Detect);
    EXPECT_EQ("camera lost: device unplugged", recorder.indicators().statusText);

    source.push(Pattern(1));
    tick();
    EXPECT_EQ(2, starter.starts);
    EXPECT_EQ("", recorder.indicators().statusText);
    // The callback was set after the first tick, so it hears two texts: the error, and the empty
    // text that clears it.
    EXPECT_EQ((std::vector<std::string>{"camera lost: device unplugged", ""}), statuses);
}

// A fault outside the grab and the save (here the worker's start) ends the tick
// like a failing step and is shown, never lost; the next good tick clears it.
TEST(RecorderFaultTest, AFaultInAnyStepIsShownAndClearedByTheNextTick) {
    // Fails on demand in the step between the grab and the comparison. It throws a logic_error, so
    // a tick that caught only runtime_error would let it escape.
    class ThrowingStarter final : public upload::UploadStarter {
      public:
        bool fail = true;
        void Start() override {
            if (fail) {
                throw std::logic_error("worker gone");
            }
        }
    } starter;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    ClearProtector protector;
    RecorderState state;
    Recorder recorder{state, source, starter, ticks, wall, protector, nullptr, kNamedInTheTick};
    settings::Controls controls;
    // Needed for the failure to happen at all: with FTP off the tick does not call the starter.
    controls.CKB_Use_FTP = true;
    controls.EDT_Timer_Refresh = "200";

    source.push(Pattern(1));
    recorder.TMR_Refresh_IMGTimer(controls);
    // A fault without a message of its own kind gets the general prefix, followed by the
    // exception's text.
    EXPECT_EQ("frame tick failed: worker gone", recorder.indicators().statusText);
    EXPECT_TRUE(recorder.state().IMG_New.empty());  // the steps after it did not run

    // The same recorder carries on after the fault; nothing has to be reset or started again.
    starter.fail = false;
    source.push(Pattern(2));
    recorder.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ("", recorder.indicators().statusText);
}

TEST_F(RecorderTest, ContinuousRecordingQueuesEveryFrame) {
    recorder.BTN_Start_Stop_RecClick(true);
    // The FTP test button is disabled while recording runs and enabled again by the stop below.
    EXPECT_FALSE(recorder.indicators().BTN_FTP_Test_Enabled);
    std::vector<std::string> written;
    recorder.onFileWritten = [&](const std::string& path) { written.push_back(path); };
    // The wall clock stands still, so all three files carry the same second and only the frame
    // number keeps their names apart.
    for (int i = 0; i < 3; ++i) {
        source.push(Pattern(i));
        tick();
    }
    ASSERT_EQ(3u, queued());
    const auto first = entry(0);
    const std::string folder = (dir / "rec" / "ZIVUD_2010_12_21").string() + "/";
    // The local path is the destination, the day folder and the file name joined. The queue also
    // holds the last two separately, for the remote side.
    EXPECT_EQ(folder + "I_16_50_40__00001.jpg", first.Local_Path);
    EXPECT_EQ("I_16_50_40__00001.jpg", first.Remote_Name);
    EXPECT_EQ("ZIVUD_2010_12_21/", first.Day_Folder);
    EXPECT_FALSE(first.Sent);
    EXPECT_TRUE(fs::exists(first.Local_Path));
    EXPECT_EQ("I_16_50_40__00003.jpg", recorder.indicators().PNL_Nom_File);
    EXPECT_EQ(detect::kGreen, recorder.indicators().PNL_Rec);
    EXPECT_EQ(3u, written.size());
    EXPECT_EQ(0, starter.starts);  // uploading off: queued all the same

    recorder.BTN_Start_Stop_RecClick(false);
    EXPECT_TRUE(recorder.indicators().BTN_FTP_Test_Enabled);
}

// A restart within the same second counts frames from 1 again: the queue, the panel
// and the file-written line name the file actually written, never the one replaced.
TEST_F(RecorderTest, ARestartedRunQueuesTheNameItReallyWrote) {
    const std::string folder = (dir / "rec" / "ZIVUD_2010_12_21").string() + "/";
    fs::create_directories(folder);
    // Takes the very name that the first frame will ask for: same second, number 1.
    std::ofstream(folder + "I_16_50_40__00001.jpg") << "the last run's";
    recorder.BTN_Start_Stop_RecClick(true);
    std::vector<std::string> written;
    recorder.onFileWritten = [&](const std::string& path) { written.push_back(path); };
    source.push(Pattern(1));
    tick();
    ASSERT_EQ(1u, queued());
    // A taken name gets _2 before the extension, and the frame number stays 1. The queue, the
    // panel and the callback all have to report this final name, or the old run's file would be
    // uploaded in its place.
    EXPECT_EQ("I_16_50_40__00001_2.jpg", entry(0).Remote_Name);
    EXPECT_EQ(folder + "I_16_50_40__00001_2.jpg", entry(0).Local_Path);
    EXPECT_EQ("I_16_50_40__00001_2.jpg", recorder.indicators().PNL_Nom_File);
    EXPECT_EQ(std::vector<std::string>{entry(0).Local_Path}, written);
    EXPECT_EQ("the last run's", fakes::ReadFile(folder + "I_16_50_40__00001.jpg"));
}

TEST_F(RecorderTest, AFailedSaveIsShownAndQueuesNothing) {
    // A plain file where the destination folder must go.
    std::ofstream(dir / "rec") << "not a folder";
    int outOfSpace = 0;
    recorder.onOutOfSpace = [&] { ++outOfSpace; };
    recorder.BTN_Start_Stop_RecClick(true);
    source.push(Pattern(1));
    tick();
    EXPECT_EQ(0, outOfSpace);  // housekeeping cannot help with this one
    EXPECT_EQ(0u, queued());
    EXPECT_EQ(detect::kRed, recorder.indicators().PNL_Rec);
    EXPECT_EQ("no jpg", recorder.indicators().PNL_Nom_File);
    EXPECT_NE(std::string::npos, recorder.indicators().statusText.find("cannot write"));
    // The number is used up even when the save fails, so the next file is 00002 and the gap shows
    // that a frame was lost.
    EXPECT_EQ(1, recorder.state().Frame_Count);

    // Removing the obstacle is enough: the next tick creates the folder itself and records without
    // a new start.
    fs::remove(dir / "rec");
    source.push(Pattern(2));
    tick();
    ASSERT_EQ(1u, queued());
    EXPECT_EQ("I_16_50_40__00002.jpg", entry(0).Remote_Name);  // the number was used up
    EXPECT_EQ("", recorder.indicators().statusText);
    EXPECT_EQ(detect::kGreen, recorder.indicators().PNL_Rec);
}

// Follows one event through the clock. Arming is at 100000 with a delay of 1000 ms; motion at
// 100500 is too early, and motion at 101500 starts event 1. With a hold of 2000 ms the event still
// runs at 102500 and ends at 104000.
TEST_F(RecorderTest, MotionRecordingFollowsTheTickOrder) {
    controls.EDT_Delay_Avant_Rec = "1";
    controls.EDT_Delay_Apres_Rec = "2";
    recorder.BTN_Start_Stop_Rec_DetectClick(true);  // armed at 100000
    const auto& s = recorder.state();
    const auto& ind = recorder.indicators();

    // Still frames while arming: the light blinks red, white.
    source.push(Pattern(1));
    tick();
    EXPECT_EQ(detect::kRed, ind.PNL_Rec);
    source.push(Pattern(1));
    tick();
    EXPECT_EQ(detect::kWhite, ind.PNL_Rec);

    // Motion during the arming delay starts nothing.
    ticks.advance(500);
    source.push(Pattern(2));
    tick();
    EXPECT_EQ(detect::kGreen, ind.PNL_Status_Detect);
    EXPECT_FALSE(s.Rec_Motion);

    // Motion after the delay: this frame is not saved, the next goes to event 1.
    ticks.advance(1000);
    source.push(Pattern(3));
    tick();
    EXPECT_TRUE(s.Rec_Motion);
    EXPECT_EQ(1, s.Event_Count);
    // The save step has already passed when the comparison finds the motion, so the trigger frame
    // is not queued.
    EXPECT_EQ(0u, queued());

    source.push(Pattern(3));
    tick();
    ASSERT_EQ(1u, queued());
    EXPECT_EQ("ZIVUD_2010_12_21/D0001/", entry(0).Day_Folder);
    EXPECT_EQ(detect::kGreen, ind.PNL_Rec);

    // No motion, but the hold time has not run out: still recording.
    ticks.advance(1000);
    source.push(Pattern(3));
    tick();
    EXPECT_TRUE(s.Rec_Motion);
    EXPECT_EQ(2u, queued());

    // The tick in which the hold ends still records its frame.
    ticks.advance(1500);
    source.push(Pattern(3));
    tick();
    // 2500 ms have passed since the motion at 101500, more than the hold of 2000 ms. The frame was
    // saved earlier in this same tick, which makes the third file.
    EXPECT_FALSE(s.Rec_Motion);
    EXPECT_EQ(3u, queued());

    // Armed again: blinking resumes from green, so red first.
    source.push(Pattern(3));
    tick();
    EXPECT_EQ(3u, queued());
    EXPECT_EQ(detect::kRed, ind.PNL_Rec);
}

TEST_F(RecorderTest, EmptyDestinationRecordsIntoTheDefaultAndSaysSo) {
    std::vector<std::pair<Condition, std::string>> said;
    // Collects each call as a pair of condition and text, so that repeated or missing calls show
    // up in the comparison at the end.
    recorder.onCondition = [&](Condition c, const std::string& text) {
        said.emplace_back(c, text);
    };
    controls.DED_Dest_Folder = "";
    recorder.ApplySettings(controls);
    const std::string folder = settings::DefaultDestFolder() + "/";
    EXPECT_EQ(folder, recorder.state().Dest_Folder);
    const std::string text = "no destination folder set: recording into " + folder;
    EXPECT_EQ(text, recorder.indicators().statusText);
    recorder.ApplySettings(controls);  // said once, not on every tick
    controls.DED_Dest_Folder = (dir / "rec").string();
    recorder.ApplySettings(controls);
    EXPECT_EQ("", recorder.indicators().statusText);
    // Three calls of ApplySettings give two messages: the text when the condition begins, and an
    // empty text when it ends.
    EXPECT_EQ((std::vector<std::pair<Condition, std::string>>{{Condition::Destination, text},
                                                              {Condition::Destination, ""}}),
              said);
}

// The one file's name must be a plain name: anything that would leave the destination
// is refused once, and the default name used.
TEST_F(RecorderTest, AFileNameThatLeavesTheDestinationIsRefusedAndTheDefaultUsed) {
    std::vector<std::pair<Condition, std::string>> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        said.emplace_back(c, text);
    };
    controls.CKB_Use_Same_File_Name = true;
    controls.EDT_File_Name = "../../escaped";
    recorder.ApplySettings(controls);
    recorder.ApplySettings(controls);  // said once, not on every tick
    // The refused name is replaced in the state itself, so the later steps see only the default
    // prefix.
    EXPECT_EQ("Img_", recorder.state().File_Name_Prefix);
    EXPECT_EQ((std::vector<std::pair<Condition, std::string>>{
                  {Condition::Settings,
                   "the file name \"../../escaped\" is refused: it holds a "
                   "folder separator; Img_.jpg is used"}}),
              said);
    source.push(Pattern(0));
    recorder.BTN_Start_Stop_RecClick(true);
    tick();
    ASSERT_EQ(1u, queued());
    // In same-name mode the file goes straight into the destination, with no day folder, second or
    // number in its name.
    EXPECT_EQ((dir / "rec" / "Img_.jpg").string(), entry(0).Local_Path);
    EXPECT_FALSE(fs::exists(dir / "escaped.jpg"));
    // The refusal is not remembered against the field: a plain name typed later is used at once.
    controls.EDT_File_Name = "cam";
    recorder.ApplySettings(controls);
    EXPECT_EQ("cam", recorder.state().File_Name_Prefix);
}

// The FTP sessions asked for are kept within 1 to 8, and a value outside said once.
TEST_F(RecorderTest, FtpSessionsOutsideTheirRangeAreToldOnceAndKeptWithinIt) {
    std::vector<std::pair<Condition, std::string>> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        said.emplace_back(c, text);
    };
    // The cases run in this order on one recorder. 0 is raised to 1 and 50 lowered to 8, each with
    // a text of its own, so going from one bad value to another is told again.
    const struct {
        const char* typed;
        int used;
        const char* text;
    } cases[] = {{"3", 3, nullptr},
                 {"0", 1, "[ftp] Max_Connections=0 is out of range (1 to 8): 1 is used"},
                 {"50", 8, "[ftp] Max_Connections=50 is out of range (1 to 8): 8 is used"},
                 {"1", 1, nullptr}};
    for (const auto& c : cases) {
        said.clear();
        controls.Max_Connections = c.typed;
        recorder.ApplySettings(controls);
        recorder.ApplySettings(controls);  // said once, not on every tick
        EXPECT_EQ(c.used, upload::CurrentUploadSettings(recorder.state().uploads()).maxConnections)
            << c.typed;
        // The list has to match exactly. Going from 50 back to 1 is therefore silent: this
        // setting's problem ends without the empty text that a destination or save condition
        // sends.
        const auto expected =
            c.text == nullptr
                ? std::vector<std::pair<Condition, std::string>>{}
                : std::vector<std::pair<Condition, std::string>>{{Condition::Settings, c.text}};
        EXPECT_EQ(expected, said) << c.typed;
    }
}

// Each failing save is told (its text names the file), and its end once.
TEST_F(RecorderTest, AFailingSaveIsToldOnEveryTickAndItsEndOnce) {
    std::ofstream(dir / "rec") << "not a folder";
    std::vector<std::pair<Condition, std::string>> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        said.emplace_back(c, text);
    };
    recorder.BTN_Start_Stop_RecClick(true);
    for (int i = 0; i < 3; ++i) {
        source.push(Pattern(i));
        tick();
    }
    fs::remove(dir / "rec");
    source.push(Pattern(4));
    tick();
    source.push(Pattern(5));
    tick();
    // Three failures and one end. Repeats are not held back here, because each failure concerns
    // another file; the second good tick adds nothing.
    ASSERT_EQ(4u, said.size());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(Condition::Save, said[i].first);
        EXPECT_NE(std::string::npos, said[i].second.find("Not a directory")) << said[i].second;
    }
    EXPECT_EQ(std::make_pair(Condition::Save, std::string()), said[3]);
}

// A scene that goes black (lights off, lens covered) is still: the recording ends
// after its hold instead of running until the picture changes.
TEST_F(RecorderTest, AMotionRecordingEndsWhenTheSceneGoesBlack) {
    // With no arming delay the second frame can start the event, at 100200.
    controls.EDT_Delay_Avant_Rec = "0";
    controls.EDT_Delay_Apres_Rec = "2";
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    const auto& s = recorder.state();
    source.push(Pattern(1));
    tick();
    ticks.advance(200);
    source.push(Pattern(2));
    tick();
    ASSERT_TRUE(s.Rec_Motion);

    for (int i = 0; i < 10; ++i) {  // one second of black frames: within the hold
        ticks.advance(100);
        source.push(SolidFrame(64, 48, 0));
        tick();
    }
    EXPECT_TRUE(s.Rec_Motion);
    // The clock now stands at 102700, 2500 ms after the motion and past the hold of 2000 ms. The
    // black frames in between must not have renewed it.
    ticks.advance(1500);
    source.push(SolidFrame(64, 48, 0));
    tick();
    EXPECT_FALSE(s.Rec_Motion);
    // Counted after the tick that ended the event, since that tick still saved its own frame.
    const std::size_t recorded = queued();
    source.push(SolidFrame(64, 48, 0));
    tick();
    EXPECT_EQ(recorded, queued());  // armed again, not recording
    EXPECT_TRUE(s.Detect_Armed);
}

TEST_F(RecorderTest, UniformFramesKeepTheLastChangeValue) {
    source.push(Pattern(1));
    tick();
    source.push(Pattern(2));
    tick();
    const int bar = recorder.indicators().PGB_Coef_Correl;
    EXPECT_GT(bar, 0);
    source.push(SolidFrame(64, 48, 0x808080));
    tick();
    // A single-colour frame gives no new value to show, so the bar keeps the old one. The light is
    // red all the same: a bar above 0 does not by itself mean motion in this frame.
    EXPECT_EQ(bar, recorder.indicators().PGB_Coef_Correl);
    EXPECT_EQ(detect::kRed, recorder.indicators().PNL_Status_Detect);
}

// The regions method through the tick: it learns first (the bar at 0, nothing
// starts), then an object starts an event after Min_Frames new frames.
TEST_F(RecorderTest, TheRegionsMethodLearnsThenStartsAfterMinFrames) {
    controls.Detection_Method = "regions";
    controls.Min_Frames = "2";
    controls.EDT_Seuil_Detect = "1";
    controls.EDT_Delay_Avant_Rec = "0";
    // A still, textured background with grey values from 60 to 109. The object is a block of 30 by
    // 40 pixels at grey 250, that is 1200 of 19200 pixels or 6.25 percent, well above the
    // threshold of 1.
    const auto scene = [](bool object) {
        return fakes::MakeFrame(160, 120, [object](int x, int y) {
            if (object && x >= 60 && x < 90 && y >= 40 && y < 80) {
                return 250U * 65793U;
            }
            return static_cast<std::uint32_t>(60 + (x * 7 + y * 3) % 50) * 65793U;
        });
    };
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    const auto& s = recorder.state();
    // Runs two frames past the learning phase, so the zeros also show that the learned background
    // is not taken for motion.
    for (int i = 0; i < detect::RegionsDetector::kLearningFrames + 2; ++i) {
        ticks.advance(200);
        source.push(scene(false));
        tick();
        EXPECT_EQ(0, recorder.indicators().PGB_Coef_Correl) << i;
        EXPECT_FALSE(s.Rec_Motion) << i;
    }
    ticks.advance(200);
    source.push(scene(true));
    tick();
    EXPECT_GT(s.Change_Percent, 1.0);
    EXPECT_EQ(detect::kGreen, recorder.indicators().PNL_Status_Detect);
    // The value is above the threshold and the light green, but Min_Frames is 2, so the event
    // waits for a second frame in a row.
    EXPECT_FALSE(s.Rec_Motion);  // one frame above is not yet two
    ticks.advance(200);
    source.push(scene(true));
    tick();
    EXPECT_TRUE(s.Rec_Motion);
    EXPECT_EQ(1, s.Event_Count);
}

TEST_F(RecorderTest, BadDetectionSettingsAreSaidOnceAndReplaced) {
    std::vector<std::pair<Condition, std::string>> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        said.emplace_back(c, text);
    };
    // Each bad value is replaced on its own: the method by diagonal and Min_Frames 0 by 1. The
    // second mask rectangle has only three numbers and is dropped, while the first is kept.
    controls.Detection_Method = "magic";
    controls.Min_Frames = "0";
    controls.Mask = "0,0,50,50;10,10,5";
    for (int i = 0; i < 3; ++i) {
        source.push(Pattern(i));
        tick();
    }
    // The problems are joined in one text, and the two later ticks with the same controls do not
    // repeat it.
    ASSERT_EQ(1u, said.size());
    EXPECT_EQ(Condition::Settings, said[0].first);
    EXPECT_NE(std::string::npos,
              said[0].second.find("\"magic\" is neither diagonal nor regions: using diagonal"))
        << said[0].second;
    EXPECT_NE(std::string::npos, said[0].second.find("Min_Frames 0")) << said[0].second;
    EXPECT_NE(std::string::npos, said[0].second.find("using \"0,0,50,50\"")) << said[0].second;
    EXPECT_EQ(1, recorder.state().Min_Frames);
    // The diagonals compare as ever: the bar moves on the second frame.
    EXPECT_GT(recorder.indicators().PGB_Coef_Correl, 0);
}

// Reads in binary, so the bytes of a JPEG come back unchanged. A file that cannot be opened gives
// an empty string, not an error.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RecorderTest, ATickWithoutANewFrameDoesOnlyWhatNeedsNoFrame) {
    controls.CKB_Use_FTP = true;
    controls.EDT_Delay_Avant_Rec = "0";
    controls.EDT_Delay_Apres_Rec = "0";  // one frame "without motion" would end the event
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    const auto& s = recorder.state();
    const auto& ind = recorder.indicators();
    source.push(Pattern(1));
    tick();
    ticks.advance(100);
    source.push(Pattern(2));
    tick();
    ASSERT_TRUE(s.Rec_Motion);
    ASSERT_EQ(detect::kGreen, ind.PNL_Status_Detect);
    const int bar = ind.PGB_Coef_Correl;
    const double change = s.Change_Percent;
    // Kept as a base, because the ticks above have already called the starter.
    const int starts = starter.starts;

    // The camera sends nothing new for three ticks.
    controls.EDT_Timer_Refresh = "300";
    // Two readings 4 ms apart: the time shown below proves that a tick without a frame still runs
    // to its end and measures itself.
    ticks.step = 4;
    for (int i = 0; i < 3; ++i) {
        ticks.advance(100);
        tick();
    }
    EXPECT_EQ(300, s.Sample_Interval_Ms);
    EXPECT_EQ(starts + 3, starter.starts);
    EXPECT_EQ(" Processing time : 4ms", ind.processingTime);
    EXPECT_TRUE(s.IMG_WebCam.sharesPixelsWith(s.IMG_New));
    // Nothing compared, recorded or counted: the event goes on, the last values stay shown;
    // the detection light is red, as at the start of every tick.
    EXPECT_TRUE(s.Rec_Motion);
    // With a hold of 0, a tick that took the missing frame for a still one would have ended the
    // event here.
    EXPECT_EQ(1, s.Event_Count);
    EXPECT_EQ(0u, queued());
    EXPECT_EQ(detect::kRed, ind.PNL_Status_Detect);
    EXPECT_EQ(bar, ind.PGB_Coef_Correl);
    EXPECT_EQ(change, s.Change_Percent);
    // The pair to compare is left alone. If the empty ticks had moved the new picture into the old
    // one, the next frame would be compared with the wrong predecessor.
    EXPECT_FALSE(s.IMG_Old.sharesPixelsWith(s.IMG_New));

    // Armed and waiting, the REC light blinks on every tick, new frame or not.
    recorder.BTN_Start_Stop_Rec_DetectClick(false);
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    // Each tick is compared with the light before it, so the check does not depend on which colour
    // the blinking starts with.
    std::uint32_t light = ind.PNL_Rec;
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_NE(light, ind.PNL_Rec) << i;
        light = ind.PNL_Rec;
    }
}

// A camera slower than the tick (2 frames a second, as many IP cameras send),
// watched for 6 s of motion in every frame: each frame is recorded once and the
// motion stays one event, whatever the tick.
TEST(SlowCameraTest, EveryFrameIsRecordedOnceAndMotionStaysOneEvent) {
    struct Case {
        const char* name;
        int tickMs;
        bool continuous;  // else recording on motion, with no hold time
        std::size_t files;
    };
    // Twelve frames come in 6 s. Motion recording starts with the second frame
    // and records from the third.
    const Case cases[] = {
        {"motion at 100 ms", 100, false, 10},
        {"motion at 50 ms", 50, false, 10},
        {"continuous at 100 ms", 100, true, 12},
        {"continuous at 50 ms", 50, true, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::TempFolder scratch;
        fakes::FakeTickClock ticks{100000};
        // Hands out a new frame each 500 ms of the fake clock; the ticks in between find none. At
        // 100 ms that is one tick in five, at 50 ms one in ten.
        fakes::PacedFrameSource source(ticks, 500, [](int n) { return Pattern(n); });
        CountingStarter starter;
        fakes::FakeWallClock wall;
        ClearProtector protector;
        RecorderState state;
        Recorder recorder{state, source, starter, ticks, wall, protector, nullptr, kNamedInTheTick};
        settings::Controls controls;
        controls.DED_Dest_Folder = (scratch.path() / "rec").string();
        controls.EDT_Timer_Refresh = std::to_string(c.tickMs);
        controls.EDT_Seuil_Detect = "5";
        controls.EDT_Delay_Avant_Rec = "0";
        // With no hold, one tick wrongly counted as still would end the event, and the next frame
        // would start another, which the event count at the end would show.
        controls.EDT_Delay_Apres_Rec = "0";
        std::vector<std::string> written;
        recorder.onFileWritten = [&](const std::string& path) { written.push_back(path); };
        recorder.FormCreate();
        if (c.continuous) {
            recorder.BTN_Start_Stop_RecClick(true);
        } else {
            recorder.BTN_Start_Stop_Rec_DetectClick(true);
        }

        // The tick comes before the advance, so the first frame is taken at time 0 and the twelfth
        // at 5500 ms, inside the 6 s.
        for (int t = 0; t < 6000; t += c.tickMs) {
            recorder.TMR_Refresh_IMGTimer(controls);
            ticks.advance(static_cast<std::uint32_t>(c.tickMs));
        }

        EXPECT_EQ(12, source.delivered);
        EXPECT_EQ(c.files, written.size());
        // Holds file contents, not paths: a frame saved twice under two names falls together into
        // one entry, and the sizes below differ.
        std::set<std::string> pictures;
        for (const auto& path : written) {
            pictures.insert(ReadFile(path));
        }
        EXPECT_EQ(written.size(), pictures.size()) << "a frame was recorded twice";
        EXPECT_EQ(c.continuous ? 0 : 1, state.Event_Count);
    }
}

TEST_F(RecorderTest, FirstActivationCreatesTheSettingsFile) {
    // The folder is passed with its closing slash. The controls come back in the result, read from
    // the settings and not from the fixture.
    const Activation a = recorder.FormActivate(dir.string() + "/");
    EXPECT_TRUE(fs::exists(dir / "datas.ini"));
    EXPECT_EQ("200", a.controls.EDT_Timer_Refresh);
    EXPECT_EQ(0, a.controls.RGP_Rec_Launch);
    EXPECT_EQ(200, a.applied.Sample_Interval_Ms);
    EXPECT_FALSE(a.minimize || a.recDown || a.detectDown);
    // The 5 s arming delay is already applied, before any tick has run.
    EXPECT_EQ(5000u, recorder.state().Delay_Before_Ms);
}

TEST_F(RecorderTest, RecordAtLaunchImmediately) {
    // The settings must be on disk before FormActivate, which reads them and acts on the launch
    // choice in the same call.
    std::ofstream(dir / "datas.ini") << "[integer]\nRGP_Rec_Launch=1\nRGP_Mode_Start=1\n[string]\n"
                                     << "DED_Dest_Folder=" << (dir / "rec").string() << "\n";
    const Activation a = recorder.FormActivate(dir.string() + "/");
    // Tells the window to show its button pressed; the recorder is already recording and needs no
    // click.
    EXPECT_TRUE(a.recDown);
    EXPECT_TRUE(a.minimize);
    EXPECT_TRUE(recorder.state().Rec_Continuous);
    EXPECT_FALSE(recorder.indicators().BTN_FTP_Test_Enabled);
    source.push(Pattern(1));
    // Uses the loaded controls. The fixture's tick() would apply its own set instead of the one
    // from the file.
    recorder.TMR_Refresh_IMGTimer(a.controls);
    EXPECT_EQ(1u, queued());  // the first tick already records
}

TEST_F(RecorderTest, RecordAtLaunchAfterDetectionWaitsForTheArmingDelay) {
    std::ofstream(dir / "datas.ini") << "[integer]\nRGP_Rec_Launch=7\nEDT_Delay_Avant_Rec=5\n";
    // Set before activation, because arming stores the tick count of that moment and the delay is
    // measured from it.
    ticks.set(500000);
    const Activation a = recorder.FormActivate(dir.string() + "/");
    EXPECT_TRUE(a.detectDown);
    // 7 is no valid choice and is brought down to the last one, 2, which waits for motion.
    EXPECT_EQ(2, a.controls.RGP_Rec_Launch);
    EXPECT_EQ(500000u, recorder.state().Armed_Tick);
    EXPECT_TRUE(recorder.state().Detect_Armed);

    // Motion in the first five seconds starts nothing; after them it does.
    for (int i = 0; i < 5; ++i) {
        source.push(Pattern(i));
        recorder.TMR_Refresh_IMGTimer(a.controls);
        ticks.advance(1000);
    }
    EXPECT_FALSE(recorder.state().Rec_Motion);
    // The loop ended at 505000, exactly 5000 ms after arming. One more millisecond puts the next
    // frame past the delay.
    ticks.advance(1);
    source.push(Pattern(9));
    recorder.TMR_Refresh_IMGTimer(a.controls);
    EXPECT_TRUE(recorder.state().Rec_Motion);
}

TEST_F(RecorderTest, ActivationClearsTheRecordingStateButNotTheEventCount) {
    // Dirties the state directly, as if an earlier run had left it behind.
    auto& s = state;
    s.Rec_Continuous = true;
    s.Rec_Motion = true;
    s.Frame_Count = 42;
    s.Event_Count = 3;
    recorder.FormActivate(dir.string() + "/");
    EXPECT_FALSE(s.Rec_Continuous || s.Rec_Motion || s.Detect_Armed);
    EXPECT_EQ(0, s.Frame_Count);
    // The event count survives, while the frame count starts again from 0.
    EXPECT_EQ(3, s.Event_Count);
}

TEST_F(RecorderTest, CloseSavesTheControls) {
    // Needed first: it sets the folder whose datas.ini FormClose writes.
    recorder.FormActivate(dir.string() + "/");
    controls.EDT_Timer_Refresh = "abc";
    controls.EDT_FTP_Password = "secret";
    recorder.FormClose(controls);
    const std::string text = ReadFile(dir / "datas.ini");
    EXPECT_EQ("", recorder.indicators().statusText);
    // Unreadable text is stored as 0, which the next launch would raise to the minimum interval of
    // 50.
    EXPECT_NE(std::string::npos, text.find("EDT_Timer_Refresh=0")) << text;
    // The password is stored in its protected form, marked here by p: in front; the check below
    // makes sure that the typed text does not follow the equals sign directly.
    EXPECT_NE(std::string::npos, text.find("EDT_FTP_Password=p:secret")) << text;
    EXPECT_EQ(std::string::npos, text.find("=secret")) << text;
}

// A key that is gone: nothing can be read or protected, and the protector mended
// something on the way.
class KeylessProtector final : public settings::SecretProtector {
  public:
    std::string protect(std::string_view) override { throw std::runtime_error("no key here"); }
    std::string unprotect(std::string_view stored) override {
        // An empty stored value means that no password was set; it needs no key and is not an
        // error.
        if (stored.empty()) {
            return {};
        }
        throw std::runtime_error("key gone");
    }
    // Hands the notes over once and leaves the list empty, so the note appears in the text at
    // loading and not again at closing.
    std::vector<std::string> takeNotes() override { return std::exchange(notes, {}); }
    std::vector<std::string> notes{"Key made private."};
};

TEST(RecorderSettingsTest, WhatTheSettingsCouldNotDoIsTheStatusTextUntilReplaced) {
    fakes::TempFolder scratch;
    fakes::FakeFrameSource source;
    CountingStarter starter;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    KeylessProtector protector;
    RecorderState state;
    Recorder recorder{state, source, starter, ticks, wall, protector, nullptr, kNamedInTheTick};
    std::vector<std::string> statuses;
    recorder.onStatusText = [&](const std::string& text) { statuses.push_back(text); };
    // A password stored under the lost key, in place before activation tries to read it.
    std::ofstream(scratch / "datas.ini") << "[string]\nEDT_FTP_Password=protected:1:abc\n";

    recorder.FormCreate();
    Activation a = recorder.FormActivate(scratch.dest());
    const std::string loaded =
        "The FTP password could not be read (key gone); type it again. Until then the settings "
        "file keeps it as it is. Key made private.";
    EXPECT_EQ(loaded, recorder.indicators().statusText);
    source.push(Pattern(1));
    recorder.TMR_Refresh_IMGTimer(a.controls);  // a good tick does not clear it
    EXPECT_EQ(loaded, recorder.indicators().statusText);

    // A newly typed password cannot be protected either, so closing must not write it in clear or
    // wipe the stored one.
    a.controls.EDT_FTP_Password = "typed";
    recorder.FormClose(a.controls);
    EXPECT_EQ(
        "The FTP password was not saved (no key here); the settings file keeps the value it "
        "had.",
        recorder.indicators().statusText);
    // One text from loading and one from closing; the good tick in between neither cleared nor
    // repeated the first.
    EXPECT_EQ(2u, statuses.size());
    // The old value is still there unchanged, so it can be read again if the key comes back.
    EXPECT_NE(std::string::npos, ReadFile(scratch / "datas.ini").find("=protected:1:abc\n"));
}

TEST_F(RecorderTest, TextsFromOutsideAreShownWithTheirControlCharactersEscaped) {
    std::vector<std::string> statuses;
    recorder.onStatusText = [&](const std::string& text) { statuses.push_back(text); };
    // Holds an escape sequence, a bell and a line end, as a device or path name might. Shown raw,
    // they could steer a terminal or split a log line.
    source.pushError("cannot open /cam/\x1b]0;owned\x07x.mjpg: gone\r\n");
    tick();
    // Control characters become visible text, \x1b and \x07 by number and \r and \n by letter,
    // while the printable characters between them stay as they are.
    EXPECT_EQ("cannot open /cam/\\x1b]0;owned\\x07x.mjpg: gone\\r\\n",
              recorder.indicators().statusText);
    // The callback receives the escaped text too, the same one that the indicator shows.
    EXPECT_EQ(std::vector<std::string>{recorder.indicators().statusText}, statuses);
}

}  // namespace
}  // namespace vardeno::app
