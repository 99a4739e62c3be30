#pragma once
// The upload journal: every recorded file waiting for its upload, kept in an
// SQLite database (WAL mode) so a backlog survives restarts and crashes. Rows
// leave it when their file is sent or given up, so its size follows the
// backlog. Each thread opens a connection of its own.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "upload/UploadQueue.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vardeno::upload {

// A journal step failed: what was done, on which file, and SQLite's reason.
class JournalError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct JournalOptions {
    // How long a statement waits for the other connection's write to end.
    int busyTimeoutMs = 2000;
    // How often the checkpointer copies the write-ahead log into the database.
    std::chrono::milliseconds checkpointEvery{5000};
};

// The journal's name of the FTP target, whose window is Upload_Queue.
inline constexpr std::string_view kFtpTarget = "ftp";

class UploadJournal {
  public:
    static constexpr int kSchemaVersion = 3;

    // Opens the journal at `path`, creating it and its schema when missing.
    // Throws JournalError when the file cannot be opened or is not a journal
    // this version can read (damaged, another kind of file, a newer schema).
    explicit UploadJournal(const std::string& path, JournalOptions options = {});
    ~UploadJournal();
    UploadJournal(const UploadJournal&) = delete;
    UploadJournal& operator=(const UploadJournal&) = delete;

    struct Added {
        std::int64_t id = 0;
        int replaced = 0;  // waiting rows of the same file that this one replaced
    };
    // Enters a recorded file that has its name already as waiting: entered and
    // confirmed as the files being named are. With `collapse` (same-name mode) the
    // file's earlier waiting rows go in the same transaction: it holds only its
    // latest picture.
    Added add(const TFichier& file, std::int64_t recordedAtMs, bool collapse);
    // A recorded file about to get its name.
    struct Naming {
        TFichier file;
        std::int64_t recordedAtMs = 0;
        bool collapse = false;  // as for add()
    };
    // Enters files as waiting and as being named, in one transaction, before any
    // of them is renamed: a crash after a rename leaves no file the journal does
    // not know, and settleNaming() drops the rows of files never named.
    std::vector<Added> enterNaming(std::span<const Naming> files);
    // Files that have their names already and were kept in memory only while the journal
    // could not take them: entered as waiting, in order, in one transaction. Their ids.
    std::vector<std::int64_t> enterNamed(std::span<const TFichier> files,
                                         std::int64_t recordedAtMs);
    // The file's name was taken: the row follows the next one.
    void renameRow(std::int64_t id, const TFichier& file);
    // The files of `placed` have their names on the disk; those of `failed` got none
    // and leave the journal. One transaction.
    void named(std::span<const std::int64_t> placed, std::span<const std::int64_t> failed);
    // At start, for the files a crash or power cut caught being named: a row whose
    // file has its name waits, one whose file does not goes. Returns how many went.
    int settleNaming();
    // Every commit of this connection reaches the disk before it returns.
    void commitDurably();

    // The oldest rows waiting for `target` after `afterId` up to `upToId`, at most
    // `limit`; Refusals holds that target's attempts counted so far.
    std::vector<TFichier> waitingAfter(std::int64_t afterId, std::int64_t upToId, std::size_t limit,
                                       std::string_view target = kFtpTarget);
    // The row leaves the journal (sent or given up). False when it was no longer there.
    // A row that cannot leave yet (the disk is full) is remembered, kept out of
    // waitingAfter() and removed at the next chance: its file is never sent twice.
    bool remove(std::int64_t id);
    // Removes the rows remembered by remove(); how many are still left.
    std::size_t retryRemovals();
    // A refused transfer: one more attempt of `target`, and the server's reason.
    void countAttempt(std::int64_t id, std::string_view error,
                      std::string_view target = kFtpTarget);

    enum class Delivery { Sent, GivenUp };
    // `target` is done with the entry; it leaves once each of `others` (the other
    // targets that are on) is done with it too, at once when there are none. True when
    // it left. Kept as remove() keeps a row that cannot leave yet: the target is never
    // sent the file twice.
    bool delivered(std::int64_t id, std::string_view target, std::span<const std::string> others,
                   Delivery how = Delivery::Sent);
    // `target` had the entry before the journal took it (kept in memory meanwhile).
    void markDone(std::int64_t id, std::string_view target);
    // The waiting entries every target of `on` is done with leave (a target switched off
    // holds none back); none when no target is on. How many left.
    int settle(std::span<const std::string> on);

    std::int64_t waitingCount();
    // The highest id ever entered (ids are never reused).
    std::int64_t lastId();

    // For the disk retention: whether a file still waits, and giving up on
    // one (a deleted recording). False when it was not waiting.
    bool isWaiting(std::string_view localPath);
    // The local paths of every waiting row.
    std::vector<std::string> waitingPaths();
    int giveUp(std::string_view localPath, std::string_view reason);  // the rows given up

    // Copies what the write-ahead log holds into the database, without
    // waiting for the other connections. No connection does it on its own.
    void checkpoint();

    const std::string& path() const { return path_; }

  private:
    struct DbClose {
        void operator()(sqlite3* db) const;
    };
    struct StatementFinalize {
        void operator()(sqlite3_stmt* statement) const;
    };
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalize>;

    void execute(const char* sql, std::string_view step);
    // Runs `body` in a write transaction, rolled back when it throws JournalError.
    void transaction(const std::string& step, const std::function<void()>& body);
    Added insertRow(const TFichier& file, std::int64_t recordedAtMs, bool collapse);
    Statement prepare(const char* sql);
    [[noreturn]] void fail(std::string_view step) const;
    void checkSchema();
    void useWal();

    std::string path_;
    std::unique_ptr<sqlite3, DbClose> db_;
    // A row of a sent file still to remove (no target), or a target's delivery still to mark.
    struct Pending {
        std::int64_t id = 0;
        std::string target;
        std::vector<std::string> others;
        Delivery how = Delivery::Sent;
    };
    bool removeNow(std::int64_t id, bool& gone);
    bool markNow(const Pending& p, bool& gone);
    void mark(std::int64_t id, std::string_view target, Delivery how, std::string_view error);
    std::vector<Pending> unremoved_;
    Statement insert_, collapse_, select_, delete_, attempt_, count_, last_, waiting_, giveUp_,
        paths_, begin_, commit_, rollback_, naming_, rename_, named_, mark_, done_;
};

// Checkpoints the journal every few seconds on a thread of its own, so the
// disk flushes of a checkpoint never fall to the frame tick or an upload run.
class JournalCheckpointer {
  public:
    // `onError` is told of a failed checkpoint, on the checkpointer's thread;
    // the next one tries again.
    JournalCheckpointer(const std::string& path, JournalOptions options,
                        std::function<void(const std::string&)> onError = {});
    // Checkpoints once more and joins.
    ~JournalCheckpointer();
    JournalCheckpointer(const JournalCheckpointer&) = delete;
    JournalCheckpointer& operator=(const JournalCheckpointer&) = delete;

  private:
    void run() noexcept;
    void checkpointOnce() noexcept;

    UploadJournal journal_;  // used by its thread only
    std::chrono::milliseconds every_;
    std::function<void(const std::string&)> onError_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;  // under mutex_
    std::thread thread_;
};

// What opening the journal gave: the recorder's connection (read by the UI thread
// at creation, then used by the thread that names the files), one for each upload
// thread, the checkpointer, and a warning for the status line
// when the journal had to be moved aside or could not be opened at all (then
// all are null and the queue lives in memory only).
struct OpenedJournal {
    std::unique_ptr<UploadJournal> recorder;
    std::unique_ptr<UploadJournal> worker;
    std::unique_ptr<UploadJournal> s3;  // the object store's upload thread
    std::unique_ptr<JournalCheckpointer> checkpointer;
    std::string warning;
};

// Opens both connections of the journal at `path` and starts its checkpointer. A damaged or
// unreadable journal is moved aside to `path` + ".damaged-" + `stamp` and a new one begun. Never
// throws: recording must not fail because of its journal.
OpenedJournal OpenJournal(const std::string& path, std::string_view stamp,
                          JournalOptions options = {},
                          std::function<void(const std::string&)> onCheckpointError = {});

// The disk retention's questions, on the UI thread, over the window and the
// journal (null: the queue lives in memory only) together: whether a recorded
// file still waits for its upload, and giving up on one before it is deleted.
// An upload already under way is left to finish. False when it was not waiting.
bool IsWaitingFile(UploadShared& shared, UploadJournal* journal, std::string_view localPath);
bool GiveUpFile(UploadShared& shared, UploadJournal* journal, std::string_view localPath,
                std::string_view reason);

// The journal's file name beside datas.ini.
inline constexpr std::string_view kJournalFileName = "uploads.db";

}  // namespace vardeno::upload
