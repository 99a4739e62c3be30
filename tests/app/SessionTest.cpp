// The session's sequences as both front ends run them: the close saves the
// settings and then stops the upload, the desktop's commit request only saves,
// and nothing is saved before activation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"
#include "fakes/TempFolder.h"

namespace vardeno::app {
namespace {

using ::testing::HasSubstr;

// Runs a Session over fakes and judges it by what is left on disk, what the close returns and what
// the upload side was asked to do. LoggingUpload reads the settings file at the moment of its
// close step, so the order of save and stop becomes text in its log. The first tests share one
// fixture session, the unwritable folder gets a session of its own, and the journal tests open
// sessions in turn over one folder and compare the number of waiting files.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Notes each call with what the settings file held at that moment.
class LoggingUpload final : public UploadSide {
  public:
    explicit LoggingUpload(std::string iniPath) : iniPath_(std::move(iniPath)) {}
    void Start() override { log.push_back("start"); }
    void ConnectionTest(ConnectionTestView&) override { log.push_back("test"); }
    void CloseStep() override {
        // Looks for the fixture's 42, not just for the key: a file still holding
        // EDT_Seuil_Detect=17, or no file at all, gives npos and counts as not saved.
        const bool saved = ReadFile(iniPath_).find("EDT_Seuil_Detect=42") != std::string::npos;
        log.push_back(saved ? "close step after the save" : "close step before any save");
        if (!failWith.empty()) {
            throw std::runtime_error(failWith);
        }
    }
    std::vector<std::string> log;
    std::string failWith;

  private:
    std::string iniPath_;
};

// Members are built in this order and destroyed in reverse: session comes after the folder, fakes
// and upload its builder is given, so they exist before it and outlast it.
class SessionTest : public ::testing::Test {
  protected:
    SessionTest() {
        // 42 differs from the default threshold of 5 and from the 17 one test writes, so finding
        // it in the file proves that these controls were saved.
        controls.EDT_Seuil_Detect = "42";
        controls.DED_Dest_Folder = folder / "rec";
    }
    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    LoggingUpload upload{folder / "datas.ini"};
    Session session{fakes::SessionBuilder(folder.dest(), source, ticks, wall, protector)
                        .upload(upload)
                        .build()};
    settings::Controls controls;
};

TEST_F(SessionTest, CloseSavesThenStopsTheUpload) {
    session.FormCreate();
    session.FormActivate();
    session.FormClose(controls);
    EXPECT_EQ((std::vector<std::string>{"close step after the save"}), upload.log);
    EXPECT_THAT(ReadFile(folder / "datas.ini"), HasSubstr("EDT_Seuil_Detect=42"));
}

TEST_F(SessionTest, CloseBeforeActivationKeepsTheFileAndStillStopsTheUpload) {
    std::ofstream(folder / "datas.ini") << "[integer]\nEDT_Seuil_Detect=17\n";
    session.FormCreate();
    session.FormClose(controls);
    EXPECT_EQ((std::vector<std::string>{"close step before any save"}), upload.log);
    EXPECT_EQ("[integer]\nEDT_Seuil_Detect=17\n", ReadFile(folder / "datas.ini"));
}

TEST_F(SessionTest, CommitRequestSavesWithoutStoppingTheUpload) {
    session.SaveSettings(controls);  // not yet activated: nothing to save
    EXPECT_EQ("", ReadFile(folder / "datas.ini"));
    session.FormActivate();
    session.SaveSettings(controls);
    EXPECT_THAT(ReadFile(folder / "datas.ini"), HasSubstr("EDT_Seuil_Detect=42"));
    EXPECT_TRUE(upload.log.empty());
}

TEST_F(SessionTest, AFailedCloseStepIsReportedAfterTheSave) {
    session.FormActivate();
    // CloseStep will throw this text; FormClose has to catch it and hand it back in uploadError,
    // apart from settingsError, which stays empty as the save went through.
    upload.failWith = "Disconnect failed: Broken pipe";
    const CloseResult result = session.FormClose(controls);
    EXPECT_EQ("Disconnect failed: Broken pipe", result.uploadError);
    EXPECT_EQ("", result.settingsError);
    EXPECT_THAT(ReadFile(folder / "datas.ini"), HasSubstr("EDT_Seuil_Detect=42"));
}

// As root no folder can be made unwritable by its mode: /proc takes no new files.
TEST(SessionSettingsTest, SettingsThatCannotBeSavedAreSaidOnceAndAtTheClose) {
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    LoggingUpload upload{"/proc/x/datas.ini"};
    Session session{
        fakes::SessionBuilder("/proc/x/", source, ticks, wall, protector).upload(upload).build()};
    std::vector<std::string> said;
    session.onCondition = [&](Condition condition, const std::string& text) {
        if (condition == Condition::Settings) {
            said.push_back(text);
        }
    };
    session.FormCreate();
    const Activation activation = session.FormActivate();
    // The defaults, not zeros: a frame every 200 ms, threshold 5, the usual delays.
    EXPECT_EQ(200, activation.applied.Sample_Interval_Ms);
    EXPECT_EQ("5", activation.controls.EDT_Seuil_Detect);
    EXPECT_EQ(20000, session.state().Delay_After_Ms);
    EXPECT_NE("/", session.state().Dest_Folder);
    const std::string expected =
        "The settings cannot be saved to /proc/x/datas.ini: No such file or directory.";
    // Exactly one entry after both create and activation: the same failure must not be said twice.
    EXPECT_EQ((std::vector<std::string>{expected}), said);
    EXPECT_EQ(expected, session.indicators().statusText);

    const CloseResult result = session.FormClose(activation.controls);
    EXPECT_EQ(expected, result.settingsError);
    EXPECT_EQ("", result.uploadError);
    // The failed save doesn't hold back the close step, which finds no file to read and so logs
    // the entry for an unsaved one.
    EXPECT_EQ((std::vector<std::string>{"close step before any save"}), upload.log);
}

// Sessions over one App_Dir, one after the other, as the program is started again.
class SessionJournalTest : public SessionTest {
  protected:
    // Not the fixture's own session's folder: that one holds its journal open.
    SessionJournalTest() { std::filesystem::create_directory(appDir); }
    // Returns a session that is already activated and can record. Destroy the previous one first,
    // as it holds the journal in appDir open. The sessions share the fixture's fakes, upload log
    // and ftpTexts.
    std::unique_ptr<Session> open() {
        upload::UploadCallbacks texts;
        texts.onStatus = [this](const std::string& text) { ftpTexts.push_back(text); };
        auto next = std::make_unique<Session>(
            fakes::SessionBuilder(appDir + "/", source, ticks, wall, protector)
                .uploadTexts(std::move(texts))
                .upload(upload)
                .build());
        next->FormCreate();
        next->FormActivate();
        return next;
    }
    // Starts recording, then pushes one new frame before each tick, so that each tick has
    // something to save and `frames` equals the number of files expected to wait. An empty status
    // after a tick means that no failure was shown.
    void record(Session& run, int frames) {
        run.BTN_Start_Stop_RecClick(true);
        for (int i = 0; i < frames; ++i) {
            source.push(fakes::Pattern(i));
            run.TMR_Refresh_IMGTimer(controls);
            EXPECT_EQ("", run.indicators().statusText);
        }
    }
    // Initialised after the base fixture's folder and before the constructor body runs, so
    // create_directory already has its path.
    std::string appDir = folder / "app";
    std::vector<std::string> ftpTexts;
};

// Files are named on their own thread here, as in the program: the close waits for them.
TEST_F(SessionJournalTest, TheBacklogOutlivesTheRun) {
    auto first = open();
    record(*first, 3);
    first->FormClose(controls);
    EXPECT_EQ(3, first->waitingFiles());
    first.reset();

    auto second = open();
    // Nothing is recorded yet in this run, so the 3 can only come from the journal; one more frame
    // makes 4 below.
    EXPECT_EQ(3, second->waitingFiles());
    record(*second, 1);
    second->FormClose(controls);
    EXPECT_EQ(4, second->waitingFiles());
    EXPECT_TRUE(ftpTexts.empty());
}

TEST_F(SessionJournalTest, ADamagedJournalIsMovedAsideAndRecordingGoesOn) {
    std::ofstream(appDir + "/uploads.db") << std::string(4096, '?');
    auto run = open();
    ASSERT_EQ(1u, ftpTexts.size());
    EXPECT_THAT(ftpTexts[0], HasSubstr("file is not a database; moved aside to " + appDir +
                                       "/uploads.db.damaged-"));
    record(*run, 2);
    run->FormClose(controls);
    EXPECT_EQ(2, run->waitingFiles());
    int aside = 0;
    for (const auto& e : std::filesystem::directory_iterator(appDir)) {
        // rfind from position 0 can match only at the start, so this is a prefix test; uploads.db
        // itself and other names add 0.
        aside += e.path().filename().string().rfind("uploads.db.damaged-", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(1, aside);
}

}  // namespace
}  // namespace vardeno::app
