// The upload journal as the record of named files, through the recorder's adapter:
// same-name rows, and the files kept in memory while the journal could not take them.
#include "app/JournalNames.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <vector>

#include "app/Recorder.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/TempFolder.h"
#include "upload/JournalRows.h"

namespace vardeno::app {
namespace {

using fakes::TempFolder;
using namespace std::chrono_literals;

constexpr std::int64_t kEveryId = std::numeric_limits<std::int64_t>::max();

class JournalNamesTest : public ::testing::Test {
  protected:
    JournalNamesTest() { upload::ResetWindow(shared, true, 0, 0); }

    // A recording handed over for its name, as the committer hands it.
    static record::NamedFile Named(const std::string& name, bool sameName = false) {
        record::NamedFile file;
        file.saved = {"/rec/ZIVUD_2010_12_21/" + name, name, "ZIVUD_2010_12_21/"};
        file.sameName = sameName;
        file.recordedAtMs = 1000;
        return file;
    }
    // A file named while the journal could not take it: in the queue, in memory only.
    void keptInMemory(const std::string& name) {
        upload::AppendRecorded(shared, {"/rec/ZIVUD_2010_12_21/" + name, name, "ZIVUD_2010_12_21/"},
                               false, 0);
    }
    // What the committer does with a batch: entered, then confirmed named.
    void nameBatch(std::vector<record::NamedFile>& files) {
        names.entering(files);
        names.named(files);
        for (const record::NamedFile& file : files) {
            upload::TFichier entry{file.saved.Local_Path, file.saved.Remote_Name,
                                   file.saved.Day_Folder};
            entry.Journal_Id = file.logId;
            upload::AppendRecorded(shared, entry, file.sameName, file.replaced);
        }
    }
    std::vector<std::string> journalNames() {
        std::vector<std::string> found;
        for (const upload::TFichier& row : journal.waitingAfter(0, kEveryId, 100)) {
            found.push_back(row.Remote_Name);
        }
        return found;
    }
    std::vector<std::int64_t> queueIds() {
        std::lock_guard lock(shared.Upload_Lock);
        std::vector<std::int64_t> ids;
        for (const upload::TFichier& entry : shared.Upload_Queue) {
            ids.push_back(entry.Journal_Id);
        }
        return ids;
    }
    // Another program holds the journal's write lock: no entry goes in meanwhile.
    class WriteLock {
      public:
        explicit WriteLock(const std::string& path) {
            sqlite3_open(path.c_str(), &db_);
            sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        }
        ~WriteLock() {
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
        }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;

      private:
        sqlite3* db_ = nullptr;
    };

    TempFolder folder;
    upload::UploadJournal journal{folder / "uploads.db",
                                  {.busyTimeoutMs = 10, .checkpointEvery = 5s}};
    upload::UploadShared shared;
    JournalNames names{journal, shared};
};

// In same-name mode the one file keeps one row: the adapter passes the mode on.
TEST_F(JournalNamesTest, SameNamePicturesKeepOneRow) {
    for (int i = 0; i < 3; ++i) {
        std::vector<record::NamedFile> files{Named("cam.jpg", true)};
        nameBatch(files);
        EXPECT_EQ(i == 0 ? 0 : 1, files[0].replaced);
    }
    EXPECT_EQ(1, journal.waitingCount());
    EXPECT_EQ(1, upload::WaitingFiles(shared));
}

// Files kept in memory while the journal could not take them go in before the next new
// ones, in the order they were recorded, and their queue entries follow their rows.
TEST_F(JournalNamesTest, FilesKeptInMemoryAreEnteredFirstOnceTheJournalTakesEntries) {
    keptInMemory("a.jpg");
    keptInMemory("b.jpg");
    std::vector<record::NamedFile> files{Named("c.jpg")};
    nameBatch(files);
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}), journalNames());
    const std::vector<std::int64_t> ids = queueIds();
    ASSERT_EQ(3u, ids.size());
    EXPECT_TRUE(ids[0] > 0 && ids[0] < ids[1] && ids[1] < ids[2]);
    EXPECT_EQ(3, upload::WaitingFiles(shared));
    EXPECT_EQ(0u, names.memoryOnly(true));
}

// While the journal takes nothing the files stay in memory; the next chance, with no new
// file to name, enters them.
TEST_F(JournalNamesTest, FilesKeptInMemoryWaitForTheJournalAndCatchUpWithoutNewFiles) {
    keptInMemory("a.jpg");
    {
        WriteLock lock(folder / "uploads.db");
        EXPECT_THROW(names.catchUp(), upload::JournalError);
        EXPECT_EQ(1u, names.memoryOnly(false));
    }
    names.catchUp();
    EXPECT_EQ((std::vector<std::string>{"a.jpg"}), journalNames());
    EXPECT_EQ(0u, names.memoryOnly(false));
}

// At the close the file being sent goes in too; one sent meanwhile leaves no row behind.
TEST_F(JournalNamesTest, TheCloseEntersWhatIsInMemoryTheFileBeingSentToo) {
    keptInMemory("sending.jpg");
    {
        std::lock_guard lock(shared.Upload_Lock);
        shared.Upload_Queue.front().Sent = true;
    }
    EXPECT_EQ(0u, names.memoryOnly(false));
    EXPECT_EQ(1u, names.memoryOnly(true));
    names.enterAtClose();
    EXPECT_EQ((std::vector<std::string>{"sending.jpg"}), journalNames());
    EXPECT_NE(0, queueIds().front());

    // Entered by the close, but sent (and gone from the queue) before it was adopted.
    const std::vector<upload::TFichier> sent{{"/rec/gone.jpg", "gone.jpg", ""}};
    const std::vector<std::int64_t> rows = journal.enterNamed(sent, 1000);
    EXPECT_EQ(rows, upload::AdoptJournalRows(shared, sent, rows, true).gone);
}

// At the close, recordings the journal still cannot take are said with their count; once
// it takes entries again the close enters them, and the condition ends.
TEST_F(JournalNamesTest, TheCloseSaysHowManyRecordingsStayInMemoryOnly) {
    TempFolder rec;
    fakes::FakeFrameSource source;
    fakes::CountingStarter starter;
    fakes::FakeTickClock ticks{100000};
    fakes::FakeWallClock wall;
    fakes::ClearProtector protector;
    RecorderState state;
    Recorder recorder{state, source,    starter,  ticks,
                      wall,  protector, &journal, {.onCallersThread = true}};
    std::vector<std::string> said;
    recorder.onCondition = [&](Condition c, const std::string& text) {
        if (c == Condition::Journal) {
            said.push_back(text);
        }
    };
    recorder.FormCreate();
    settings::Controls controls;
    controls.DED_Dest_Folder = rec.path().string();
    controls.CBX_JPEG_Size = 4;
    recorder.ApplySettings(controls);
    recorder.BTN_Start_Stop_RecClick(true);
    {
        WriteLock lock(folder / "uploads.db");
        source.push(fakes::Pattern(0));
        recorder.TMR_Refresh_IMGTimer(controls);
        recorder.finishFiles();
    }
    ASSERT_EQ(2u, said.size());
    EXPECT_THAT(said[0], ::testing::HasSubstr("cannot enter "));
    EXPECT_THAT(said[1], ::testing::StartsWith("1 recorded file is kept in memory only and not "
                                               "sent after a restart: upload journal "));
    EXPECT_EQ(0, journal.waitingCount());
    recorder.finishFiles();
    EXPECT_EQ(3u, said.size());
    EXPECT_EQ("", said.back());
    EXPECT_EQ(1, journal.waitingCount());
}

}  // namespace
}  // namespace vardeno::app
