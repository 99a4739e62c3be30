/*
 * Stores the files waiting for upload in an SQLite database, so that they outlast the program, and
 * records per target what became of them. Rows enter through enterNaming() and are settled by
 * named(); uploading code reads them with waitingAfter() and reports through countAttempt() and
 * delivered(), which deletes an entry once its targets are done. Several connections share the
 * file, so writes that belong together run in transaction(), while a JournalCheckpointer thread
 * copies the log into the database. OpenJournal() opens the whole set and falls back to a new
 * journal, then to memory alone.
 */
#include "upload/UploadJournal.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "util/Files.h"

namespace vardeno::upload {
namespace {

// Given-up rows stay, marked with their reason, until the next start prunes them. An
// entry waits until every target that is on has it; what each target did with it is its
// row in deliveries (none yet: not sent, no attempt). sent: 0 not yet, 1 sent, 2 given up
// by that target.
constexpr const char* kSchema = R"(
CREATE TABLE entries (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    local_path  TEXT    NOT NULL,
    remote_name TEXT    NOT NULL,
    day_folder  TEXT    NOT NULL,
    recorded_at INTEGER NOT NULL,
    state       TEXT    NOT NULL DEFAULT 'waiting' CHECK (state IN ('waiting', 'given up')),
    given_up_reason TEXT NOT NULL DEFAULT ''
);
CREATE INDEX entries_by_path ON entries (local_path);
CREATE TABLE naming (id INTEGER PRIMARY KEY);
CREATE TABLE deliveries (
    entry_id   INTEGER NOT NULL REFERENCES entries (id) ON DELETE CASCADE,
    target     TEXT    NOT NULL,
    sent       INTEGER NOT NULL DEFAULT 0 CHECK (sent IN (0, 1, 2)),
    attempts   INTEGER NOT NULL DEFAULT 0,
    last_error TEXT    NOT NULL DEFAULT '',
    PRIMARY KEY (entry_id, target)
) WITHOUT ROWID;
PRAGMA user_version = 3;
)";

// The rows of files being named: entered before the rename, gone once the file and
// its folder are on the disk. Version 1 had no such table.
constexpr const char* kFromVersion1 = R"(
CREATE TABLE naming (id INTEGER PRIMARY KEY);
PRAGMA user_version = 2;
)";

// Version 2 had one target: its attempts and last error become the FTP target's rows,
// and the entry keeps only why it was given up.
constexpr const char* kFromVersion2 = R"(
CREATE TABLE deliveries (
    entry_id   INTEGER NOT NULL REFERENCES entries (id) ON DELETE CASCADE,
    target     TEXT    NOT NULL,
    sent       INTEGER NOT NULL DEFAULT 0 CHECK (sent IN (0, 1, 2)),
    attempts   INTEGER NOT NULL DEFAULT 0,
    last_error TEXT    NOT NULL DEFAULT '',
    PRIMARY KEY (entry_id, target)
) WITHOUT ROWID;
INSERT INTO deliveries (entry_id, target, attempts, last_error)
    SELECT id, 'ftp', attempts, last_error FROM entries
    WHERE state = 'waiting' AND (attempts <> 0 OR last_error <> '');
ALTER TABLE entries DROP COLUMN attempts;
ALTER TABLE entries RENAME COLUMN last_error TO given_up_reason;
UPDATE entries SET given_up_reason = '' WHERE state = 'waiting';
PRAGMA user_version = 3;
)";

// SQLITE_TRANSIENT makes SQLite copy the text, so the view may end before the statement is
// stepped, and the explicit length means that it needs no terminating zero.
void Bind(sqlite3_stmt* statement, int index, std::string_view text) {
    // An empty view may have no data at all, which SQLite would take for NULL.
    sqlite3_bind_text(statement, index, text.data() != nullptr ? text.data() : "",
                      static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// A NULL column becomes an empty string. The text is fetched before its byte count, because
// fetching it may convert the value and change the size.
std::string Column(sqlite3_stmt* statement, int index) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    return text == nullptr
               ? std::string()
               : std::string(text,
                             static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
}

// Resets a statement on every way out, so it holds no read lock between uses.
class Use {
  public:
    explicit Use(sqlite3_stmt* statement) : statement_(statement) {}
    ~Use() {
        sqlite3_reset(statement_);
        // A reset alone keeps the bound values; clearing them frees the copied strings and keeps
        // one call's values out of the next.
        sqlite3_clear_bindings(statement_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

  private:
    sqlite3_stmt* statement_;
};

}  // namespace

void UploadJournal::DbClose::operator()(sqlite3* db) const {
    // The v2 close tolerates statements that are not finalized yet: SQLite then frees the
    // connection with the last of them.
    sqlite3_close_v2(db);
}

void UploadJournal::StatementFinalize::operator()(sqlite3_stmt* statement) const {
    sqlite3_finalize(statement);
}

UploadJournal::UploadJournal(const std::string& path, JournalOptions options) : path_(path) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually returns a handle even when opening fails. db_ takes it before rc is checked,
    // so that it gets closed and fail() can read its error text.
    db_.reset(db);
    if (rc != SQLITE_OK) {
        if (db == nullptr) {
            throw JournalError("upload journal " + path + ": cannot open: out of memory");
        }
        fail("cannot open");
    }
    sqlite3_extended_result_codes(db, 1);
    // Several connections write to this file; one that finds it locked waits up to this long
    // before its step fails.
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // Inserts touch the newest pages only, the window reads a few: a small
    // page cache keeps memory flat however long the journal grows.
    execute("PRAGMA cache_size = -512", "cannot set the page cache");
    // A target's rows go with their entry.
    execute("PRAGMA foreign_keys = ON", "cannot switch foreign keys on");
    // Must come before the statements below, since preparing them fails while their tables and
    // columns do not exist.
    checkSchema();
    // IMMEDIATE takes the write lock at the start. A plain BEGIN would take it at the first write,
    // where a transaction that had already read could fail because another connection wrote in
    // between.
    begin_ = prepare("BEGIN IMMEDIATE");
    commit_ = prepare("COMMIT");
    rollback_ = prepare("ROLLBACK");
    insert_ = prepare(
        "INSERT INTO entries (local_path, remote_name, day_folder, recorded_at) "
        "VALUES (?, ?, ?, ?)");
    // Given-up rows of the same path do not match and stay.
    collapse_ = prepare("DELETE FROM entries WHERE local_path = ? AND state = 'waiting'");
    // The join is a LEFT JOIN because a target without a delivery row has simply not tried yet;
    // coalesce() reads that as unsent with 0 attempts. The id range excludes its start and
    // includes its end: after 10 up to 20 gives 11 to 20.
    select_ = prepare(
        "SELECT e.id, e.local_path, e.remote_name, e.day_folder, coalesce(d.attempts, 0) "
        "FROM entries e LEFT JOIN deliveries d ON d.entry_id = e.id AND d.target = ?4 "
        "WHERE e.state = 'waiting' AND coalesce(d.sent, 0) = 0 AND e.id > ?1 AND e.id <= ?2 "
        "ORDER BY e.id LIMIT ?3");
    naming_ = prepare("INSERT INTO naming (id) VALUES (?)");
    rename_ = prepare("UPDATE entries SET local_path = ?, remote_name = ? WHERE id = ?");
    named_ = prepare("DELETE FROM naming WHERE id = ?");
    delete_ = prepare("DELETE FROM entries WHERE id = ?");
    // Selecting the id from entries makes this insert nothing when the entry is gone, where plain
    // VALUES would break the foreign key. The first failure creates the row with attempts = 1, and
    // later ones add 1.
    attempt_ = prepare(
        "INSERT INTO deliveries (entry_id, target, attempts, last_error) "
        "SELECT id, ?1, 1, ?2 FROM entries WHERE id = ?3 "
        "ON CONFLICT (entry_id, target) DO UPDATE SET attempts = attempts + 1, "
        "last_error = excluded.last_error");
    // On conflict only sent and last_error are replaced, so the attempts counted earlier survive.
    mark_ = prepare(
        "INSERT INTO deliveries (entry_id, target, sent, last_error) "
        "SELECT id, ?1, ?2, ?3 FROM entries WHERE id = ?4 "
        "ON CONFLICT (entry_id, target) DO UPDATE SET sent = excluded.sent, "
        "last_error = excluded.last_error");
    done_ = prepare("SELECT target FROM deliveries WHERE entry_id = ? AND sent <> 0");
    count_ = prepare("SELECT count(*) FROM entries WHERE state = 'waiting'");
    // The sequence table keeps the highest id ever given out, also after its row was deleted;
    // max(id) would fall back.
    last_ = prepare("SELECT seq FROM sqlite_sequence WHERE name = 'entries'");
    waiting_ = prepare("SELECT 1 FROM entries WHERE local_path = ? AND state = 'waiting' LIMIT 1");
    paths_ = prepare("SELECT local_path FROM entries WHERE state = 'waiting'");
    giveUp_ = prepare(
        "UPDATE entries SET state = 'given up', given_up_reason = ? "
        "WHERE local_path = ? AND state = 'waiting'");
}

UploadJournal::~UploadJournal() = default;

// Reads the connection's latest error text, so it has to run before another SQLite call on db_
// replaces that text. The exception holds its own copy, which is why a later ROLLBACK does not
// alter the message.
void UploadJournal::fail(std::string_view step) const {
    throw JournalError("upload journal " + path_ + ": " + std::string(step) + ": " +
                       sqlite3_errmsg(db_.get()));
}

// WAL: the reader of one connection never blocks the writer of the other.
// NORMAL: a commit survives a crash of the program; a power cut may take the
// commits since the last checkpoint. No automatic checkpoint: it would flush
// the disk in whichever commit crossed the limit, the frame tick's too. The
// log is cut back to 1 MB when it starts over, so a burst does not keep it large.
void UploadJournal::useWal() {
    execute(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0; "
        "PRAGMA journal_size_limit = 1048576;",
        "cannot use WAL mode");
}

void UploadJournal::checkpoint() {
    // PASSIVE waits for neither readers nor writers. It copies what it can, and pages still in use
    // are left for a later round.
    if (sqlite3_wal_checkpoint_v2(db_.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                  nullptr) != SQLITE_OK) {
        fail("cannot checkpoint");
    }
}

JournalCheckpointer::JournalCheckpointer(const std::string& path, JournalOptions options,
                                         std::function<void(const std::string&)> onError)
    : journal_(path, options), every_(options.checkpointEvery), onError_(std::move(onError)) {
    // The thread starts last, when the members that run() uses exist. If opening journal_ throws,
    // there is no thread yet to join.
    thread_ = std::thread(&JournalCheckpointer::run, this);
}

JournalCheckpointer::~JournalCheckpointer() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so the change cannot fall between the waiting thread's test of
        // stop_ and its going to sleep, which would lose the wake-up.
        stop_ = true;
    }
    wake_.notify_all();
    // Waits for a checkpoint in progress, so journal_ is not destroyed while the thread still uses
    // it.
    thread_.join();
}

// Runs on the checkpointer's thread.
void JournalCheckpointer::run() noexcept {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // Returns after every_ or as soon as stop_ is set. Either way a checkpoint follows, so a
        // stop during the wait still gets one last copy of the log.
        wake_.wait_for(lock, every_, [this] { return stop_; });
        // The mutex is free during the disk work, so the destructor can set stop_ meanwhile; the
        // loop sees it after locking again.
        lock.unlock();
        checkpointOnce();
        lock.lock();
    }
}

// Runs on the checkpointer's thread; nothing escapes it.
void JournalCheckpointer::checkpointOnce() noexcept {
    try {
        journal_.checkpoint();
    } catch (const std::exception& e) {
        // onError_ is foreign code and this function is noexcept: an exception getting out would
        // end the program.
        try {
            if (onError_) {
                onError_(e.what());
            }
        } catch (...) {  // a receiver that fails has nowhere left to report to
        }
    }
}

// sqlite3_exec() runs the statements of a script in turn and stops at the first that fails; what
// ran before it is undone only if the caller opened a transaction.
void UploadJournal::execute(const char* sql, std::string_view step) {
    if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(step);
    }
}

// Compiles just the first statement in sql. PERSISTENT tells SQLite that the statement will be
// kept for long, as the members prepared by the constructor are.
UploadJournal::Statement UploadJournal::prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
        fail(std::string("cannot prepare \"") + sql + "\"");
    }
    return Statement(statement);
}

// A new file gets the schema; a journal of this version is checked whole and
// pruned; anything else is not ours to write to, and is left as it was found.
void UploadJournal::checkSchema() {
    Statement version = prepare("PRAGMA user_version");
    if (sqlite3_step(version.get()) != SQLITE_ROW) {
        fail("cannot read the schema version");
    }
    const int found = sqlite3_column_int(version.get(), 0);
    // Finalized here so that no open read stands in the way of the switch to WAL below.
    version.reset();
    // A new file reads as version 0, but so does a foreign database that never set one. Counting
    // the schema rows tells them apart before anything is written.
    if (found == 0) {
        Statement tables = prepare("SELECT count(*) FROM sqlite_schema");
        if (sqlite3_step(tables.get()) != SQLITE_ROW) {
            fail("cannot read the schema");
        }
        if (sqlite3_column_int(tables.get(), 0) != 0) {
            throw JournalError("upload journal " + path_ +
                               ": not an upload journal (tables without a schema version)");
        }
        tables.reset();
        // Must precede BEGIN, since SQLite cannot switch into WAL mode within a transaction.
        useWal();
        execute("BEGIN IMMEDIATE", "cannot create the schema");
        // If this or the COMMIT fails, the exception leaves the constructor, and closing the
        // connection rolls back the unfinished schema. kSchema sets user_version inside the
        // transaction, so the version number and the tables appear together.
        execute(kSchema, "cannot create the schema");
        execute("COMMIT", "cannot create the schema");
        return;
    }
    if (found == 1 || found == 2) {
        useWal();
        // Every step in one transaction: a crash leaves the old version whole.
        execute("BEGIN IMMEDIATE", "cannot update the schema");
        try {
            // The scripts build on each other: version 1 runs both (1 to 2 to 3), version 2 just
            // the second.
            if (found == 1) {
                execute(kFromVersion1, "cannot update the schema");
            }
            execute(kFromVersion2, "cannot update the schema");
            execute("COMMIT", "cannot update the schema");
        } catch (const JournalError&) {
            sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);  // said by the throw
            throw;
        }
    } else if (found != kSchemaVersion) {
        throw JournalError("upload journal " + path_ + ": schema version " + std::to_string(found) +
                           " is not " + std::to_string(kSchemaVersion));
    } else {
        useWal();
    }
    // Also reached after an update, so a converted file is checked as well. The first row is "ok"
    // or the first problem found.
    Statement check = prepare("PRAGMA quick_check");
    if (sqlite3_step(check.get()) != SQLITE_ROW) {
        fail("cannot check the file");
    }
    std::string verdict = Column(check.get(), 0);
    if (verdict != "ok") {
        // Its first finding is enough for a status line.
        for (char& c : verdict) {
            c = c == '\n' ? ' ' : c;
        }
        constexpr std::size_t kShown = 120;
        // A verdict of 200 bytes is shown as its first 120 and three dots.
        if (verdict.size() > kShown) {
            verdict = verdict.substr(0, kShown) + "...";
        }
        throw JournalError("upload journal " + path_ + ": damaged: " + verdict);
    }
    check.reset();
    // Runs in every constructor, so each further connection prunes too. Foreign keys are already
    // on, which removes the delivery rows along with their entries.
    execute("DELETE FROM entries WHERE state <> 'waiting'", "cannot prune given-up entries");
}

// Runs body between BEGIN and COMMIT, so its writes take effect together or not at all. body
// reports failure by throwing JournalError, which is passed on after the rollback. It must not
// call transaction() itself, because SQLite refuses a BEGIN inside a transaction.
void UploadJournal::transaction(const std::string& step, const std::function<void()>& body) {
    {
        Use use(begin_.get());
        if (sqlite3_step(begin_.get()) != SQLITE_DONE) {
            fail(step);
        }
    }
    try {
        body();
        Use end(commit_.get());
        if (sqlite3_step(commit_.get()) != SQLITE_DONE) {
            fail(step);
        }
    } catch (const JournalError&) {
        // After some errors, such as a full disk, SQLite has already rolled back and is in
        // autocommit mode again; a ROLLBACK would then be an error itself. After a COMMIT that
        // found the file busy, the transaction is still open and needs one.
        if (sqlite3_get_autocommit(db_.get()) == 0) {
            Use end(rollback_.get());
            sqlite3_step(rollback_.get());  // the error being thrown says what failed
        }
        throw;
    }
}

// Call it inside transaction(): with collapse set, the old rows are deleted first, and a failing
// insert would otherwise lose the file's entry altogether.
UploadJournal::Added UploadJournal::insertRow(const TFichier& file, std::int64_t recordedAtMs,
                                              bool collapse) {
    Added added;
    if (collapse) {
        Use use(collapse_.get());
        Bind(collapse_.get(), 1, file.Local_Path);
        if (sqlite3_step(collapse_.get()) != SQLITE_DONE) {
            fail("cannot enter " + file.Local_Path);
        }
        // Read before the insert, which sets the count anew. Delivery rows removed by the cascade
        // are not included, so two replaced entries give 2 whatever their targets had done.
        added.replaced = sqlite3_changes(db_.get());
    }
    Use use(insert_.get());
    Bind(insert_.get(), 1, file.Local_Path);
    Bind(insert_.get(), 2, file.Remote_Name);
    Bind(insert_.get(), 3, file.Day_Folder);
    sqlite3_bind_int64(insert_.get(), 4, recordedAtMs);
    if (sqlite3_step(insert_.get()) != SQLITE_DONE) {
        fail("cannot enter " + file.Local_Path);
    }
    added.id = sqlite3_last_insert_rowid(db_.get());
    return added;
}

// Enters a single file through the same two steps as a batch, but confirms its name at once. These
// are two transactions: if the second fails, the call throws although the entry exists, and its
// naming row is left for settleNaming().
UploadJournal::Added UploadJournal::add(const TFichier& file, std::int64_t recordedAtMs,
                                        bool collapse) {
    const Naming naming{file, recordedAtMs, collapse};
    const Added added = enterNaming({&naming, 1}).front();
    const std::int64_t placed[] = {added.id};
    named(placed, {});
    return added;
}

// The entry and its naming row are written in one commit, so a crash cannot leave an unnamed
// file's entry without its mark. The results stand in the order of files, and a failure in one row
// takes back the whole batch.
std::vector<UploadJournal::Added> UploadJournal::enterNaming(std::span<const Naming> files) {
    std::vector<Added> added;
    if (files.empty()) {
        return added;
    }
    transaction("cannot enter " + files.front().file.Local_Path, [&] {
        added.clear();
        for (const Naming& naming : files) {
            const Added row = insertRow(naming.file, naming.recordedAtMs, naming.collapse);
            Use use(naming_.get());
            sqlite3_bind_int64(naming_.get(), 1, row.id);
            if (sqlite3_step(naming_.get()) != SQLITE_DONE) {
                fail("cannot enter " + naming.file.Local_Path);
            }
            added.push_back(row);
        }
    });
    return added;
}

// For files that need no naming step: no naming row is written and older entries of the same path
// are kept. All rows share one transaction and one time.
std::vector<std::int64_t> UploadJournal::enterNamed(std::span<const TFichier> files,
                                                    std::int64_t recordedAtMs) {
    std::vector<std::int64_t> ids;
    if (files.empty()) {
        return ids;
    }
    transaction("cannot enter " + files.front().Local_Path, [&] {
        ids.clear();
        for (const TFichier& file : files) {
            ids.push_back(insertRow(file, recordedAtMs, false).id);
        }
    });
    return ids;
}

// An id that no longer exists updates nothing and is not an error.
void UploadJournal::renameRow(std::int64_t id, const TFichier& file) {
    Use use(rename_.get());
    Bind(rename_.get(), 1, file.Local_Path);
    Bind(rename_.get(), 2, file.Remote_Name);
    sqlite3_bind_int64(rename_.get(), 3, id);
    if (sqlite3_step(rename_.get()) != SQLITE_DONE) {
        fail("cannot rename entry " + std::to_string(id) + " to " + file.Local_Path);
    }
}

// Ends the naming step in one transaction. With placed {5} and failed {6}, the naming rows 5 and 6
// go, entry 5 stays waiting and entry 6 is deleted.
void UploadJournal::named(std::span<const std::int64_t> placed,
                          std::span<const std::int64_t> failed) {
    if (placed.empty() && failed.empty()) {
        return;
    }
    transaction("cannot confirm the names of new entries", [&] {
        // Both lists are cleared from naming by hand, because that table has no foreign key and
        // deleting an entry leaves its naming row behind.
        for (const std::span<const std::int64_t> ids : {placed, failed}) {
            for (const std::int64_t id : ids) {
                Use use(named_.get());
                sqlite3_bind_int64(named_.get(), 1, id);
                if (sqlite3_step(named_.get()) != SQLITE_DONE) {
                    fail("cannot confirm the name of entry " + std::to_string(id));
                }
            }
        }
        for (const std::int64_t id : failed) {
            Use use(delete_.get());
            sqlite3_bind_int64(delete_.get(), 1, id);
            if (sqlite3_step(delete_.get()) != SQLITE_DONE) {
                fail("cannot remove entry " + std::to_string(id));
            }
        }
    });
}

// Finishes naming that an earlier run left open, judging by whether the file exists under its
// entry's path. Returns how many rows were dropped.
int UploadJournal::settleNaming() {
    std::vector<std::pair<std::int64_t, std::string>> rows;
    {
        // The block finalizes this read before named() writes. The LEFT JOIN keeps a naming row
        // whose entry has since been deleted, so that its mark is cleared too.
        Statement list = prepare(
            "SELECT naming.id, entries.local_path FROM naming "
            "LEFT JOIN entries ON entries.id = naming.id");
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(list.get())) == SQLITE_ROW) {
            rows.emplace_back(sqlite3_column_int64(list.get(), 0), Column(list.get(), 1));
        }
        if (rc != SQLITE_DONE) {
            fail("cannot list the entries being named");
        }
    }
    std::vector<std::int64_t> placed;
    std::vector<std::int64_t> never;
    for (const auto& [id, localPath] : rows) {
        // A row whose file got its name waits for its upload; one whose file did not was
        // never recorded.
        (util::IsRegularFile(localPath) ? placed : never).push_back(id);
    }
    named(placed, never);
    return static_cast<int>(never.size());
}

// Makes SQLite sync the log at each commit of this connection; the others keep NORMAL. The
// constructor sets NORMAL through useWal(), so this has to be called after it.
void UploadJournal::commitDurably() {
    execute("PRAGMA synchronous = FULL", "cannot make commits durable");
}

// Reads the next waiting entries for one target, lowest id first. Rows that another target has
// already finished still appear, since only this target's delivery row is consulted.
std::vector<TFichier> UploadJournal::waitingAfter(std::int64_t afterId, std::int64_t upToId,
                                                  std::size_t limit, std::string_view target) {
    retryRemovals();
    std::vector<TFichier> rows;
    Use use(select_.get());
    sqlite3_bind_int64(select_.get(), 1, afterId);
    sqlite3_bind_int64(select_.get(), 2, upToId);
    sqlite3_bind_int64(select_.get(), 3, static_cast<sqlite3_int64>(limit));
    Bind(select_.get(), 4, target);
    while (true) {
        const int rc = sqlite3_step(select_.get());
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            fail("cannot read the waiting entries");
        }
        TFichier row;
        row.Journal_Id = sqlite3_column_int64(select_.get(), 0);
        // The row is still in the database because its removal or mark failed; returning it would
        // upload the file a second time. Skipped rows count towards LIMIT: with limit 3, rows 4, 5
        // and 6, and 5 pending, the result is 4 and 6, so a short result does not prove that the
        // end is reached.
        if (std::any_of(unremoved_.begin(), unremoved_.end(),
                        [&](const Pending& p) { return p.id == row.Journal_Id; })) {
            continue;  // sent already
        }
        row.Local_Path = Column(select_.get(), 1);
        row.Remote_Name = Column(select_.get(), 2);
        row.Day_Folder = Column(select_.get(), 3);
        row.Refusals = sqlite3_column_int(select_.get(), 4);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Returns false only when the database fails. An entry that was not there is a success with gone =
// false.
bool UploadJournal::removeNow(std::int64_t id, bool& gone) {
    Use use(delete_.get());
    sqlite3_bind_int64(delete_.get(), 1, id);
    if (sqlite3_step(delete_.get()) != SQLITE_DONE) {
        return false;
    }
    gone = sqlite3_changes(db_.get()) > 0;
    return true;
}

bool UploadJournal::remove(std::int64_t id) {
    retryRemovals();
    bool gone = false;
    if (!removeNow(id, gone)) {
        // Its file was sent or given up: the row must not bring it back.
        unremoved_.push_back({id, {}, {}, Delivery::Sent});
        return true;
    }
    return gone;
}

// Writes the target's outcome, 1 for sent and 2 for anything else. If the entry is gone, no row is
// written and the call still succeeds.
void UploadJournal::mark(std::int64_t id, std::string_view target, Delivery how,
                         std::string_view error) {
    Use use(mark_.get());
    Bind(mark_.get(), 1, target);
    sqlite3_bind_int(mark_.get(), 2, how == Delivery::Sent ? 1 : 2);
    Bind(mark_.get(), 3, error);
    sqlite3_bind_int64(mark_.get(), 4, id);
    if (sqlite3_step(mark_.get()) != SQLITE_DONE) {
        fail("cannot mark entry " + std::to_string(id) + " as done for " + std::string(target));
    }
}

// Marks one target as done and deletes the entry if the others are done as well. With targets
// "ftp" and "s3", the first to finish finds the other missing and leaves the entry; the second
// finds both and deletes it. One immediate transaction covers the check and the deletion: if two
// targets finish together, the second waits and sees the first one's mark, so they cannot both
// leave the entry behind.
bool UploadJournal::markNow(const Pending& p, bool& gone) {
    try {
        transaction("cannot mark entry " + std::to_string(p.id), [&] {
            mark(p.id, p.target, p.how, {});
            std::vector<std::string> done;
            {
                // The inner block resets this query before the deletion. It returns targets with
                // sent 1 or 2, so one that gave up does not hold the entry back.
                Use use(done_.get());
                sqlite3_bind_int64(done_.get(), 1, p.id);
                int rc = SQLITE_ROW;
                while ((rc = sqlite3_step(done_.get())) == SQLITE_ROW) {
                    done.push_back(Column(done_.get(), 0));
                }
                if (rc != SQLITE_DONE) {
                    fail("cannot read the targets of entry " + std::to_string(p.id));
                }
            }
            const bool everyTarget = std::all_of(p.others.begin(), p.others.end(), [&](auto& t) {
                return std::find(done.begin(), done.end(), t) != done.end();
            });
            gone = false;
            if (everyTarget) {
                Use use(delete_.get());
                sqlite3_bind_int64(delete_.get(), 1, p.id);
                if (sqlite3_step(delete_.get()) != SQLITE_DONE) {
                    fail("cannot remove entry " + std::to_string(p.id));
                }
                gone = sqlite3_changes(db_.get()) > 0;
            }
        });
    } catch (const JournalError&) {
        return false;
    }
    return true;
}

// Reports that one target is done with an entry; others names the remaining targets that must have
// it too. Without others there is nothing to wait for, and the entry is removed without a mark.
// True means that the entry is finished; false covers both an entry that waits for another target
// and a mark that has to be tried again.
bool UploadJournal::delivered(std::int64_t id, std::string_view target,
                              std::span<const std::string> others, Delivery how) {
    if (others.empty()) {
        return remove(id);
    }
    retryRemovals();
    Pending p{id, std::string(target), {others.begin(), others.end()}, how};
    bool gone = false;
    if (!markNow(p, gone)) {
        // As for remove(): this target must not be sent the file again.
        unremoved_.push_back(std::move(p));
        return false;
    }
    return gone;
}

// Unlike delivered(), this throws on failure and leaves the entry in place even when it was the
// last target; settle() removes such entries.
void UploadJournal::markDone(std::int64_t id, std::string_view target) {
    mark(id, target, Delivery::Sent, {});
}

// Removes the waiting entries that every target in on is done with, and returns their number. It
// helps when the set of targets shrinks: an entry sent to "ftp" that still waited for "s3" goes
// once on holds just "ftp".
int UploadJournal::settle(std::span<const std::string> on) {
    if (on.empty()) {
        return 0;  // nothing goes anywhere: every entry waits
    }
    std::string sql = "DELETE FROM entries WHERE state = 'waiting'";
    // One condition per target, numbered from ?1 in the order of on; the loop below binds the
    // names to the same numbers. The names are bound, so quotes in them cannot change the
    // statement.
    for (std::size_t i = 0; i < on.size(); ++i) {
        sql +=
            " AND EXISTS (SELECT 1 FROM deliveries WHERE entry_id = entries.id AND sent <> 0 "
            "AND target = ?" +
            std::to_string(i + 1) + ")";
    }
    Statement statement = prepare(sql.c_str());
    for (std::size_t i = 0; i < on.size(); ++i) {
        Bind(statement.get(), static_cast<int>(i + 1), on[i]);
    }
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        fail("cannot remove the entries every target has");
    }
    return sqlite3_changes(db_.get());
}

// Works through the failed removals and marks, oldest first, and returns how many are left. It
// stops at the first failure, so a locked database costs one attempt per call and not one per
// entry.
std::size_t UploadJournal::retryRemovals() {
    while (!unremoved_.empty()) {
        const Pending& p = unremoved_.front();
        bool gone = false;
        if (!(p.target.empty() ? removeNow(p.id, gone) : markNow(p, gone))) {
            break;
        }
        // p refers to this element, so it must not be used after the erase.
        unremoved_.erase(unremoved_.begin());
    }
    return unremoved_.size();
}

// Records a failed try of one target without changing its sent value, so the entry stays in that
// target's selection. waitingAfter() later hands the count out as Refusals.
void UploadJournal::countAttempt(std::int64_t id, std::string_view error, std::string_view target) {
    Use use(attempt_.get());
    Bind(attempt_.get(), 1, target);
    Bind(attempt_.get(), 2, error);
    sqlite3_bind_int64(attempt_.get(), 3, id);
    if (sqlite3_step(attempt_.get()) != SQLITE_DONE) {
        fail("cannot count an attempt of entry " + std::to_string(id));
    }
}

// Counts entries whatever their targets have done so far, including those whose removal is still
// pending in unremoved_.
std::int64_t UploadJournal::waitingCount() {
    Use use(count_.get());
    if (sqlite3_step(count_.get()) != SQLITE_ROW) {
        fail("cannot count the waiting entries");
    }
    return sqlite3_column_int64(count_.get(), 0);
}

std::int64_t UploadJournal::lastId() {
    Use use(last_.get());
    const int rc = sqlite3_step(last_.get());
    if (rc == SQLITE_DONE) {
        // The sequence table has no row for entries until the first insert.
        return 0;  // nothing was ever entered
    }
    if (rc != SQLITE_ROW) {
        fail("cannot read the last entry");
    }
    return sqlite3_column_int64(last_.get(), 0);
}

bool UploadJournal::isWaiting(std::string_view localPath) {
    Use use(waiting_.get());
    Bind(waiting_.get(), 1, localPath);
    const int rc = sqlite3_step(waiting_.get());
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        fail("cannot look up " + std::string(localPath));
    }
    return rc == SQLITE_ROW;
}

// A path can occur more than once, since local_path is not unique and entering without collapse
// keeps older rows.
std::vector<std::string> UploadJournal::waitingPaths() {
    Use use(paths_.get());
    std::vector<std::string> paths;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(paths_.get())) == SQLITE_ROW) {
        paths.push_back(Column(paths_.get(), 0));
    }
    if (rc != SQLITE_DONE) {
        fail("cannot list the waiting entries");
    }
    return paths;
}

// Changes every waiting row of the path and returns their number. The rows no longer match
// afterwards, so a second call returns 0 and the first reason stands.
int UploadJournal::giveUp(std::string_view localPath, std::string_view reason) {
    Use use(giveUp_.get());
    Bind(giveUp_.get(), 1, reason);
    Bind(giveUp_.get(), 2, localPath);
    if (sqlite3_step(giveUp_.get()) != SQLITE_DONE) {
        fail("cannot give up " + std::string(localPath));
    }
    return sqlite3_changes(db_.get());
}

// Searches the windows first, because entries kept in memory only are not in the journal. The
// journal is asked after the lock is released, so disk access does not hold up other users of
// Upload_Lock.
bool IsWaitingFile(UploadShared& shared, UploadJournal* journal, std::string_view localPath) {
    {
        std::lock_guard lock(shared.Upload_Lock);
        bool found = false;
        ForEachWindow(shared, [&](std::string_view, WindowRef window) {
            found =
                found || std::any_of(window.queue.begin(), window.queue.end(),
                                     [&](const TFichier& e) { return e.Local_Path == localPath; });
        });
        if (found) {
            return true;
        }
    }
    return journal != nullptr && journal->isWaiting(localPath);
}

bool GiveUpFile(UploadShared& shared, UploadJournal* journal, std::string_view localPath,
                std::string_view reason) {
    // The journal comes first: once its rows are no longer waiting, waitingAfter() cannot hand
    // them out again after they are erased from the windows. It also keeps the database write
    // outside the lock.
    const int rows = journal != nullptr ? journal->giveUp(localPath, reason) : 0;
    std::lock_guard lock(shared.Upload_Lock);
    // Memory-only entries, counted once however many windows held them.
    int memoryOnly = 0;
    ForEachWindow(shared, [&](std::string_view, WindowRef window) {
        int here = 0;
        for (auto it = window.queue.begin(); it != window.queue.end();) {
            // Entries already sent stay in the queue and do not change the count.
            if (!it->Sent && it->Local_Path == localPath) {
                here += it->Journal_Id == 0 ? 1 : 0;  // the journal counted its own rows
                it = window.queue.erase(it);
            } else {
                ++it;
            }
        }
        memoryOnly = std::max(memoryOnly, here);
    });
    // With two journal rows and one memory-only entry held by two windows, rows is 2 and
    // memoryOnly is 1, so the count falls by 3 and not by 4.
    shared.Waiting_Files -= rows + memoryOnly;
    return rows + memoryOnly > 0;
}

namespace {

// The database and what SQLite keeps beside it: a write-ahead log left by a
// damaged journal must not be replayed into the new one.
constexpr std::string_view kSideFiles[] = {"", "-wal", "-shm"};

// The suffix goes after the new name: "j.db-wal" becomes "j.db.damaged-X-wal" for stamp X. SQLite
// therefore still finds the log beside the database if the moved copy is opened.
std::string MoveAside(const std::string& path, std::string_view stamp) {
    const std::string aside = path + ".damaged-" + std::string(stamp);
    for (std::string_view suffix : kSideFiles) {
        const std::string from = path + std::string(suffix);
        try {
            util::MoveIfAny(from, aside + std::string(suffix));
        } catch (const util::FileError& e) {
            throw JournalError("cannot move " + from + " aside: " + e.code().message());
        }
    }
    return aside;
}

// Opens a separate connection for each user of the journal. The recorder comes first, since its
// constructor creates or updates the schema that the others then find ready. Any failure throws,
// and the connections opened so far are closed with opened.
OpenedJournal OpenBoth(const std::string& path, JournalOptions options,
                       const std::function<void(const std::string&)>& onError) {
    OpenedJournal opened;
    opened.recorder = std::make_unique<UploadJournal>(path, options);
    // Its rows are entered before their files get a name: on the disk first.
    opened.recorder->commitDurably();
    // Done before the worker connections exist, so they cannot pick up an entry whose file never
    // got its name.
    opened.recorder->settleNaming();
    opened.worker = std::make_unique<UploadJournal>(path, options);
    opened.s3 = std::make_unique<UploadJournal>(path, options);
    opened.checkpointer = std::make_unique<JournalCheckpointer>(path, options, onError);
    return opened;
}

}  // namespace

// Reports journal trouble in the result's warning instead of throwing JournalError. The outcome is
// a working journal without a warning, a new one after the old was moved aside, or four null
// pointers when the second try fails too.
OpenedJournal OpenJournal(const std::string& path, std::string_view stamp, JournalOptions options,
                          std::function<void(const std::string&)> onCheckpointError) {
    try {
        return OpenBoth(path, options, onCheckpointError);
    } catch (const JournalError& first) {
        try {
            // The failed OpenBoth() has already destroyed its connections, so this call no longer
            // holds the files open when they are moved.
            const std::string aside = MoveAside(path, stamp);
            OpenedJournal opened = OpenBoth(path, options, onCheckpointError);
            opened.warning =
                std::string(first.what()) + "; moved aside to " + aside + ", a new journal begins";
            return opened;
        } catch (const JournalError& second) {
            // The second try fails the same way where the folder itself cannot be used.
            const std::string again = std::string(second.what()) == first.what()
                                          ? std::string()
                                          : std::string("; ") + second.what();
            return {nullptr, nullptr, nullptr, nullptr,
                    std::string(first.what()) + again + "; waiting files are kept in memory only"};
        }
    }
}

}  // namespace vardeno::upload
