/*
 * Exercises the journal that keeps files waiting for upload in an SQLite database, first alone and
 * then with the upload worker and a real FTP server. The plain fixture adds, removes, gives up and
 * reopens rows, or works on hand-written database files that stand for older, foreign or damaged
 * ones. The upload fixture writes a file, adds its row through the recorder's connection and
 * offers the entry to an in-memory window; the worker sends from that window and refills it
 * through a second connection. Window and settings are shared under one lock. Ending and starting
 * a run stands for a restart of the program.
 */
#include "upload/UploadJournal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "upload/FtpTarget.h"
#include "upload/JournalRows.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Given as the upper bound of waitingAfter(), so that the lower bound and the row limit alone
// decide what comes back.
constexpr std::int64_t kEveryId = std::numeric_limits<std::int64_t>::max();

// The journal file, as the program keeps it beside datas.ini.
class JournalFiles : public ::testing::Test {
  protected:
    std::string journalPath() const { return (tmp_.path() / "uploads.db").string(); }
    std::vector<std::string> folderNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tmp_.path())) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static TFichier File(const std::string& path) { return TFichier{path, "a.jpg", "D/"}; }

    TempDir tmp_;
};

// Writes SQL straight into a database file, as another program would.
void WriteDatabase(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
    sqlite3_close(db);
}

using UploadJournalTest = JournalFiles;

TEST_F(UploadJournalTest, RowsKeepTheirOrderAndIdsAreNeverReused) {
    UploadJournal journal(journalPath());
    EXPECT_EQ(0, journal.lastId());
    const auto a = journal.add(File("/rec/a.jpg"), 1000, false);
    const auto b = journal.add(File("/rec/b.jpg"), 2000, false);
    EXPECT_LT(a.id, b.id);
    EXPECT_EQ(2, journal.waitingCount());
    EXPECT_TRUE(journal.remove(b.id));
    EXPECT_FALSE(journal.remove(b.id));
    // The newest row gone, the next one still comes after it: the window's order holds.
    const auto c = journal.add(File("/rec/c.jpg"), 3000, false);
    // In numbers: a is 1, b is 2 and gone, c must be 3. A plain SQLite row id would be the largest
    // present one plus one, so 2 again, and a window that has read up to 2 would miss the new
    // file.
    EXPECT_GT(c.id, b.id);
    EXPECT_EQ(c.id, journal.lastId());

    const std::vector<TFichier> rows = journal.waitingAfter(0, kEveryId, 10);
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("/rec/a.jpg", rows[0].Local_Path);
    EXPECT_EQ("/rec/c.jpg", rows[1].Local_Path);
    EXPECT_EQ("a.jpg", rows[0].Remote_Name);
    EXPECT_EQ("D/", rows[0].Day_Folder);
    EXPECT_EQ(1u, journal.waitingAfter(a.id, kEveryId, 10).size());
    EXPECT_EQ(1u, journal.waitingAfter(0, kEveryId, 1).size());
}

TEST_F(UploadJournalTest, AttemptsAndGivingUpOutliveTheConnection) {
    {
        UploadJournal journal(journalPath());
        const auto a = journal.add(File("/rec/a.jpg"), 1000, false);
        journal.add(File("/rec/b.jpg"), 1000, false);
        journal.countAttempt(a.id, "553 refused");
        journal.countAttempt(a.id, "553 refused");
        EXPECT_TRUE(journal.isWaiting("/rec/b.jpg"));
        // giveUp() answers with the number of rows it changed: one for the waiting row, none once
        // that row is given up.
        EXPECT_EQ(1, journal.giveUp("/rec/b.jpg", "deleted to free the disk"));
        EXPECT_EQ(0, journal.giveUp("/rec/b.jpg", "deleted to free the disk"));
        EXPECT_FALSE(journal.isWaiting("/rec/b.jpg"));
        EXPECT_EQ(1, journal.waitingCount());
    }
    UploadJournal journal(journalPath());
    const std::vector<TFichier> rows = journal.waitingAfter(0, kEveryId, 10);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(2, rows[0].Refusals);
}

// Rows given up from outside keep their reason until the next start, which prunes them.
TEST_F(UploadJournalTest, TheNextStartPrunesGivenUpRows) {
    {
        UploadJournal journal(journalPath());
        journal.add(File("/rec/a.jpg"), 1000, false);
        journal.add(File("/rec/b.jpg"), 1000, false);
        EXPECT_EQ(1, journal.giveUp("/rec/b.jpg", "deleted to free the disk"));
    }
    // Counts rows with plain SQL because the journal's own figures cover waiting rows, and a
    // given-up row that is still stored would not show. EXPECT is used and not ASSERT, which
    // cannot stand in a function that returns a value.
    const auto rows = [this] {
        sqlite3* db = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_open(journalPath().c_str(), &db));
        sqlite3_stmt* count = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM entries", -1, &count, nullptr);
        sqlite3_step(count);
        const int n = sqlite3_column_int(count, 0);
        sqlite3_finalize(count);
        sqlite3_close(db);
        return n;
    };
    EXPECT_EQ(2, rows());
    UploadJournal journal(journalPath());
    EXPECT_EQ(1, rows());
    EXPECT_EQ(1, journal.waitingCount());
}

// A sent file's row that cannot leave the journal yet (here another program holds its
// write lock; a full disk does the same) is remembered, never read back as waiting, and
// removed at the next chance.
TEST_F(UploadJournalTest, ASentRowThatCannotLeaveYetIsRemovedAtTheNextChance) {
    UploadJournal journal(journalPath(), {.busyTimeoutMs = 10, .checkpointEvery = 5s});
    const auto a = journal.add(File("/rec/a.jpg"), 1000, false);
    const auto b = journal.add(File("/rec/b.jpg"), 1000, false);
    sqlite3* other = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(journalPath().c_str(), &other));
    // BEGIN IMMEDIATE takes the write lock at once, without a write, yet leaves reading possible,
    // which waitingAfter() below needs.
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
    // True although the row is still in the file: the journal has taken over the removal. Were the
    // row read back as waiting, the file would be sent twice.
    EXPECT_TRUE(journal.remove(a.id));
    const std::vector<TFichier> rows = journal.waitingAfter(0, kEveryId, 10);
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ(b.id, rows[0].Journal_Id);
    // The result is the number of removals still owed: one while the lock is held, none after the
    // COMMIT.
    EXPECT_EQ(1u, journal.retryRemovals());
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr));
    sqlite3_close(other);
    EXPECT_EQ(0u, journal.retryRemovals());
    // A fresh connection knows nothing of the removals remembered in journal, so a count of 1
    // shows that the row has really left the file.
    EXPECT_EQ(1, UploadJournal(journalPath()).waitingCount());
}

// Rows match by local path, not by remote name: File() gives other.jpg and cam.jpg the same remote
// name, and yet the first cam.jpg replaces nothing. The count then stays at 2 while cam.jpg is
// entered three times, and goes to 3 with the last entry, made without the mode.
TEST_F(UploadJournalTest, SameNameModeKeepsOneRowPerFile) {
    UploadJournal journal(journalPath());
    journal.add(File("/rec/other.jpg"), 1000, false);
    EXPECT_EQ(0, journal.add(File("/rec/cam.jpg"), 1000, true).replaced);
    EXPECT_EQ(1, journal.add(File("/rec/cam.jpg"), 2000, true).replaced);
    EXPECT_EQ(1, journal.add(File("/rec/cam.jpg"), 3000, true).replaced);
    EXPECT_EQ(2, journal.waitingCount());
    // Without the mode each recording has its own row.
    EXPECT_EQ(0, journal.add(File("/rec/cam.jpg"), 4000, false).replaced);
    EXPECT_EQ(3, journal.waitingCount());
}

// A crash or a power cut between the entry of new files and the confirmation of their names:
// the next start keeps the rows whose files have their names and drops the others.
TEST_F(UploadJournalTest, FilesCaughtBeingNamedAreSettledAtTheNextStart) {
    // The four names stand for four states a file can be caught in: on disk but not confirmed, on
    // disk and confirmed, neither on disk nor reported, and reported as failed. The first two are
    // to stay.
    const std::string named = (tmp_.path() / "named.jpg").string();
    const std::string confirmed = (tmp_.path() / "confirmed.jpg").string();
    const std::string never = (tmp_.path() / "never.jpg").string();
    const std::string failed = (tmp_.path() / "failed.jpg").string();
    WriteFile(named, "jpeg");
    WriteFile(confirmed, "jpeg");
    {
        OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040");
        const UploadJournal::Naming files[] = {{File(named), 1000},
                                               {File(confirmed), 1001},
                                               {File(never), 1002},
                                               {File(failed), 1003}};
        const auto added = opened.recorder->enterNaming(files);
        ASSERT_EQ(4u, added.size());
        // enterNaming() answers in the order of its input, so index 1 is confirmed.jpg and index 3
        // is failed.jpg.
        const std::int64_t placed[] = {added[1].id};
        const std::int64_t gone[] = {added[3].id};
        opened.recorder->named(placed, gone);
        // Rows count as waiting before their names are confirmed, so of the four just the one
        // reported as gone is missing.
        EXPECT_EQ(3, opened.worker->waitingCount());
    }  // the program ends here, as a kill would end it
    OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040");
    EXPECT_EQ("", opened.warning);
    std::vector<std::string> paths = opened.worker->waitingPaths();
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ((std::vector<std::string>{confirmed, named}), paths);
    EXPECT_EQ(0, opened.recorder->settleNaming());
}

TEST_F(UploadJournalTest, AJournalOfTheFirstVersionKeepsItsRows) {
    WriteDatabase(journalPath(), R"(
        CREATE TABLE entries (
            id INTEGER PRIMARY KEY AUTOINCREMENT, local_path TEXT NOT NULL,
            remote_name TEXT NOT NULL, day_folder TEXT NOT NULL, recorded_at INTEGER NOT NULL,
            attempts INTEGER NOT NULL DEFAULT 0,
            state TEXT NOT NULL DEFAULT 'waiting' CHECK (state IN ('waiting', 'given up')),
            last_error TEXT NOT NULL DEFAULT '');
        CREATE INDEX entries_by_path ON entries (local_path);
        INSERT INTO entries (local_path, remote_name, day_folder, recorded_at)
            VALUES ('/rec/old.jpg', 'old.jpg', 'ZIVUD_2010_12_21/', 1000);
        PRAGMA user_version = 1;)");
    OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040");
    EXPECT_EQ("", opened.warning);
    EXPECT_EQ(1, opened.worker->waitingCount());
    const UploadJournal::Naming files[] = {{File("/rec/new.jpg"), 2000}};
    // The old row has id 1, so the next is 2: the counter that SQLite keeps for AUTOINCREMENT has
    // to survive the upgrade.
    EXPECT_EQ(2, opened.recorder->enterNaming(files).front().id);
    EXPECT_EQ(2, opened.worker->waitingCount());
}

// A journal as version 2 of the program wrote it: its schema word for word, WAL mode,
// and rows in every state it knew.
struct Version2Row {
    std::string path;
    int attempts = 0;
    std::string state = "waiting";
    std::string lastError;
};
void WriteVersion2Journal(const std::string& path, const std::vector<Version2Row>& rows,
                          std::int64_t firstId) {
    // The journal mode is set before BEGIN because SQLite cannot change to WAL inside a
    // transaction. The inserts then share one transaction, closed by the COMMIT added last.
    std::string sql = R"(
        PRAGMA journal_mode = WAL;
        CREATE TABLE entries (
            id          INTEGER PRIMARY KEY AUTOINCREMENT,
            local_path  TEXT    NOT NULL,
            remote_name TEXT    NOT NULL,
            day_folder  TEXT    NOT NULL,
            recorded_at INTEGER NOT NULL,
            attempts    INTEGER NOT NULL DEFAULT 0,
            state       TEXT    NOT NULL DEFAULT 'waiting' CHECK (state IN ('waiting', 'given up')),
            last_error  TEXT    NOT NULL DEFAULT ''
        );
        CREATE INDEX entries_by_path ON entries (local_path);
        CREATE TABLE naming (id INTEGER PRIMARY KEY);
        PRAGMA user_version = 2;
        BEGIN;)";
    std::int64_t id = firstId;
    for (const Version2Row& row : rows) {
        const std::string name = fs::path(row.path).filename().string();
        // The INSERT names no columns, so the values must keep the order of the CREATE TABLE
        // above: id, path, name, folder, time, attempts, state, error.
        sql += "INSERT INTO entries VALUES (" + std::to_string(id++) + ", '" + row.path + "', '" +
               name + "', 'ZIVUD_2010_12_21/', 1000, " + std::to_string(row.attempts) + ", '" +
               row.state + "', '" + row.lastError + "');";
    }
    sql += "COMMIT;";
    WriteDatabase(path, sql.c_str());
}

// What one query of the journal file answers, one line per row, columns joined by '|'.
std::vector<std::string> Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<std::string> lines;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
        return {"cannot open"};
    }
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves statement null and puts SQLite's message into the result, so a
    // comparison fails with the reason in view. The loop below is then skipped, and
    // sqlite3_finalize accepts null.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        lines.emplace_back(sqlite3_errmsg(db));
    }
    while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            // A NULL column yields a null pointer, from which a std::string must not be built; it
            // is shown as empty text. With three columns a line reads like "41|ftp|0".
            line += (i == 0 ? "" : "|") + std::string(text == nullptr ? "" : text);
        }
        lines.push_back(line);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return lines;
}

std::vector<int> RefusalsOf(const std::vector<TFichier>& rows) {
    std::vector<int> refusals;
    for (const TFichier& row : rows) {
        refusals.push_back(row.Refusals);
    }
    return refusals;
}

// Version 2 had one target: its rows all stay, the attempts and errors become the FTP
// target's, the object store starts with none, and ids go on where they stopped.
TEST_F(UploadJournalTest, AJournalOfTheSecondVersionKeepsEveryRowInPlace) {
    // The ids are 41 to 44. Row 43 was given up and goes at opening, which leaves 41, 42 and 44
    // waiting with 2, 0 and 1 refusals.
    WriteVersion2Journal(journalPath(),
                         {{"/rec/refused.jpg", 2, "waiting", "553 refused"},
                          {"/rec/waiting.jpg", 0, "waiting", ""},
                          {"/rec/removed.jpg", 0, "given up", "removed to keep 512 MB free"},
                          {"/rec/last.jpg", 1, "waiting", "550 no"}},
                         41);
    {
        OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040");
        ASSERT_EQ("", opened.warning);
        EXPECT_EQ(3, opened.worker->waitingCount());
        EXPECT_EQ(44, opened.worker->lastId());
        const std::vector<TFichier> ftp = opened.worker->waitingAfter(0, kEveryId, 10, "ftp");
        ASSERT_EQ(3u, ftp.size());
        EXPECT_EQ(41, ftp[0].Journal_Id);
        EXPECT_EQ("/rec/last.jpg", ftp[2].Local_Path);
        EXPECT_EQ((std::vector<int>{2, 0, 1}), RefusalsOf(ftp));
        EXPECT_EQ((std::vector<int>{0, 0, 0}),
                  RefusalsOf(opened.s3->waitingAfter(0, kEveryId, 10, "s3")));
        const UploadJournal::Naming files[] = {{File("/rec/new.jpg"), 2000}};
        EXPECT_EQ(45, opened.recorder->enterNaming(files).front().id);
    }
    EXPECT_EQ((std::vector<std::string>{"3"}), Query(journalPath(), "PRAGMA user_version"));
    // Entry 42 had no attempts and so has no record here; an absent record reads as 0 refusals, as
    // the list above shows.
    EXPECT_EQ((std::vector<std::string>{"41|ftp|0|2|553 refused", "44|ftp|0|1|550 no"}),
              Query(journalPath(), "SELECT * FROM deliveries ORDER BY entry_id"));
    // attempts and last_error have moved out of this table, since they now belong to a target and
    // not to the file; the reason for giving up stays with the entry.
    EXPECT_EQ((std::vector<std::string>{"id", "local_path", "remote_name", "day_folder",
                                        "recorded_at", "state", "given_up_reason"}),
              Query(journalPath(), "SELECT name FROM pragma_table_info('entries')"));
    // Opened again, nothing more changes (the file never named goes).
    OpenedJournal again = OpenJournal(journalPath(), "20101221-165041");
    EXPECT_EQ("", again.warning);
    EXPECT_EQ(3, again.worker->waitingCount());
}

// Each target keeps its own count and rows; an entry leaves once every target that is on
// is done with it, and a target switched off holds none back.
TEST_F(UploadJournalTest, AnEntryLeavesOnceEveryTargetThatIsOnHasIt) {
    UploadJournal journal(journalPath());
    std::vector<std::int64_t> ids;
    for (const char* name : {"/rec/a.jpg", "/rec/b.jpg", "/rec/c.jpg", "/rec/d.jpg"}) {
        ids.push_back(journal.add(File(name), 1000, false).id);
    }
    const std::vector<std::string> ftp = {"ftp"};
    const std::vector<std::string> s3 = {"s3"};
    const auto waiting = [&](std::string_view target) {
        std::vector<std::int64_t> found;
        for (const TFichier& row : journal.waitingAfter(0, kEveryId, 10, target)) {
            found.push_back(row.Journal_Id);
        }
        return found;
    };
    // The third argument names the other targets that are on, and the result says whether the
    // entry has left the journal. Here the store still wants it, so it drops out of FTP's list and
    // stays in the other.
    EXPECT_FALSE(journal.delivered(ids[0], "ftp", s3));  // still wanted by the store
    EXPECT_EQ((std::vector<std::int64_t>{ids[1], ids[2], ids[3]}), waiting("ftp"));
    EXPECT_EQ(ids, waiting("s3"));
    journal.countAttempt(ids[1], "503 SlowDown", "s3");
    journal.countAttempt(ids[1], "503 SlowDown", "s3");
    EXPECT_EQ((std::vector<int>{0, 2, 0, 0}),
              RefusalsOf(journal.waitingAfter(0, kEveryId, 10, "s3")));
    // Called without a target, waitingAfter() reads FTP's view: three rows, as ids[0] is delivered
    // there, and none with a refusal, as both attempts were counted for the store.
    EXPECT_EQ((std::vector<int>{0, 0, 0}), RefusalsOf(journal.waitingAfter(0, kEveryId, 10)));

    EXPECT_TRUE(journal.delivered(ids[0], "s3", ftp));  // both have it
    // Giving up counts as being done with the file for that target alone; FTP still waits for
    // ids[1], so the entry stays.
    EXPECT_FALSE(journal.delivered(ids[1], "s3", ftp, UploadJournal::Delivery::GivenUp));
    EXPECT_EQ((std::vector<std::int64_t>{ids[2], ids[3]}), waiting("s3"));
    EXPECT_EQ(3, journal.waitingCount());

    // FTP switched off: what the store is done with leaves; with nothing on, nothing does.
    EXPECT_EQ(0, journal.settle({}));
    // ids[1] is the one entry the store is done with, so it leaves although FTP has not sent it.
    EXPECT_EQ(1, journal.settle(s3));
    EXPECT_EQ((std::vector<std::int64_t>{ids[2], ids[3]}), waiting("ftp"));
    // The store alone is on: a file it sent leaves at once.
    EXPECT_TRUE(journal.delivered(ids[2], "s3", {}));
    // Rows already gone are no error: a window may still hold their entries.
    EXPECT_FALSE(journal.delivered(ids[0], "ftp", s3));
    // Neither call may create a record for an entry that has gone; the last query below would find
    // it as a leftover.
    journal.markDone(ids[0], "ftp");
    journal.countAttempt(ids[0], "550", "ftp");
    EXPECT_EQ((std::vector<std::int64_t>{ids[3]}), waiting("ftp"));
    EXPECT_EQ((std::vector<std::string>{}),
              Query(journalPath(),
                    "SELECT * FROM deliveries WHERE entry_id <> " + std::to_string(ids[3])));
}

TEST_F(UploadJournalTest, AJournalThatCannotBeReadIsMovedAsideAndANewOneBegins) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    };
    // From outermost to innermost: the bytes are no database, the database is not a journal, the
    // journal has an unknown version, and the tables look right but their pages are broken. Each
    // has its own reason text.
    const Case cases[] = {
        {"not a database", [](const std::string& p) { WriteFile(p, std::string(5000, 'x')); },
         "file is not a database"},
        {"another program's database",
         [](const std::string& p) { WriteDatabase(p, "CREATE TABLE t (x);"); },
         "not an upload journal"},
        {"a newer schema",
         [](const std::string& p) {
             WriteDatabase(p, "CREATE TABLE entries (id); PRAGMA user_version = 7;");
         },
         "schema version 7 is not 3"},
        {"pages overwritten",
         [](const std::string& p) {
             {
                 // The inner block closes the journal before the bytes are read, so that the rows
                 // have been copied from the log into the file that is to be damaged.
                 UploadJournal journal(p);
                 for (int i = 0; i < 2000; ++i) {
                     journal.add(File("/rec/" + std::to_string(i) + ".jpg"), i, false);
                 }
             }
             std::string bytes = ReadFile(p);
             // Makes sure the loop has pages to overwrite; it also keeps bytes.size() - 4096 from
             // wrapping round, as the type is unsigned.
             ASSERT_GT(bytes.size(), 20'000u);
             // With pages of 4096 bytes the start at 8192 skips the first two, so the file header
             // and its version stay readable and the check of the contents has to find the damage.
             // The 64 bytes replaced at 8192, 12288 and so on cover the head of those pages, where
             // their layout is described.
             for (std::size_t i = 8192; i < bytes.size() - 4096; i += 4096) {
                 bytes.replace(i, 64, std::string(64, '\x5a'));
             }
             WriteFile(p, bytes);
         },
         "damaged: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = (dir.path() / "uploads.db").string();
        c.make(path);
        const std::string before = ReadFile(path);
        OpenedJournal opened = OpenJournal(path, "20101221-165040");
        EXPECT_THAT(opened.warning, HasSubstr(c.reason));
        EXPECT_THAT(opened.warning, HasSubstr("moved aside to " + path +
                                              ".damaged-20101221-165040, a new journal begins"));
        // Compared inside EXPECT_TRUE so that a failure does not print two whole database files.
        // The old bytes have to survive unchanged for a later look.
        EXPECT_TRUE(before == ReadFile(path + ".damaged-20101221-165040"));
        ASSERT_NE(nullptr, opened.recorder);
        ASSERT_NE(nullptr, opened.worker);
        EXPECT_EQ(0, opened.worker->waitingCount());
        opened.recorder->add(File("/rec/a.jpg"), 1000, false);
        EXPECT_EQ(1, opened.worker->waitingCount());
    }
}

TEST_F(UploadJournalTest, TheCheckpointerCopiesTheLogIntoTheDatabase) {
    JournalOptions options;
    options.checkpointEvery = 20ms;
    OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040", options);
    ASSERT_NE(nullptr, opened.checkpointer);
    const auto before = fs::file_size(journalPath());
    for (int i = 0; i < 500; ++i) {
        opened.recorder->add(File("/rec/" + std::to_string(i) + ".jpg"), i, false);
    }
    // The connections themselves never checkpoint: only the checkpointer grows the database.
    EXPECT_TRUE(WaitUntil([&] { return fs::file_size(journalPath()) > before; }));
    EXPECT_EQ(500, opened.worker->waitingCount());
}

TEST_F(UploadJournalTest, AJournalThatCannotBeMadeLeavesTheQueueInMemory) {
    const std::string path = (tmp_.path() / "missing" / "uploads.db").string();
    EXPECT_THAT([&] { UploadJournal journal(path); },
                ThrowsMessage<JournalError>(HasSubstr("upload journal " + path + ": cannot open")));
    // OpenJournal() turns the exception into a warning and null connections, so the program can
    // run on without a journal.
    const OpenedJournal opened = OpenJournal(path, "20101221-165040");
    EXPECT_EQ(nullptr, opened.recorder);
    EXPECT_EQ(nullptr, opened.worker);
    EXPECT_THAT(opened.warning, HasSubstr("waiting files are kept in memory only"));
    // Said once, not once per try.
    EXPECT_EQ("upload journal " + path +
                  ": cannot open: unable to open database file; waiting files are kept in "
                  "memory only",
              opened.warning);
}

TEST_F(UploadJournalTest, AHealthyJournalIsNotMoved) {
    { UploadJournal journal(journalPath()); }
    const OpenedJournal opened = OpenJournal(journalPath(), "20101221-165040");
    EXPECT_EQ("", opened.warning);
    // An empty warning alone would not show a file moved aside without a word, so the folder is
    // looked at too.
    for (const std::string& name : folderNames()) {
        EXPECT_THAT(name, ::testing::Not(HasSubstr("damaged")));
    }
}

// The worker and the recorder's side over a real journal, against a real server.
class JournalUploadTest : public JournalFiles {
  protected:
    // One run of the program: the journal opened, the backlog taken, the worker's thread started.
    struct Run {
        // Destroyed from the bottom up: the worker ends its thread first, while the window and the
        // journal connection it points to are still there.
        OpenedJournal journal;
        UploadShared shared;
        std::unique_ptr<UploadWorker> worker;
    };

    void start() {
        run_ = std::make_unique<Run>();
        run_->journal = OpenJournal(journalPath(), "20101221-165040");
        ASSERT_EQ("", run_->journal.warning);
        // The window learns how many rows wait and the last id before the worker exists, so the
        // first run knows that there is a backlog to read.
        ResetWindow(run_->shared, true, run_->journal.recorder->waitingCount(),
                    run_->journal.recorder->lastId());
        // Has to precede MakeFtpWorker(): the worker's first run starts by itself and needs host,
        // account and switches in place.
        configure(useFtp_, sameName_);
        UploadCallbacks callbacks;
        callbacks.onStatus = statuses_.sink();
        callbacks.onFileName = [this](const std::string& name) {
            files_.add(name);
            // Runs on the upload thread, hence the lock. The file about to be sent still counts in
            // the size, so the first value of a full window is kWindow.
            std::lock_guard lock(run_->shared.Upload_Lock);
            windowSizes_.push_back(run_->shared.Upload_Queue.size());
        };
        FtpOptions options;
        options.replyTimeout = 10s;
        run_->worker = MakeFtpWorker(run_->shared, std::move(callbacks), std::move(options),
                                     run_->journal.worker.get());
        ASSERT_TRUE(WaitUntil([this] { return run_->worker->Idle(); }));
    }
    void stop() { run_.reset(); }

    void configure(bool useFtp, bool sameName) {
        useFtp_ = useFtp;
        sameName_ = sameName;
        // With no run the values are just kept; start() calls this again with them once there is
        // something to fill in.
        if (!run_) {
            return;
        }
        std::lock_guard lock(run_->shared.Upload_Lock);
        run_->shared.Use_FTP = useFtp;
        run_->shared.Use_Same_File_Name = sameName;
        run_->shared.Ftp.host = server_.address();
        run_->shared.Ftp.user = "u";
        run_->shared.Ftp.password = "secret";
        run_->shared.Upload_Root = uploadRoot_;
    }

    // What the frame tick does after it has written a file.
    std::string record(const std::string& name) {
        // A new seed for each file gives each its own bytes, so a file uploaded under another's
        // name would show in the comparison.
        const std::string bytes = PatternBytes(3000, seed_++);
        const fs::path path = local_ / "ZIVUD_2010_12_21" / name;
        WriteFile(path, bytes);
        TFichier entry{path.string(), name, "ZIVUD_2010_12_21/"};
        // File, row, window entry, in this order: a kill between two steps leaves at worst a file
        // without a row, not a row without a file. The window entry needs the row's id, which ties
        // the two together.
        const auto added = run_->journal.recorder->add(entry, seed_, sameName_);
        entry.Journal_Id = added.id;
        AppendRecorded(run_->shared, std::move(entry), sameName_, added.replaced);
        checkWindow();
        return bytes;
    }
    void checkWindow() {
        std::lock_guard lock(run_->shared.Upload_Lock);
        largestWindow_ = std::max(largestWindow_, run_->shared.Upload_Queue.size());
    }
    std::int64_t waiting() { return WaitingFiles(run_->shared); }
    // Frame ticks: one start request every 10 ms until nothing waits, then the last run ends.
    bool drained() {
        return WaitUntil([this] { return waiting() == 0; }, 120s,
                         [this] {
                             run_->worker->Start();
                             checkWindow();
                         }) &&
               WaitUntil([this] { return run_->worker->Idle(); });
    }
    // For runs that are not expected to empty the journal, with uploading off or the server down,
    // where drained() would wait out its full 120 s.
    void ticks(int count) {
        for (int i = 0; i < count; ++i) {
            run_->worker->Start();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(WaitUntil([this] { return run_->worker->Idle(); }));
    }
    std::string onServer(const std::string& name) {
        return ReadFile(server_.root() / "ZIVUD_2010_12_21" / name);
    }
    // `files` recorded while uploading was off, then sent by the next run.
    void sendBacklogAfterRestart(int files) {
        // With uploading off nothing is sent while the files are recorded, so the second run meets
        // the whole backlog at once and its window is filled from the journal.
        configure(false, false);
        start();
        for (int i = 0; i < files; ++i) {
            record("I_" + std::to_string(1000 + i) + ".jpg");
        }
        stop();
        configure(true, false);
        start();
        ASSERT_TRUE(drained());
    }

    fs::path local_ = tmp_.path() / "rec";
    PyFtpServer server_{tmp_.path() / "ftp", "u", "secret"};
    TextLog statuses_, files_;
    std::unique_ptr<Run> run_;
    bool useFtp_ = true;
    bool sameName_ = false;
    unsigned seed_ = 1;
    std::size_t largestWindow_ = 0;
    std::string uploadRoot_;                // the destination the rows are checked against
    std::vector<std::size_t> windowSizes_;  // the window, as each upload began; upload thread
};

TEST_F(JournalUploadTest, ABacklogOfAnOutageArrivesAfterARestart) {
    server_.stop();
    start();
    // More than two windows, so the window is refilled from the journal more than once.
    constexpr int kFiles = static_cast<int>(kWindow) * 2 + 30;
    std::vector<std::string> sent;
    for (int i = 0; i < kFiles; ++i) {
        sent.push_back(record("I_" + std::to_string(1000 + i) + ".jpg"));
    }
    ticks(5);
    EXPECT_TRUE(statuses_.containsPrefix("Upload failed: "));
    EXPECT_EQ(kFiles, waiting());
    stop();

    EXPECT_EQ(kFiles, UploadJournal(journalPath()).waitingCount());
    server_.start();
    start();  // its first run already sends the backlog
    ASSERT_TRUE(drained());
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(sent[static_cast<std::size_t>(i)],
                  onServer("I_" + std::to_string(1000 + i) + ".jpg"))
            << i;
    }
    // files_ spans both runs, so this also shows that the failed runs of the outage had reported
    // no file as begun.
    EXPECT_EQ(static_cast<std::size_t>(kFiles), files_.all().size());  // each sent once
    EXPECT_LE(largestWindow_, kWindow);
    EXPECT_EQ(0, run_->journal.recorder->waitingCount());
    stop();
    start();
    EXPECT_EQ(0, waiting());
}

// The window is topped up from the journal once it is half empty, not before.
TEST_F(JournalUploadTest, TheWindowRefillsOnceHalfEmpty) {
    sendBacklogAfterRestart(static_cast<int>(kWindow) * 2 + 30);
    ASSERT_EQ(kWindow * 2 + 30, windowSizes_.size());
    // Full when read, down to half, full again.
    EXPECT_EQ(kWindow, windowSizes_[0]);
    // Were kWindow 100: upload 0 sees 100 entries and upload 49 sees 51. Upload 50 would see 50,
    // which is half, so the refill comes first and it sees 100. The same again gives 51 at 99 and
    // 100 at 100.
    EXPECT_EQ(kWindow / 2 + 1, windowSizes_[kWindow / 2 - 1]);
    EXPECT_EQ(kWindow, windowSizes_[kWindow / 2]);
    EXPECT_EQ(kWindow / 2 + 1, windowSizes_[kWindow - 1]);
    EXPECT_EQ(kWindow, windowSizes_[kWindow]);
}

// Once the window has read the journal's last row, the recorder's new files join it
// directly instead of waiting in the journal.
TEST_F(JournalUploadTest, NewFilesJoinTheWindowOnceItHasCaughtUp) {
    sendBacklogAfterRestart(static_cast<int>(kWindow) + 10);
    {
        std::lock_guard lock(run_->shared.Upload_Lock);
        EXPECT_FALSE(run_->shared.Journal_Beyond);
    }
    record("new.jpg");
    {
        std::lock_guard lock(run_->shared.Upload_Lock);
        // No start has been requested since the worker went idle, so the entry cannot have been
        // sent yet and must still be here.
        ASSERT_EQ(1u, run_->shared.Upload_Queue.size());
        EXPECT_EQ("new.jpg", run_->shared.Upload_Queue.front().Remote_Name);
    }
    ASSERT_TRUE(drained());
    EXPECT_TRUE(files_.contains("new.jpg"));
}

// Rows a damaged or hand-made journal holds are checked as they are read: one naming a
// file outside the destination or a remote name that is not one plain name is given
// up, never sent.
TEST_F(JournalUploadTest, RowsThatAreNoRecordingsOfTheDestinationAreGivenUpUnsent) {
    configure(false, false);
    start();
    const auto good = record("good.jpg");
    stop();
    // Both files exist and have content, so the rows below can be refused for their names and
    // places alone and not for a missing file.
    WriteFile(local_ / "ZIVUD_2010_12_21" / "x.jpg", "secret");
    WriteFile(tmp_.path() / "outside.jpg", "secret");
    const std::string day = (local_ / "ZIVUD_2010_12_21").string() + "/";
    // Each row fails in its own way: a file elsewhere, a remote name with a folder, one with a
    // control character, a folder that climbs up, and a path that begins with the destination but
    // leaves it through "..".
    const std::string rows[][3] = {
        {(tmp_.path() / "outside.jpg").string(), "outside.jpg", ""},
        {day + "x.jpg", "../x.jpg", "ZIVUD_2010_12_21/"},
        {day + "x.jpg", "\x1b[2Jx.jpg", "ZIVUD_2010_12_21/"},
        {day + "x.jpg", "x.jpg", "../"},
        {day + "../../outside.jpg", "outside.jpg", ""},
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(journalPath().c_str(), &db));
    for (const auto& row : rows) {
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO entries (local_path, remote_name, day_folder, "
                           "recorded_at) VALUES (?, ?, ?, 0)",
                           -1, &insert, nullptr);
        for (int i = 0; i < 3; ++i) {
            sqlite3_bind_text(insert, i + 1, row[i].c_str(), -1, SQLITE_TRANSIENT);
        }
        EXPECT_EQ(SQLITE_DONE, sqlite3_step(insert));
        sqlite3_finalize(insert);
    }
    sqlite3_close(db);

    // Set before start(), whose call of configure() copies it into the shared settings ahead of
    // the worker's first run.
    uploadRoot_ = local_.string() + "/";
    configure(true, false);
    start();
    ASSERT_TRUE(drained());
    EXPECT_EQ((std::vector<std::string>{"good.jpg"}), files_.all());
    EXPECT_EQ(good, onServer("good.jpg"));
    int refused = 0;
    for (const std::string& text : statuses_.all()) {
        refused += text.find("is not a recording") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(5, refused);
    EXPECT_EQ(0, run_->journal.recorder->waitingCount());
}

// The check itself, case by case.
TEST(RowProblem, NamesTheFirstThingThatMakesARowNoRecording) {
    struct Case {
        TFichier row;
        std::string problem;  // a start of it; empty: none
    };
    // Order matters where a row has several faults: "../a.jpg" also differs from the name of its
    // file, but the separator is reported. 256 letters are one more than the limit of 255. The
    // path through /rec/x/../../ begins with /rec/, so comparing the start alone would let it
    // pass.
    const Case cases[] = {
        {{"/rec/ZIVUD_2010_12_21/D0001/I_1.jpg", "I_1.jpg", "ZIVUD_2010_12_21/D0001/"}, ""},
        {{"/rec/Img_.jpg", "Img_.jpg", "ZIVUD_2010_12_21/"}, ""},  // same-name mode
        {{"/rec/a.jpg", "../a.jpg", ""}, "its remote name holds a folder separator"},
        {{"/rec/a.jpg", "a\x1b.jpg", ""}, "its remote name holds a control character"},
        {{"/rec/a.jpg", "..", ""}, "its remote name names a folder"},
        {{"/rec/a.jpg", std::string(256, 'a'), ""}, "its remote name is longer than 255"},
        {{"/rec/a.jpg", "a.jpg", "../"}, "its folder \"..\" names a folder"},
        {{"/rec/a.jpg", "a.jpg", "ZIVUD"}, "its folder does not end with the separator"},
        {{"/etc/passwd", "passwd", ""}, "its file /etc/passwd is not in the destination"},
        {{"/rec/x/../../etc/a.jpg", "a.jpg", ""}, "its file /rec/x/../../etc/a.jpg leaves"},
        {{"/rec/a.jpg", "b.jpg", ""}, "its file is not called b.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.Local_Path + " " + c.row.Remote_Name);
        const std::string problem = RowProblem(c.row, "/rec/");
        // An empty expectation needs its own branch, since each string starts with the empty one
        // and the check below would pass whatever problem was reported.
        if (c.problem.empty()) {
            EXPECT_EQ("", problem);
        } else {
            EXPECT_EQ(0u, problem.find(c.problem)) << problem;
        }
    }
}

TEST_F(JournalUploadTest, AFileGivenUpBeforeItsUploadLeavesWindowAndJournal) {
    configure(false, false);
    start();
    // The first in the window, and one beyond it in the journal only.
    const int beyond = static_cast<int>(kWindow) + 5;
    for (int i = 0; i <= beyond; ++i) {
        record("I_" + std::to_string(1000 + i) + ".jpg");
    }
    const auto path = [&](int i) {
        return (local_ / "ZIVUD_2010_12_21" / ("I_" + std::to_string(1000 + i) + ".jpg")).string();
    };
    UploadJournal& journal = *run_->journal.recorder;
    // Number 0 is in both window and journal, the last in the journal alone; IsWaitingFile() and
    // GiveUpFile() have to look in the two places and agree.
    for (int i : {0, beyond}) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsWaitingFile(run_->shared, &journal, path(i)));
        EXPECT_TRUE(GiveUpFile(run_->shared, &journal, path(i), "deleted to free the disk"));
        EXPECT_FALSE(IsWaitingFile(run_->shared, &journal, path(i)));
        EXPECT_FALSE(GiveUpFile(run_->shared, &journal, path(i), "deleted to free the disk"));
    }
    EXPECT_EQ(beyond - 1, waiting());

    configure(true, false);
    ASSERT_TRUE(drained());
    EXPECT_EQ(static_cast<std::size_t>(beyond - 1), files_.all().size());
    EXPECT_FALSE(files_.contains("I_1000.jpg"));
    EXPECT_FALSE(files_.contains("I_" + std::to_string(1000 + beyond) + ".jpg"));
}

TEST_F(JournalUploadTest, UploadingOffThenOnSendsWhatWasRecordedMeanwhile) {
    configure(false, false);
    start();
    const auto a = record("a.jpg");
    ticks(3);
    stop();
    start();
    const auto b = record("b.jpg");
    ticks(3);
    EXPECT_TRUE(files_.all().empty());
    EXPECT_EQ(2, waiting());

    configure(true, false);
    ASSERT_TRUE(drained());
    EXPECT_EQ(a, onServer("a.jpg"));
    EXPECT_EQ(b, onServer("b.jpg"));
    EXPECT_EQ((std::vector<std::string>{"a.jpg", "b.jpg"}), files_.all());
}

TEST_F(JournalUploadTest, SameNameModeUploadsABacklogOnce) {
    configure(false, true);
    start();
    for (int i = 0; i < 10; ++i) {
        record("cam.jpg");
    }
    EXPECT_EQ(1, waiting());
    stop();
    start();
    // Recorded after a restart, so it has to replace a row that comes from an earlier run; the
    // bytes of the last recording are the ones uploaded.
    const std::string latest = record("cam.jpg");
    EXPECT_EQ(1, waiting());

    configure(true, true);
    ASSERT_TRUE(drained());
    EXPECT_EQ((std::vector<std::string>{"cam.jpg"}), files_.all());
    // Same-name mode puts the file into the server's root, although its entry carries a day
    // folder.
    EXPECT_EQ(latest, ReadFile(server_.root() / "cam.jpg"));
}

TEST_F(JournalUploadTest, AFileThatNoLongerExistsOrLostItsBytesIsGivenUp) {
    configure(false, false);
    start();
    record("gone.jpg");
    record("empty.jpg");
    const auto kept = record("kept.jpg");
    stop();
    fs::remove(local_ / "ZIVUD_2010_12_21" / "gone.jpg");
    WriteFile(local_ / "ZIVUD_2010_12_21" / "empty.jpg", "");  // as a power cut leaves it

    configure(true, false);
    start();
    ASSERT_TRUE(drained());
    EXPECT_TRUE(statuses_.containsPrefix("Given up on gone.jpg: cannot open local file "));
    EXPECT_TRUE(statuses_.containsPrefix("Given up on empty.jpg: local file "));
    // A transfer of zero bytes could succeed and leave an empty picture on the server, so the size
    // has to be checked before the upload begins.
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "empty.jpg"));
    EXPECT_EQ(kept, onServer("kept.jpg"));
    EXPECT_FALSE(files_.contains("empty.jpg"));  // not even begun
    EXPECT_EQ(0, run_->journal.recorder->waitingCount());
}

}  // namespace
}  // namespace vardeno::upload
