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
#include "upload/UploadJournal.h"

namespace vardeno::app {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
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

    // Nothing is sent: the files still wait (the backlog counts them) but are not kept.
    EXPECT_TRUE(backlog.keepsWaiting());
    upload::SwitchFtpOff(shared);
    EXPECT_EQ((std::unordered_set<std::string>{"/r/b.jpg"}), backlog.waitingFiles());
    EXPECT_FALSE(backlog.keepsWaiting());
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
    std::unique_ptr<Session> makeSession(
        std::chrono::milliseconds housekeepingInterval = std::chrono::hours(1)) {
        // By default housekeeping runs at the start and after the nudges only.
        auto builder = fakes::SessionBuilder(folder.dest(), source, ticks, wall, protector)
                           .upload(upload)
                           .housekeepingInterval(housekeepingInterval);
        auto session =
            std::make_unique<Session>(namedInTheTick ? std::move(builder).namedInTheTick().build()
                                                     : std::move(builder).build());
        session->onStorageText = [this](const std::string& text) { storageTexts.push_back(text); };
        return session;
    }

    fakes::TempFolder folder;
    fakes::FakeFrameSource source;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;  // 2010-12-21 16:50:40
    fakes::ClearProtector protector;
    fakes::NoUpload upload;
    std::vector<std::string> storageTexts;
    bool namedInTheTick = true;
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

// A tmpfs of its own, mounted by the test (it runs as root here and in CI); a test that
// cannot mount one says why and fails.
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
    // Read-only and back, as a disk with errors turns read-only under a running recorder.
    bool readOnly(bool on) {
        const unsigned long flags = MS_REMOUNT | MS_NOSUID | MS_NODEV | (on ? MS_RDONLY : 0);
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", flags, nullptr) == 0) {
            return true;
        }
        reason_ = ::strerror(errno);
        return false;
    }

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

// `bytes` of something else than recordings, to leave the disk short of room.
void Fill(const std::string& path, std::size_t bytes) {
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST_F(StorageSessionTest, ContinuousRecordingOnAFullDiskStopsForOnePassAtMost) {
    SmallDisk disk("8m");
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs for the test: " << disk.reason();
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

// The default floor on a 64 MB disk is 3.2 MB, not 1024 MB. The disk is nearly full of
// other files: the recording of an hour ago goes, the run's own recordings stay, and that
// the floor cannot be reached is said once, however many passes follow.
TEST_F(StorageSessionTest, TheDefaultFloorOnASmallDiskKeepsTheLastTenMinutes) {
    SmallDisk disk("64m");
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs for the test: " << disk.reason();
    const std::string rec = disk / "rec";
    writeSettings(rec, "");  // the storage keys take their defaults
    fs::create_directories(rec + "/ZIVUD_2010_12_21");
    Fill(rec + "/ZIVUD_2010_12_21/I_15_50_40__00001.jpg", 1 << 20);
    Fill(disk / "other.bin", std::size_t{61} << 20);
    const auto session = makeSession(std::chrono::milliseconds(5));
    session->FormCreate();
    const Activation activation = session->FormActivate();
    EXPECT_EQ("1024", activation.controls.Min_Free_MB);
    WaitForPasses(*session, 1);

    constexpr int kTicks = 3;
    for (int i = 0; i < kTicks; ++i) {
        source.push(Noise());
        session->TMR_Refresh_IMGTimer(activation.controls);
        ASSERT_EQ("", session->indicators().statusText);
    }
    WaitForPasses(*session, session->housekeeping().passes() + 10);
    source.push(Noise());
    session->TMR_Refresh_IMGTimer(activation.controls);
    session->FormClose(activation.controls);

    EXPECT_FALSE(fs::exists(rec + "/ZIVUD_2010_12_21/I_15_50_40__00001.jpg"));
    const auto left =
        std::distance(fs::directory_iterator(rec + "/ZIVUD_2010_12_21"), fs::directory_iterator());
    EXPECT_EQ(kTicks + 1, left);
    ASSERT_EQ(2u, storageTexts.size()) << testing::PrintToString(storageTexts);
    EXPECT_EQ("removed ZIVUD_2010_12_21: 1 file, 1.0 MB, to keep 3.2 MB free", storageTexts[0]);
    EXPECT_THAT(storageTexts[1], AllOf(StartsWith("the disk holds only "),
                                       HasSubstr(" of recordings; 3.2 MB free cannot be reached; "
                                                 "the newest are kept")));
}

// Uploading off: files the journal still holds as waiting are ordinary recordings, and those
// housekeeping removes are given up there too, so the backlog's count stays true.
TEST_F(StorageSessionTest, UploadingOffHousekeepingKeepsTheBacklogCountTrue) {
    SmallDisk disk("8m");
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs for the test: " << disk.reason();
    const std::string rec = disk / "rec";
    writeSettings(rec, "Keep_Days=0\nMin_Free_MB=2\n");  // CKB_Use_FTP left at 0
    {
        upload::UploadJournal journal(folder / "uploads.db");
        for (int i = 1; i <= 4; ++i) {
            const std::string name =
                "I_10_00_0" + std::to_string(i) + "__0000" + std::to_string(i) + ".jpg";
            fs::create_directories(rec + "/ZIVUD_2010_12_20");
            Fill(rec + "/ZIVUD_2010_12_20/" + name, 512 << 10);
            journal.add({rec + "/ZIVUD_2010_12_20/" + name, name, "ZIVUD_2010_12_20"}, 0, false);
        }
    }
    Fill(disk / "other.bin", std::size_t{5} << 20);  // 1 MB free: a floor of 2 MB wants two files
    const auto session = makeSession();
    session->FormCreate();
    EXPECT_EQ(4, session->waitingFiles());
    const Activation activation = session->FormActivate();
    WaitForPasses(*session, 1);
    source.push(fakes::Pattern(1));
    session->TMR_Refresh_IMGTimer(activation.controls);

    int onDisk = 0;
    for (int i = 1; i <= 4; ++i) {
        onDisk += fs::exists(rec + "/ZIVUD_2010_12_20/I_10_00_0" + std::to_string(i) + "__0000" +
                             std::to_string(i) + ".jpg")
                      ? 1
                      : 0;
    }
    EXPECT_EQ(2, onDisk);
    // The new recording waits too, in the queue and the journal.
    EXPECT_EQ(onDisk + 1, session->waitingFiles());
    EXPECT_THAT(storageTexts,
                ElementsAre("removed ZIVUD_2010_12_20: 2 files, 1.0 MB, 2 of them waiting for "
                            "upload and given up, to keep 2 MB free"));
    session->FormClose(activation.controls);
    EXPECT_EQ(onDisk + 1, upload::UploadJournal(folder / "uploads.db").waitingCount());
}

// What housekeeping removed shows in the status (the window's, when nothing else is
// said there) and the tip for a minute.
TEST_F(StorageSessionTest, ARemovalShowsInTheStatusAndTheTipForAMinute) {
    const std::string rec = folder / "rec";
    writeSettings(rec, "Keep_Days=2\nMin_Free_MB=0\n");
    fs::create_directories(rec + "/ZIVUD_2010_12_19");
    std::ofstream(rec + "/ZIVUD_2010_12_19/I_10_00_00__00001.jpg") << "jpeg";
    const auto session = makeSession();
    session->FormCreate();
    const Activation activation = session->FormActivate();
    WaitForPasses(*session, 1);
    EXPECT_EQ("", session->storageNote());
    source.push(fakes::Pattern(1));
    session->TMR_Refresh_IMGTimer(activation.controls);
    const std::string said = "removed ZIVUD_2010_12_19: 1 file, 4 bytes, to keep at most 2 days";
    EXPECT_EQ(said, session->storageNote());
    EXPECT_THAT(session->healthText(), HasSubstr("; " + said));

    ticks.advance(kStorageNoteMs - 1);
    session->TMR_Refresh_IMGTimer(activation.controls);
    EXPECT_EQ(said, session->storageNote());
    ticks.advance(1);
    session->TMR_Refresh_IMGTimer(activation.controls);
    EXPECT_EQ("", session->storageNote());
    EXPECT_THAT(session->healthText(), Not(HasSubstr(said)));
    session->FormClose(activation.controls);
}

// A disk that turned read-only before the close keeps the temporary files of the files
// still being named; the next start removes them once they are stale, although that run
// records nowhere.
TEST_F(StorageSessionTest, TemporaryFilesADiskTurnedReadOnlyKeptGoAtTheNextStart) {
    SmallDisk disk("8m");
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs for the test: " << disk.reason();
    const std::string rec = disk / "rec";
    writeSettings(rec, "Keep_Days=0\nMin_Free_MB=0\n");
    const auto temporaries = [&] {
        std::vector<fs::path> found;
        for (const auto& entry : fs::recursive_directory_iterator(rec)) {
            if (entry.path().filename().string().ends_with(".tmp")) {
                found.push_back(entry.path());
            }
        }
        return found;
    };
    {
        namedInTheTick = false;  // named on a thread of its own, as in a real run
        const auto session = makeSession();
        session->FormCreate();
        const Activation activation = session->FormActivate();
        ASSERT_TRUE(activation.recDown);
        source.push(fakes::Pattern(1));
        session->TMR_Refresh_IMGTimer(activation.controls);
        ASSERT_TRUE(disk.readOnly(true)) << disk.reason();
        session->FormClose(activation.controls);
        ASSERT_TRUE(disk.readOnly(false)) << disk.reason();
    }
    const std::vector<fs::path> left = temporaries();
    ASSERT_FALSE(left.empty()) << "the close could name or remove every file";
    for (const fs::path& path : left) {
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    }
    writeSettings(rec, "Keep_Days=0\nMin_Free_MB=0\n");
    const auto session = makeSession();
    session->FormCreate();
    session->FormActivate();
    EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace vardeno::app
