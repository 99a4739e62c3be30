#pragma once
// Gives written recordings their names on a thread of its own, a few times a
// second in batches: each file is flushed to the disk before its rename and its
// folder after it, so a power cut leaves no file under its name empty or torn,
// and the frame tick never waits on a disk flush. What a power cut can take is
// the files of the last batch or two, never a part of one.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "record/FrameRecorder.h"

namespace vardeno::record {

// What became of a file handed over.
struct NamedFile {
    SavedFile saved;  // as it is named now
    bool sameName = false;
    std::int64_t recordedAtMs = 0;  // when it was handed over, milliseconds since 1970
    std::int64_t logId = 0;         // its row in the log; 0 when it has none
    int replaced = 0;               // the log's earlier rows of the same file it replaced
    std::string error;              // why it has no name (nothing was recorded); empty when named
    std::error_code code;           // the system's reason for `error`
    std::string logError;           // why the log could not keep it; empty when it could
    std::uint64_t sequence = 0;     // its place in the order files were handed over, from 1
};

// Where named files go on record (the upload journal), told on the committer's
// thread. A step may throw std::runtime_error: the files are named all the same,
// without their rows.
class NameLog {
  public:
    virtual ~NameLog() = default;
    // Before any of `files` is renamed: enters those without an error and sets their
    // logId and replaced. On the disk when it returns, so no file gets a name the log
    // could lose.
    virtual void entering(std::vector<NamedFile>& files) = 0;
    // The name was taken: the row follows the next name before it is tried.
    virtual void renaming(const NamedFile& file) = 0;
    // Named and flushed, or (error set) never named and nothing to keep.
    virtual void named(const std::vector<NamedFile>& files) = 0;
    // Now and then while no file comes: a log that could not keep files tries again.
    virtual void catchUp() {}
};

struct CommitOptions {
    // How long the first file of a batch waits for more before the batch is named:
    // the log and the folders are flushed once for all of them.
    std::chrono::milliseconds gather{200};
    // Names each file in the call that hands it over, on the caller's thread: for
    // tests and benchmarks that look at the files right after the tick.
    bool onCallersThread = false;
    // How often the log is asked to catch up while no file comes.
    std::chrono::milliseconds catchUpEvery{1000};
};

class FileCommitter {
  public:
    // `log` may be null (no journal); it outlives the committer.
    explicit FileCommitter(NameLog* log, CommitOptions options = {});
    // Names what was handed over, then joins.
    ~FileCommitter();
    FileCommitter(const FileCommitter&) = delete;
    FileCommitter& operator=(const FileCommitter&) = delete;

    // Takes a written file; waits on no disk. Returns its sequence number (see NamedFile).
    std::uint64_t hand(WrittenFile file, std::int64_t recordedAtMs);
    // The files named (or failed) since the last call, in the order handed over.
    // Of several same-file-name pictures in one batch only the last is named.
    std::vector<NamedFile> takeNamed();
    // Waits until every file handed over is named.
    void finish();
    // Every file handed over up to this sequence number has been named (or failed) and
    // waits for takeNamed, or was a moot same-name picture and will never be named.
    std::uint64_t done();

    // A file handed over, waiting for its batch.
    struct Handed {
        WrittenFile file;
        std::int64_t recordedAtMs = 0;
        std::uint64_t sequence = 0;
    };

  private:
    void run() noexcept;
    void catchUp() noexcept;
    std::vector<NamedFile> commit(std::vector<Handed> batch) noexcept;
    // The steps of a batch; each leaves what failed in the files' error or logError.
    void enter(std::vector<NamedFile>& files);
    void giveName(WrittenFile& written, NamedFile& file, std::vector<NamedFile>& unfollowed);
    void confirm(std::vector<NamedFile>& files, std::vector<NamedFile> unfollowed);
    void flushFolders(const std::vector<NamedFile>& files);

    NameLog* log_;
    CommitOptions options_;
    std::vector<std::string> knownFolders_;  // folders whose own entries were flushed; thread only

    std::mutex mutex_;
    std::condition_variable wake_;      // a file handed over, a hurry, the stop
    std::condition_variable finished_;  // a batch named
    std::vector<Handed> handed_;
    std::chrono::steady_clock::time_point firstHanded_;
    std::vector<NamedFile> named_;
    std::uint64_t handedCount_ = 0;
    std::uint64_t doneCount_ = 0;
    bool hurry_ = false;
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is built
};

}  // namespace vardeno::record
