// Housekeeping as the session runs it: the limits from the settings file, the
// reports passed on by the tick, the queue as the backlog of waiting files, and a
// continuous recording onto a small disk of its own that never stops for long.

#include <errno.h>
#include <string.h>
#include <sys/mount.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/QueueBacklog.h"
#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"
#include "fakes/TempFolder.h"

namespace vardeno::app {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

// A guard against a hang, not a measure of speed.
constexpr auto kHangGuard = std::chrono::seconds(60);

void WaitForPasses(const Session& session, std::uint64_t passes) {
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    while (session.housekeeping().passes() < passes) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no pass " << passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class NoUpload final : public UploadSide {
  public:
    void Start() override {}
    void ConnectionTest(ConnectionTestView&) override {}
    void CloseStep() override {}
};

TEST(QueueBacklog, WaitingAreTheEntriesNoRunHasTaken) {
    upload::UploadShared shared;
    upload::ApplyUploadSettings(shared, {.Use_FTP = true, .Use_Same_File_Name = false, .ftp = {}});
    shared.Upload_Queue = {{"/r/a.jpg", "a.jpg", "", true, 0},
                           {"/r/b.jpg", "b.jpg", "", false, 0},
                           {"/r/c.jpg", "c.jpg", "", false, 1}};
    QueueBacklog backlog(shared, "");
    EXPECT_EQ((std::unordered_set<std::string>{"/r/b.jpg", "/r/c.jpg"}), backlog.waitingFiles());

    backlog.giveUp("/r/a.jpg", "removed to keep 512 MB free");  // a run has it
    backlog.giveUp("/r/c.jpg", "removed to keep 512 MB free");
    std::vector<std::string> left;
    for (const upload::TFichier& entry : upload::QueuedEntries(shared)) {
        left.push_back(entry.Local_Path);
    }
    EXPECT_EQ((std::vector<std::string>{"/r/a.jpg", "/r/b.jpg"}), left);

    upload::SwitchFtpOff(shared);  // nothing is sent: nothing waits
    EXPECT_TRUE(backlog.waitingFiles().empty());
}

// Beyond the queue's window the journal holds the backlog: those files wait too.
TEST(QueueBacklog, TheJournalsWaitingRowsWaitAndAreGivenUpThere) {
    fakes::TempFolder folder;
    const std::string path = folder / "uploads.db";
    upload::UploadJournal journal(path);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        journal.add({std::string("/r/") + name, name, ""}, 0, false);
    }
    upload::UploadShared shared;
    shared.Use_FTP = true;
    shared.Journaled = true;
    shared.Waiting_Files = 3;
    shared.Upload_Queue = {{"/r/a.jpg", "a.jpg", "", false, 0}};  // the window
    QueueBacklog backlog(shared, path);
    EXPECT_EQ((std::unordered_set<std::string>{"/r/a.jpg", "/r/b.jpg", "/r/c.jpg"}),
              backlog.waitingFiles());

    backlog.giveUp("/r/c.jpg", "removed to keep 512 MB free");
    EXPECT_FALSE(journal.isWaiting("/r/c.jpg"));
    EXPECT_EQ(2, shared.Waiting_Files);
    EXPECT_EQ((std::unordered_set<std::string>{"/r/a.jpg", "/r/b.jpg"}), backlog.waitingFiles());
}

class StorageSessionTest : public ::testing::Test {
  protected:
    void writeSettings(const std::string& dest, const std::string& storage) {
        std::ofstream(folder / "datas.ini")
            << "[integer]\nRGP_Rec_Launch=1\nCBX_JPEG_Size=0\n[string]\nDED_Dest_Folder=" << dest
            << "\n[storage]\n"
            << storage;
    }
    std::unique_ptr<Session> makeSession() {
        auto session = std::make_unique<Session>(
            fakes::SessionBuilder(folder.dest(), source, ticks, wall, protector)
                .upload(upload)
                .housekeepingInterval(std::chrono::hours(1))  // the start and the nudges only
                .namedInTheTick()
                .build());
        session->onStorageText = [this](const std::string& text) { storageTexts.push_back(text); };
        return session;
    }

    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;  // 2010-12-21 16:50:40
    fakes::ClearProtector protector;
    NoUpload upload;
    std::vector<std::string> storageTexts;
};

TEST_F(StorageSessionTest, TheAgeLimitOfTheSettingsFileAppliesFromTheStart) {
    const std::string rec = folder / "rec";
    writeSettings(rec, "Keep_Days=2\nMin_Free_MB=0\n");
    for (const char* day : {"ZIVUD_2010_12_19", "ZIVUD_2010_12_20"}) {
        fs::create_directories(rec + "/" + day);
        std::ofstream(rec + "/" + day + "/I_10_00_00__00001.jpg") << "jpeg";
    }
    const auto session = makeSession();
    session->FormCreate();
    const Activation activation = session->FormActivate();
    EXPECT_EQ("2", activation.controls.Keep_Days);
    WaitForPasses(*session, 1);
    EXPECT_FALSE(fs::exists(rec + "/ZIVUD_2010_12_19"));
    EXPECT_TRUE(fs::exists(rec + "/ZIVUD_2010_12_20/I_10_00_00__00001.jpg"));

    EXPECT_TRUE(storageTexts.empty());  // passed on by the tick, on its thread
    source.push(fakes::Pattern(1));
    session->TMR_Refresh_IMGTimer(activation.controls);
    EXPECT_EQ((std::vector<std::string>{
                  "removed ZIVUD_2010_12_19: 1 file, 4 bytes, to keep at most 2 days"}),
              storageTexts);

    session->FormClose(activation.controls);
    EXPECT_THAT(fakes::ReadFile(folder / "datas.ini"),
                AllOf(HasSubstr("Keep_Days=2"), HasSubstr("Min_Free_MB=0")));
}

// A tmpfs of its own, where this process may mount one (root in a container); else
// the test is skipped, and the housekeeping tests with a set disk size stand in.
class SmallDisk {
  public:
    explicit SmallDisk(const std::string& size) {
        const std::string options = "size=" + size;
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                    options.c_str()) == 0) {
            mounted_ = true;
        } else {
            reason_ = ::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(folder_.path().c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    std::string operator/(std::string_view name) const { return folder_ / name; }

  private:
    fakes::TempFolder folder_;
    bool mounted_ = false;
    std::string reason_;
};

// Noise: the JPEG encoder cannot make it small, so a few dozen files fill the disk.
frame::Frame Noise() {
    std::uint32_t seed = 12345;
    return fakes::MakeFrame(640, 480, [&seed](int, int) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFFu;
    });
}

TEST_F(StorageSessionTest, ContinuousRecordingOnAFullDiskStopsForOnePassAtMost) {
    SmallDisk disk("8m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no tmpfs of its own here: " << disk.reason();
    }
    const std::string rec = disk / "rec";
    writeSettings(rec, "Keep_Days=0\nMin_Free_MB=2\n");
    const frame::Frame noise = Noise();  // pushed again for every tick: a new frame each time
    source.push(noise);
    wall.value = {2010, 12, 21, 0, 0, 0};
    const auto session = makeSession();
    session->FormCreate();
    const Activation activation = session->FormActivate();
    ASSERT_TRUE(activation.recDown);
    WaitForPasses(*session, 1);

    constexpr int kTicks = 240;  // 5 days of a file every half hour: several disks full
    int saved = 0;
    int failed = 0;
    for (int i = 0; i < kTicks; ++i) {
        SCOPED_TRACE(i);
        const std::uint64_t passes = session->housekeeping().passes();
        source.push(noise);
        session->TMR_Refresh_IMGTimer(activation.controls);
        const std::string& status = session->indicators().statusText;
        if (status.empty()) {
            ++saved;
        } else {
            ++failed;
            ASSERT_THAT(status, HasSubstr("No space left on device"));
            // The failed save started a pass; once it is done the next save goes through.
            WaitForPasses(*session, passes + 1);
            source.push(noise);
            session->TMR_Refresh_IMGTimer(activation.controls);
            ASSERT_EQ("", session->indicators().statusText);
            ++saved;
        }
        // Half an hour later; no pass runs now that could read the clock.
        const int minutes = 30 * (i + 1);
        wall.value = {2010, 12, 21 + minutes / (24 * 60), minutes / 60 % 24, minutes % 60, 0};
    }
    session->FormClose(activation.controls);

    RecordProperty("saved", saved);
    RecordProperty("failed", failed);
    EXPECT_GT(failed, 0) << "the disk never filled up";
    EXPECT_GT(saved, 3 * 8 * 1024 / 250);  // more than the disk holds of such files
    // The oldest days went, the newest stayed.
    EXPECT_FALSE(fs::exists(rec + "/ZIVUD_2010_12_21"));
    EXPECT_TRUE(fs::exists(rec + "/ZIVUD_2010_12_25"));
    EXPECT_THAT(storageTexts, Contains(AllOf(StartsWith("removed ZIVUD_2010_12_21: "),
                                             HasSubstr("to keep 2 MB free"))));
}

}  // namespace
}  // namespace vardeno::app
