// What the session tells its observers: each new frame once, each file as it gets its
// name, the status after every tick and click, a fault as it begins and ends, and the
// JPEG of each recorded frame.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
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

// Each test drives a Session built on fakes: frames or errors are pushed into the source, tick()
// moves the fake clock and runs the timer handler, and the session calls back into this recorder.
// The recorder only appends to vectors, so a test can check order and count afterwards. A frame is
// noted by its top left pixel, which Halves sets to its first argument, so each pushed frame is
// recognisable by one number. A recorded picture becomes a short text instead: its first two JPEG
// bytes, its saved size and the width of the frame it came from.
struct Seen final : SessionObserver, PictureObserver {
    void frameArrived(const frame::Frame& frame) override { frames.push_back(frame.at(0, 0)); }
    void fileNamed(const NamedFile& file) override { files.push_back(file); }
    void statusChanged(const StatusView& status) override { statuses.push_back(status); }
    void faultChanged(Fault fault, const std::string& text) override {
        faults.emplace_back(fault, text);
    }
    void frameRecorded(const RecordedPicture& picture) override {
        recorded.push_back(std::string(reinterpret_cast<const char*>(picture.jpeg.data()), 2) +
                           " " + std::to_string(picture.width) + "x" +
                           std::to_string(picture.height) + " of " +
                           std::to_string(picture.frame.width()));
    }
    std::vector<std::uint32_t> frames;
    std::vector<NamedFile> files;
    std::vector<StatusView> statuses;
    std::vector<std::pair<Fault, std::string>> faults;
    std::vector<std::string> recorded;
};

// Left half `a`, right half `b`: two of them with the halves swapped differ wholly.
frame::Frame Halves(std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> pixels(64 * 48);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Rows follow one another: x 0 to 31 gets `a` and x 32 to 63 gets `b`, so pixel (31,
            // 47) is index 3039 and still `a`.
            pixels[static_cast<std::size_t>(y * 64 + x)] = x < 32 ? a : b;
        }
    }
    return {64, 48, std::move(pixels)};
}

class SessionObserverTest : public ::testing::Test {
  protected:
    // The observers are added before FormCreate and FormActivate, so statuses told during start-up
    // are in `seen` already; a test counting statuses must take its own starting count.
    SessionObserverTest() {
        controls.DED_Dest_Folder = folder.dest() + "rec";
        controls.EDT_Seuil_Detect = "5";
        controls.EDT_Timer_Refresh = "200";
        controls.EDT_Delay_Avant_Rec = "0";
        controls.EDT_Delay_Apres_Rec = "0";
        controls.CBX_JPEG_Size = 0;
        session.addObserver(seen);
        session.addPictureObserver(seen);
        session.FormCreate();
        session.FormActivate();
    }
    void tick() {
        // Matches the refresh interval of 200 set in the constructor.
        ticks.advance(200);
        session.TMR_Refresh_IMGTimer(controls);
    }

    // The folder and the fakes must stay declared above the session: its initializer uses them,
    // and members are destroyed in reverse order, so they outlive it.
    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    fakes::NoUpload upload;
    // With the naming done in the tick, tests can read `seen.files` right after tick() instead of
    // waiting for another thread.
    Session session{fakes::SessionBuilder(folder.dest(), source, ticks, wall, protector)
                        .upload(upload)
                        .namedInTheTick()
                        .build()};
    settings::Controls controls;
    Seen seen;
};

TEST_F(SessionObserverTest, FramesFilesStatusAndFaults) {
    session.BTN_Start_Stop_RecClick(true);
    // Taken after the start click, so index `before` is the status of the first tick.
    const std::size_t before = seen.statuses.size();
    source.push(Halves(1, 2));
    tick();
    tick();  // no new frame: nothing to tell of it
    source.push(Halves(3, 4));
    tick();
    // The failing tick brings no frame and begins the fault; the good frame after it ends the
    // fault.
    source.pushError("camera gone");
    tick();
    source.push(Halves(5, 6));
    tick();
    session.BTN_Start_Stop_RecClick(false);

    EXPECT_THAT(seen.frames, ElementsAre(1u, 3u, 5u));
    EXPECT_EQ(before + 6, seen.statuses.size());  // five ticks and a click
    EXPECT_EQ(Activity::Idle, seen.statuses.back().health.activity);
    EXPECT_EQ(Activity::Recording, seen.statuses[before].health.activity);
    // Five ticks leave three files: the tick without a new frame and the failing one record
    // nothing.
    ASSERT_EQ(3u, seen.files.size());
    EXPECT_THAT(seen.files[0].path, StartsWith(folder.dest() + "rec/ZIVUD_"));
    EXPECT_EQ(0, seen.files[0].event);
    EXPECT_EQ("", seen.files[0].eventFolder);
    EXPECT_EQ(seen.files[2].path, seen.statuses.back().lastFile);
    EXPECT_THAT(seen.statuses.back().waitingPerTarget,
                ElementsAre(std::pair<std::string, std::int64_t>("ftp", 3)));
    ASSERT_EQ(2u, seen.faults.size());
    EXPECT_EQ(Fault::CameraLost, seen.faults[0].first);
    EXPECT_THAT(seen.faults[0].second, HasSubstr("camera lost: camera gone"));
    // An empty text marks the end of a fault.
    EXPECT_EQ(std::make_pair(Fault::CameraLost, std::string()), seen.faults[1]);
    // Saved at 640 x 480 from 64 x 48 frames.
    EXPECT_THAT(seen.recorded, ElementsAre("\xff\xd8 640x480 of 64", "\xff\xd8 640x480 of 64",
                                           "\xff\xd8 640x480 of 64"));
}

TEST_F(SessionObserverTest, AnEventsFilesNameTheirEvent) {
    session.BTN_Start_Stop_Rec_DetectClick(true);
    source.push(Halves(0x000000, 0xffffff));
    tick();
    for (int k = 0; k < 3; ++k) {
        // Starting from black and white, each frame swaps the halves of the one before, so every
        // comparison is far above the threshold of 5. Several are needed because the first swap
        // only triggers the recording, which takes pictures from the next frame on.
        source.push(k % 2 == 0 ? Halves(0xffffff, 0x000000) : Halves(0x000000, 0xffffff));
        tick();
    }
    ASSERT_FALSE(seen.files.empty());
    const NamedFile& file = seen.files.front();
    EXPECT_EQ(1, file.event);
    EXPECT_THAT(file.eventFolder, StartsWith(folder.dest() + "rec/ZIVUD_"));
    EXPECT_THAT(file.eventFolder, testing::EndsWith("/D0001/"));
    EXPECT_THAT(file.path, StartsWith(file.eventFolder));
}

// The web view's stream and snapshots are made of what the observers get: the
// masked frame, and the JPEG of the masked frame.
TEST_F(SessionObserverTest, NothingBehindAPrivacyMaskReachesAnObserver) {
    struct Pictures final : SessionObserver, PictureObserver {
        void frameArrived(const frame::Frame& frame) override { arrived.push_back(frame.at(0, 0)); }
        void frameRecorded(const RecordedPicture& picture) override {
            recorded.push_back(picture.frame.at(0, 0));
        }
        std::vector<std::uint32_t> arrived;
        std::vector<std::uint32_t> recorded;
    } pictures;
    session.addObserver(pictures);
    session.addPictureObserver(pictures);
    // The session gets this with the controls passed by the next tick. A width of 50 percent of 64
    // pixels masks columns 0 to 31.
    controls.Privacy = "0,0,50,100";  // the left half
    session.BTN_Start_Stop_RecClick(true);
    source.push(Halves(0x123456, 2));
    tick();
    tick();  // the same frame again, still masked
    source.push(Halves(0x654321, 4));
    tick();
    // Two entries for three ticks: the repeated frame is not told again. Unmasked, the values
    // would be 0x123456 and 0x654321.
    EXPECT_THAT(pictures.arrived, ElementsAre(0u, 0u));
    EXPECT_THAT(pictures.recorded, ElementsAre(0u, 0u));
    // Both sides of the mask's edge: column 31 is blacked out down to the last row, while column
    // 32 keeps the second frame's 4.
    EXPECT_EQ(0u, session.state().IMG_WebCam.at(31, 47));
    EXPECT_EQ(4u, session.state().IMG_WebCam.at(32, 0));
}

}  // namespace
}  // namespace vardeno::app
