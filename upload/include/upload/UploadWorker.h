#pragma once
// The upload worker: one thread that uploads the recorded files of its target's
// window (Upload_Queue for FTP) to the target, run by run. Each target has a worker of
// its own, so targets fail, wait and retry independently. The frame tick starts it; the
// connection test holds it off; the close sequence terminates it. It knows its
// target only through UploadTarget.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "upload/UploadTarget.h"

namespace vardeno::upload {

struct UploadCallbacks {
    // Text for the target's status line (LBL_FTP_Status for FTP). Called on the
    // thread that runs the target's operation: the upload thread during runs, the
    // UI thread during the connection test and the close step. The window sets the
    // label at once on the UI thread and posts a queued call from any other.
    std::function<void(const std::string&)> onStatus;
    // Text for LBL_FTP_File: the remote name of the file being uploaded. Called
    // on the upload thread; the window posts it to the UI thread.
    std::function<void(const std::string&)> onFileName;
    // The remote name of a file the server confirmed it holds whole. Upload thread.
    std::function<void(const std::string&)> onUploaded = nullptr;
};

// The worker's waits, the same for every target.
struct RetryOptions {
    // The wait after a failed run: `retryBase` after the first, doubling with each
    // failure in a row up to `retryCap`.
    std::chrono::milliseconds retryBase{2'000};
    std::chrono::milliseconds retryCap{60'000};
    // A file is given up only when the target has refused it for good
    // UploadWorker::kMaxRefusals times over at least this long.
    std::chrono::milliseconds refusalSpan{60'000};
};

// One worker's target and how it finds its own part of the shared settings. The
// three functions run under Upload_Lock.
struct WorkerTarget {
    std::unique_ptr<UploadTarget> target;
    // Whether files go to this target now.
    std::function<bool(const UploadShared&)> enabled;
    // What decides whether a session can open (server and account): a change ends
    // the wait after failed runs.
    std::function<std::string(const UploadShared&)> account;
    // On the thread about to use the target: it takes its settings for its next session.
    std::function<void(const UploadShared&)> configure;
    // The target's window and its name in the journal: "ftp" is Upload_Queue.
    std::string window = "ftp";
    // A configuration failure (keys, bucket, certificate) waits the longest wait at once
    // and is said once until something else happens: it stays until the settings change.
    bool configurationWaitsLong = false;
    // A further session of a target, opened for a backlog: it closes once it finds
    // nothing left to take, and the target's health (Upload_Busy, Upload_Failing) is
    // the first session's to tell.
    bool extraSession = false;
};

class UploadWorker final : public UploadStarter {
  public:
    // A target refusing an entry for good this many times, over at least
    // RetryOptions::refusalSpan, gives the entry up.
    static constexpr int kMaxRefusals = 3;

    // Creates the thread at once; its first run finds nothing to do and sleeps.
    // With a journal (the upload thread's own connection, not owned) sent and
    // given-up entries leave it and the window is refilled from it.
    UploadWorker(UploadShared& shared, UploadCallbacks callbacks, WorkerTarget target,
                 RetryOptions retry = {}, UploadJournal* journal = nullptr);
    // Terminates, aborts a run in progress and joins: bounded by the target's
    // abort wait (2 s by default for FTP), even with a silent server.
    ~UploadWorker() override;
    UploadWorker(const UploadWorker&) = delete;
    UploadWorker& operator=(const UploadWorker&) = delete;

    // UI thread. Ignored while starts are held. Otherwise makes a new thread
    // when none exists or the last one ended, wakes a sleeping one for a run,
    // and during a run that has already asked to stop, asks for one more run.
    void Start() override;
    // The run's last step: the thread sleeps once the after-run step is done.
    void Stop();
    // The thread ends after the current run.
    void Terminate();
    // UI thread, after the connection test: the wait after failed runs starts
    // afresh, and a failure (non-empty) shows on the FTP status line.
    void connectionTested(const std::string& failure);
    // Between the two, every start is ignored; a run under way ends after its
    // current file. Holds nest: starts come back after as many releases.
    void HoldStarts();
    void ReleaseStarts();
    // No run in progress and none about to begin after an accepted start.
    bool Idle() const;
    // A run is in progress and has not yet asked to stop.
    bool Running() const;

    // The target. The connection test uses it only after holding starts and
    // seeing Idle(); any thread may call connected().
    UploadTarget& target() { return *target_.target; }
    const UploadTarget& target() const { return *target_.target; }
    // The target takes the settings as they stand (see WorkerTarget::configure).
    void configureTarget();
    // Any thread: the target's operation under way fails at once; an abort asked
    // for while none runs is carried out after the run (FTP: ABOR and QUIT).
    void abortTarget() noexcept;

    // One run: uploads the backlog, oldest first, until it is empty, a stop is
    // asked or a step fails (then it throws). Runs on the upload thread.
    void TRH_FtpRun();
    // After every run, failed or not: Upload_Busy := false. Runs on the upload thread.
    void TRH_FtpAfterRun();

  private:
    struct Settings {
        bool enabled = false;
        bool sameName = false;
        std::string account;
    };
    struct Taken {
        std::string localPath, remoteName, dayFolder;
    };

    // After a failed run no start is accepted before `until`, unless the target's
    // account differs from the one that failed.
    struct Backoff {
        int failures = 0;  // runs failed in a row
        std::chrono::steady_clock::time_point until{};
        std::string account;
    };

    // What the thread is doing. Every change goes through setPhase().
    enum class Phase {
        Ended,     // no thread, or the last one has ended (a failed run or terminate)
        Running,   // a run is under way or about to begin
        Stopping,  // the run has asked to stop and finishes its after-run step
        RunAgain,  // as Stopping, and a start came meanwhile: one more run follows at once
        Asleep,    // the thread waits for a start
    };

    void setPhase(Phase next);
    void startThread();
    void threadMain();
    Settings copySettings();
    std::optional<Taken> takeEntry();
    // This worker's window (the caller holds Upload_Lock) and the entry it took there.
    std::deque<TFichier>& ownQueue();
    std::deque<TFichier>::iterator takenEntry();
    void refillWindow();
    bool refuseRow(const TFichier& row, std::string_view destination);
    void removeTaken();
    int returnTaken(bool refused, std::string_view error = {});
    void forgetInJournal(std::int64_t id,
                         UploadJournal::Delivery how = UploadJournal::Delivery::Sent);
    std::vector<std::string> otherTargetsOn();
    void settleJournal();
    void dropWindowWhileOff();
    void setFailing(bool failing);
    bool waitingAfterFailure(const Settings& now);
    std::string backOff(const std::string& state, bool longest = false);
    void resetBackoff();
    void openTarget();
    void sendEntry(const Taken& entry, bool sameName);
    void closeAfterAbort();
    bool stopWanted() const { return terminate_.load() || held_.load() > 0; }
    void status(const std::string& text) const;
    void reportFromThread(const std::string& text) const noexcept;

    UploadShared& shared_;
    UploadCallbacks callbacks_;
    WorkerTarget target_;
    UploadJournal* journal_;  // used by the upload thread only

    // Upload thread only: the settings of the current run.
    Settings runSettings_;
    // Upload thread only: the targets that were on when the journal was last settled, and
    // the configuration failure last said.
    std::optional<std::vector<std::string>> settledFor_;
    std::string saidConfiguration_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    Phase phase_ = Phase::Ended;  // under mutex_
    Backoff backoff_;             // under mutex_
    const std::chrono::milliseconds retryBase_, retryCap_, refusalSpan_;
    // Requests, read by the upload thread between files without the mutex: the
    // thread is to end after the current run; how many holds are open.
    std::atomic<bool> terminate_{false};
    std::atomic<int> held_{0};
    // An abort was asked for; the target is closed after the run.
    std::atomic<bool> aborted_{false};
};

// The upload step of the close sequence for one worker, after the settings were
// saved: a run in progress is told to end and its target aborted (FTP: ABOR, QUIT,
// close) on the upload thread. Returns at once; nothing is sent when no run is in
// progress.
void FormCloseFtp(UploadWorker& worker);

}  // namespace vardeno::upload
