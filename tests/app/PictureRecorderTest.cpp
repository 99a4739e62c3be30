// The [picture] settings in the recorder's tick: pre-capture before motion events,
// privacy masks on every frame, the time stamp in every saved file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/Recorder.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/TempFolder.h"
#include "picture/TimeStamp.h"
#include "record/FrameRecorder.h"

namespace vardeno::app {
namespace {

namespace fs = std::filesystem;
using fakes::Pattern;

// Files get their final names on the thread that runs the tick, so a test can read the upload
// queue as soon as the tick returns, without waiting for another thread.
constexpr record::CommitOptions kNamedInTheTick{.onCallersThread = true};

class PictureRecorderTest : public ::testing::Test {
  protected:
    // FormCreate gets no controls; these values count once a tick is handed them. At 200 ms a
    // frame the arming delay of 1 s spans five frames, and the threshold is 5 percent.
    void SetUp() override {
        controls.RGP_Rec_Launch = 0;
        controls.RGP_Mode_Start = 0;
        controls.DED_Dest_Folder = (scratch.path() / "rec").string();
        controls.EDT_Seuil_Detect = "5";
        controls.EDT_Timer_Refresh = "200";
        controls.EDT_Delay_Avant_Rec = "1";
        controls.EDT_Delay_Apres_Rec = "0";  // a still frame ends the event
        controls.CBX_JPEG_Size = 4;
        recorder.FormCreate();
    }

    // Frame n comes 200 ms after the last, at second n of the wall clock: a file's
    // name says which frame it holds.
    void frame(int n, const frame::Frame& picture) {
        // The clock moves before the tick, so the first frame after arming is already 200 ms into
        // the arming delay. n goes straight into the seconds of the wall clock and has to stay
        // below 60.
        ticks.advance(200);
        wall.value = util::LocalDateTime{2010, 12, 21, 16, 50, n};
        source.push(picture);
        recorder.TMR_Refresh_IMGTimer(controls);
    }

    // The upload queue in its own order, which is the order in which the recorder handed the files
    // over.
    std::vector<upload::TFichier> files() {
        return upload::QueuedEntries(recorder.state().uploads());
    }

    // The recorder is built from the objects above it, so they are declared first: they exist
    // before it and are destroyed after it.
    fakes::TempFolder scratch;
    fakes::FakeFrameSource source;
    fakes::CountingStarter starter;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    RecorderState state;
    // The null pointer stands where the upload journal would go: these tests see the recorded
    // files through the queue in memory alone.
    Recorder recorder{state, source, starter, ticks, wall, protector, nullptr, kNamedInTheTick};
    settings::Controls controls;
};

// The second tells which frame was saved, the number how many saves came before it: Name(7, 1) is
// I_16_50_07__00001.jpg, the seventh frame saved first.
std::string Name(int second, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "I_16_50_%02d__%05d.jpg", second, number);
    return name;
}

// The trigger counts as one of the frames before: with 3, frame 6 starts event 1 and 4, 5 and 6
// are saved, then 7 as it ends the event. Event 2 gets only 8 and 9, because 7 and the earlier
// ones are already on disk. With 0 the trigger itself is not saved, so each event holds just the
// frame that ends it.
TEST_F(PictureRecorderTest, AnEventStartsWithTheFramesBeforeItsTriggerEachSavedOnce) {
    struct Case {
        const char* preCapture;
        std::vector<std::string> first;   // D0001, in the order handed to the queue
        std::vector<std::string> second;  // D0002
    };
    // Frames 1..5 still while the arming delay runs out; 6 moves (event 1, right after
    // the delay), 7 is still (its end); 8 moves at once (event 2), 9 is still.
    const Case cases[] = {
        {"0", {Name(7, 1)}, {Name(9, 2)}},
        {"3", {Name(4, 1), Name(5, 2), Name(6, 3), Name(7, 4)}, {Name(8, 5), Name(9, 6)}},
        {"50",
         {Name(1, 1), Name(2, 2), Name(3, 3), Name(4, 4), Name(5, 5), Name(6, 6), Name(7, 7)},
         {Name(8, 8), Name(9, 9)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preCapture);
        fakes::TempFolder rec;
        controls.DED_Dest_Folder = rec.path().string();
        controls.Pre_Capture = c.preCapture;
        // Each case expects its file numbers to start at 00001 again; activation sets the frame
        // count back to 0.
        recorder.FormActivate((rec.path() / "app").string() + "/");
        recorder.BTN_Start_Stop_Rec_DetectClick(true);
        for (int n = 1; n <= 5; ++n) {
            frame(n, Pattern(1));
        }
        // Frame 6 comes 1200 ms after arming, past the delay of 1000 ms, and differs from frame 5.
        frame(6, Pattern(2));
        ASSERT_TRUE(recorder.state().Rec_Motion);
        frame(7, Pattern(2));
        ASSERT_FALSE(recorder.state().Rec_Motion);
        // Only 200 ms after event 1 ended: the arming delay runs from the click and is not waited
        // for again between events.
        frame(8, Pattern(3));
        ASSERT_TRUE(recorder.state().Rec_Motion);
        frame(9, Pattern(3));
        // A still frame with no event running; it is in neither expected list, so saving it would
        // fail the case.
        frame(10, Pattern(3));

        std::map<std::string, std::vector<std::string>> folders;
        std::set<std::string> seen;
        for (const upload::TFichier& f : files()) {
            folders[f.Day_Folder].push_back(f.Remote_Name);
            EXPECT_TRUE(seen.insert(f.Remote_Name).second) << f.Remote_Name << " twice";
            EXPECT_TRUE(fs::is_regular_file(f.Local_Path)) << f.Local_Path;
        }
        // Whole lists are compared, so a frame saved again under a new number fails here even
        // though its name is new to the set above.
        EXPECT_EQ(c.first, folders["ZIVUD_2010_12_21/D0001/"]);
        EXPECT_EQ(c.second, folders["ZIVUD_2010_12_21/D0002/"]);
        // The lookups above add a missing folder as an empty one, so what this rules out is a
        // third folder, such as a file saved outside both events.
        EXPECT_EQ(2u, folders.size());
        // The cases share one state. Entries left in its queue would be counted among the next
        // case's files.
        upload::ResetWindow(state.uploads(), false, 0, 0);
        recorder.BTN_Start_Stop_Rec_DetectClick(false);
    }
}

TEST_F(PictureRecorderTest, ContinuousRecordingAndADisarmedRecorderKeepNothingBefore) {
    controls.Pre_Capture = "5";
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    frame(1, Pattern(1));
    frame(2, Pattern(1));
    recorder.BTN_Start_Stop_Rec_DetectClick(false);
    frame(3, Pattern(1));  // not armed: what the ring held goes
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    for (int n = 4; n <= 9; ++n) {
        frame(n, Pattern(1));
    }
    // Frame 10 triggers 1400 ms after the second arming. The five frames up to and including it
    // are 6 to 10, and frame 11 is saved as it ends the event, which makes six files.
    frame(10, Pattern(2));
    frame(11, Pattern(2));
    std::vector<std::string> names;
    for (const upload::TFichier& f : files()) {
        names.push_back(f.Remote_Name);
    }
    EXPECT_EQ((std::vector<std::string>{Name(6, 1), Name(7, 2), Name(8, 3), Name(9, 4), Name(10, 5),
                                        Name(11, 6)}),
              names);
}

// What today's recorder writes of a frame, with an optional drawing.
std::string TodaysFile(const fs::path& folder, const frame::Frame& picture, int second,
                       std::function<void(std::span<std::uint32_t>, int, int)> draw = nullptr) {
    // A second, separate recorder gives the reference bytes. Only contents are compared, so its
    // prefix and count may differ from the tested recorder's, but the JPEG size setting has to be
    // the same, 0 in both.
    record::FrameRecorder plain;
    const record::SavedFile saved = plain.save({.frame = picture,
                                                .Dest_Folder = folder.string() + "/",
                                                .Frame_Count = 1,
                                                .File_Name_Prefix = "Img_",
                                                .CBX_JPEG_Size = 0,
                                                .now = {2010, 12, 21, 16, 50, second},
                                                .draw = std::move(draw)});
    return fakes::ReadFile(saved.Local_Path);
}

TEST_F(PictureRecorderTest, FilesWithoutAStampAreTodaysAndAStampedFileHasTheFramesTime) {
    controls.CBX_JPEG_Size = 0;
    recorder.BTN_Start_Stop_RecClick(true);
    const frame::Frame picture = Pattern(4);
    frame(1, picture);
    controls.Timestamp = "%Y-%m-%d %H:%M:%S";
    frame(2, picture);
    const std::vector<upload::TFichier> saved = files();
    ASSERT_EQ(2u, saved.size());

    fakes::TempFolder today;
    EXPECT_EQ(TodaysFile(today.path() / "a", picture, 1), fakes::ReadFile(saved[0].Local_Path));
    std::vector<std::string> problems;
    picture::TimeStamp stamp;
    stamp.setFormat("%Y-%m-%d %H:%M:%S", problems);
    ASSERT_TRUE(stamp.active());
    // The stamp is drawn with second 2, the wall time that frame(2) set, so the files match only
    // if the tick stamps the time of its own frame.
    const auto drawn = [&](std::span<std::uint32_t> p, int w, int h) {
        stamp.draw(p, w, h, {2010, 12, 21, 16, 50, 2});
    };
    const std::string stamped = fakes::ReadFile(saved[1].Local_Path);
    EXPECT_EQ(TodaysFile(today.path() / "b", picture, 2, drawn), stamped);
    // Without the drawing the bytes differ, which shows that the stamp really changed the picture.
    EXPECT_NE(TodaysFile(today.path() / "c", picture, 2), stamped);
}

TEST_F(PictureRecorderTest, NothingBehindAMaskReachesTheFileThePreviewOrTheDetector) {
    // Half of 64 columns is 32, so x from 0 to 31 is black over all 48 rows.
    controls.Privacy = "0,0,50,100";  // the left half
    controls.EDT_Delay_Avant_Rec = "0";
    recorder.BTN_Start_Stop_Rec_DetectClick(true);
    // Wild motion in the left half, a still right half.
    const auto behind = [](int seed) {
        // Multiplying by 65793 (0x010101) puts one grey value in all three colour bytes: x 1, y 0,
        // seed 1 gives 108, or 0x6C6C6C. The seed moves the pattern on with each frame.
        return fakes::MakeFrame(64, 48, [seed](int x, int y) {
            return x < 32
                       ? static_cast<std::uint32_t>(((x * 7 + y * 13 + seed * 101) % 251) * 65793)
                       : 0x00406080U;
        });
    };
    for (int n = 1; n <= 6; ++n) {
        frame(n, behind(n));
        EXPECT_NEAR(0.0, recorder.state().Change_Percent, 1e-9) << n;  // the same picture each time
        EXPECT_FALSE(recorder.state().Rec_Motion) << n;
        const frame::Frame& shown = recorder.state().IMG_WebCam;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(x < 32 ? 0U : 0x00406080U, shown.at(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(0, recorder.state().Event_Count);
    EXPECT_TRUE(files().empty());

    // Recorded, the file is the masked picture's, bit for bit.
    controls.CBX_JPEG_Size = 0;
    recorder.BTN_Start_Stop_RecClick(true);
    frame(7, behind(7));
    ASSERT_EQ(1u, files().size());
    // Here the left half is black before the JPEG is made. Equal bytes mean the recorder masks
    // before it encodes, so no trace of the hidden half is left in the compressed blocks at the
    // edge.
    const frame::Frame black =
        fakes::MakeFrame(64, 48, [](int x, int) { return x < 32 ? 0U : 0x00406080U; });
    fakes::TempFolder today;
    EXPECT_EQ(TodaysFile(today.path(), black, 7), fakes::ReadFile(files()[0].Local_Path));

    // A tick without a new frame keeps the masked frame.
    recorder.TMR_Refresh_IMGTimer(controls);
    EXPECT_EQ(0U, recorder.state().IMG_WebCam.at(0, 0));
}

TEST_F(PictureRecorderTest, BadPictureSettingsAreSaidOnceWithWhatIsUsed) {
    std::vector<std::string> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        if (c == Condition::Settings) {
            said.push_back(text);
        }
    };
    controls.Pre_Capture = "99";
    controls.Timestamp = "%Q";
    controls.Privacy = "10,10,5,20";
    recorder.BTN_Start_Stop_RecClick(true);
    frame(1, Pattern(1));
    frame(2, Pattern(2));
    // Three bad settings over two ticks give one text that names them all; the next tick finds the
    // same problems and stays silent.
    ASSERT_EQ(1u, said.size());
    EXPECT_THAT(said[0], ::testing::HasSubstr("[picture] Pre_Capture 99"));
    EXPECT_THAT(said[0], ::testing::HasSubstr("[picture] Timestamp \"%Q\""));
    EXPECT_THAT(said[0], ::testing::HasSubstr("[picture] Privacy: \"10,10,5,20\""));
    // Bad picture settings do not stop the recording: both frames are saved.
    EXPECT_EQ(2u, files().size());
}

}  // namespace
}  // namespace vardeno::app
