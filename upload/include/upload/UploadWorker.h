#pragma once
// The upload worker: one thread that uploads the recorded files of
// Upload_Queue to the FTP server, run by run. The frame tick starts it; the
// connection test holds it off; the close sequence terminates it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "upload/FtpClient.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"

namespace vardeno::upload {

struct UploadCallbacks {
    // Text for the FTP status line (LBL_FTP_Status). Called on the thread that
    // runs the FTP operation: the upload thread during runs, the UI thread
    // during the connection test and the close step. The window sets the label
    // at once on the UI thread and posts a queued call from any other.
    std::function<void(const std::string&)> onStatus;
    // Text for LBL_FTP_File: the remote name of the file being uploaded. Called
    // on the upload thread; the window posts it to the UI thread.
    std::function<void(const std::string&)> onFileName;
    // The remote name of a file the server confirmed it holds whole. Upload thread.
    std::function<void(const std::string&)> onUploaded = nullptr;
};

class UploadWorker final : public UploadStarter {
  public:
    // A server refusing an entry's own STOR for good (5xx) this many times, over
    // at least FtpOptions::refusalSpan, gives the entry up.
    static constexpr int kMaxRefusals = 3;

    // Creates the thread at once; its first run finds nothing to do and sleeps.
    // With a journal (the upload thread's own connection, not owned) sent and
    // given-up entries leave it and the window is refilled from it.
    UploadWorker(UploadShared& shared, UploadCallbacks callbacks, FtpOptions options = {},
                 UploadJournal* journal = nullptr);
    // Terminates, aborts a run in progress and joins: bounded by the client's
    // abort wait (2 s by default), even with a silent server.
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

    // The FTP client. The connection test uses it only after holding starts
    // and seeing Idle(); any thread may call requestAbort() and connected().
    FtpClient& Client() { return client_; }

    // One run: uploads the backlog, oldest first, until it is empty, a stop is
    // asked or a step fails (then it throws). Runs on the upload thread.
    void TRH_FtpRun();
    // After every run, failed or not: Upload_Busy := false. Runs on the upload thread.
    void TRH_FtpAfterRun();

  private:
    struct Settings {
        bool useFtp = false;
        bool sameName = false;
        std::string host, user, password, tlsFingerprint;
    };
    struct Taken {
        std::string localPath, remoteName, dayFolder;
    };

    // After a failed run no start is accepted before `until`, unless the FTP
    // fields differ from the ones that failed.
    struct Backoff {
        int failures = 0;  // runs failed in a row
        std::chrono::steady_clock::time_point until{};
        std::string host, user, password;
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
    void refillWindow();
    bool refuseRow(const TFichier& row, std::string_view destination);
    void removeTaken();
    int returnTaken(bool refused, std::string_view error = {});
    void forgetInJournal(std::int64_t id);
    bool waitingAfterFailure(const Settings& now);
    std::string backOff(const std::string& state);
    void resetBackoff();
    void connectAndLogin(const Settings& settings);
    void rememberLoginFolder();
    void sendEntry(const Taken& entry, bool sameName, bool& storing);
    bool stopWanted() const { return terminate_.load() || held_.load() > 0; }
    void status(const std::string& text) const;
    void reportFromThread(const std::string& text) const noexcept;

    UploadShared& shared_;
    UploadCallbacks callbacks_;
    FtpClient client_;
    UploadJournal* journal_;  // used by the upload thread only

    // Upload thread only: the folder PWD reported after log-in, and for which
    // connection.
    std::string loginFolder_ = "/";
    std::uint64_t loginFolderConnection_ = 0;
    // Upload thread only: the FTP fields of the current run.
    Settings runSettings_;
    // Upload thread only: where the entry taken by this run stands in the queue.
    static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
    std::size_t takenIndex_ = kNoEntry;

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
};

// The FTP step of the close sequence, after the settings were saved: a run in
// progress is told to end and its connection aborted (ABOR, QUIT, close) on
// the upload thread. Returns at once; nothing is sent when no run is in progress.
void FormCloseFtp(UploadWorker& worker);

}  // namespace vardeno::upload
