#include "upload/UploadWorker.h"

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <vector>

#include "upload/FtpErrors.h"
#include "upload/JournalRows.h"
#include "upload/RemoteFolders.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

using Clock = std::chrono::steady_clock;

std::string DescribeWait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

}  // namespace

UploadWorker::UploadWorker(UploadShared& shared, UploadCallbacks callbacks, FtpOptions options,
                           UploadJournal* journal)
    : shared_(shared),
      callbacks_(std::move(callbacks)),
      client_(options, callbacks_.onStatus),
      journal_(journal),
      retryBase_(options.retryBase),
      retryCap_(options.retryCap),
      refusalSpan_(options.refusalSpan) {
    std::lock_guard lock(mutex_);
    startThread();
}

UploadWorker::~UploadWorker() {
    Terminate();
    bool busy;
    {
        std::lock_guard lock(mutex_);
        busy = phase_ != Phase::Ended && phase_ != Phase::Asleep;
    }
    // A run blocked on a silent server would otherwise wait out its reply deadline.
    if (busy) {
        client_.requestAbort();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The only way to change the phase; the caller holds mutex_. Debug builds
// check the move and trace it.
void UploadWorker::setPhase(Phase next) {
#ifndef NDEBUG
    static constexpr std::string_view kNames[] = {"Ended", "Running", "Stopping", "RunAgain",
                                                  "Asleep"};
    const Phase from = phase_;
    bool allowed = false;
    switch (next) {
        case Phase::Running:
            allowed = from == Phase::Ended || from == Phase::Asleep || from == Phase::RunAgain;
            break;
        case Phase::Stopping:
            allowed = from == Phase::Running;
            break;
        case Phase::RunAgain:
            allowed = from == Phase::Stopping;
            break;
        case Phase::Asleep:
            allowed = from == Phase::Running || from == Phase::Stopping;
            break;
        case Phase::Ended:
            allowed = from != Phase::Ended;
            break;
    }
    std::clog << "upload worker: " << kNames[static_cast<int>(from)] << " -> "
              << kNames[static_cast<int>(next)] << (allowed ? "" : " (not allowed)") << '\n';
    assert(allowed && "upload worker phase change not allowed");
#endif
    phase_ = next;
}

// The caller holds mutex_ and has joined any earlier thread.
void UploadWorker::startThread() {
    setPhase(Phase::Running);
    thread_ = std::thread(&UploadWorker::threadMain, this);
}

void UploadWorker::Start() {
    if (held_.load() > 0) {
        return;
    }
    const Settings now = copySettings();
    std::lock_guard lock(mutex_);
    if (waitingAfterFailure(now)) {
        return;
    }
    switch (phase_) {
        case Phase::Ended:
            // The last thread has ended (a failed run or terminate): it only has
            // to return, so the join is short.
            if (thread_.joinable()) {
                thread_.join();
            }
            terminate_ = false;
            startThread();
            break;
        case Phase::Asleep:
            setPhase(Phase::Running);
            wake_.notify_all();
            break;
        case Phase::Stopping:
            setPhase(Phase::RunAgain);
            break;
        case Phase::Running:
        case Phase::RunAgain:
            break;
    }
}

void UploadWorker::Stop() {
    std::lock_guard lock(mutex_);
    // Elsewhere there is no run to stop; the next start begins afresh.
    if (phase_ == Phase::Running) {
        setPhase(Phase::Stopping);
    }
}

void UploadWorker::Terminate() {
    std::lock_guard lock(mutex_);
    terminate_ = true;
    wake_.notify_all();
}

// The caller holds mutex_.
bool UploadWorker::waitingAfterFailure(const Settings& now) {
    if (backoff_.failures == 0) {
        return false;
    }
    if (now.host != backoff_.host || now.user != backoff_.user ||
        now.password != backoff_.password) {
        backoff_ = {};
        return false;
    }
    return Clock::now() < backoff_.until;
}

// Runs on the upload thread after a failed run: the next start waits, twice as
// long as the last time up to the cap. Returns the status line of the wait.
std::string UploadWorker::backOff(const std::string& state) {
    std::lock_guard lock(mutex_);
    std::chrono::milliseconds wait = retryBase_;
    for (int i = 0; i < backoff_.failures && wait < retryCap_; ++i) {
        wait *= 2;
    }
    wait = std::min(wait, retryCap_);
    ++backoff_.failures;
    backoff_.until = Clock::now() + wait;
    backoff_.host = runSettings_.host;
    backoff_.user = runSettings_.user;
    backoff_.password = runSettings_.password;
    return state + ", next try in " + DescribeWait(wait);
}

void UploadWorker::resetBackoff() {
    std::lock_guard lock(mutex_);
    backoff_ = {};
}

void UploadWorker::connectionTested(const std::string& failure) {
    resetBackoff();
    if (!failure.empty()) {
        status("Connection test failed: " + failure);
    }
}

void UploadWorker::HoldStarts() {
    ++held_;
}

void UploadWorker::ReleaseStarts() {
    int held = held_.load();
    while (held > 0 && !held_.compare_exchange_weak(held, held - 1)) {
    }
}

bool UploadWorker::Idle() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Asleep || phase_ == Phase::Ended;
}

bool UploadWorker::Running() const {
    std::lock_guard lock(mutex_);
    return phase_ == Phase::Running;
}

// Texts carry what the server and the file system said: escaped, they cannot
// drive a terminal or a label.
void UploadWorker::status(const std::string& text) const {
    if (callbacks_.onStatus) {
        callbacks_.onStatus(util::EscapeControls(text));
    }
}

// Runs on the upload thread. A receiver that fails while told of a failure has
// nowhere left to report to; the thread must still end normally.
void UploadWorker::reportFromThread(const std::string& text) const noexcept {
    try {
        status(text);
    } catch (...) {  // see above
    }
}

// Runs on the upload thread. Nothing escapes it: a failed run ends the thread
// and the next start makes a new one.
void UploadWorker::threadMain() {
    while (true) {
        bool failed = false;
        std::string failure;
        // What the status line says while the next start waits; none after an abort.
        std::string state;
        try {
            TRH_FtpRun();
        } catch (const FtpAborted& e) {
            failed = true;
            failure = std::string("Upload failed: ") + e.what();
        } catch (const FtpConnectionError& e) {
            failed = true;
            failure = std::string("Upload failed: ") + e.what();
            state = "Server unreachable";
        } catch (const FtpRefused& e) {
            failed = true;
            failure = std::string("Upload failed: ") + e.what();
            if (e.command() == "USER" || e.command() == "PASS") {
                state = "Log-in refused";
            } else if (e.command() == "greeting") {
                state = "Server refused the connection";
            } else {
                state = "Server refused " + e.command() + " (" + std::to_string(e.code()) + ")";
            }
        } catch (const std::exception& e) {
            failed = true;
            failure = std::string("Upload failed: ") + e.what();
            state = "Upload failed";
        } catch (...) {
            failed = true;
            failure = "Upload failed: unknown error";
            state = "Upload failed";
        }
        if (failed) {
            reportFromThread(failure);
        }
        shared_.Upload_Failing = failed;
        if (!state.empty() && !terminate_.load()) {
            reportFromThread(backOff(state));
        }
        TRH_FtpAfterRun();
        try {
            // An abort asked for while no operation ran still sends ABOR and QUIT.
            client_.settleAbort();
        } catch (const std::exception& e) {
            reportFromThread(std::string("Closing the connection failed: ") + e.what());
        }
        std::unique_lock lock(mutex_);
        if (failed || terminate_.load()) {
            setPhase(Phase::Ended);
            return;
        }
        if (phase_ == Phase::RunAgain) {
            setPhase(Phase::Running);
            continue;
        }
        setPhase(Phase::Asleep);
        wake_.wait(lock, [this] { return phase_ != Phase::Asleep || terminate_.load(); });
        if (terminate_.load()) {
            setPhase(Phase::Ended);
            return;
        }
    }
}

UploadWorker::Settings UploadWorker::copySettings() {
    std::lock_guard lock(shared_.Upload_Lock);
    return Settings{shared_.Use_FTP,  shared_.Use_Same_File_Name, shared_.FTP_Host,
                    shared_.FTP_User, shared_.FTP_Password,       shared_.FTP_TLS_Fingerprint};
}

// One entry is taken at a time, the first untaken one, so it is at the front. Its
// index stays valid while it is taken: the recorder only appends, or drops entries
// not taken, housekeeping removes only untaken entries, and only this thread
// removes taken ones.
std::optional<UploadWorker::Taken> UploadWorker::takeEntry() {
    refillWindow();
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        TFichier& entry = queue[i];
        if (entry.Sent) {
            continue;
        }
        entry.Sent = true;
        takenIndex_ = i;
        return Taken{entry.Local_Path, entry.Remote_Name, entry.Day_Folder};
    }
    return std::nullopt;
}

// Tops the window up from the journal once it is half empty. The journal is
// read without Upload_Lock, which the frame tick takes: the tick never waits
// on the database. While entries wait beyond the window the recorder appends
// none, so the rows read are still the next ones in line.
void UploadWorker::refillWindow() {
    if (journal_ == nullptr) {
        return;
    }
    std::int64_t after = 0;
    std::int64_t upTo = 0;
    std::size_t room = 0;
    std::string destination;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        const auto& queue = shared_.Upload_Queue;
        if (!shared_.Journal_Beyond || queue.size() > kWindow / 2) {
            return;
        }
        destination = shared_.Upload_Root;
        for (const TFichier& entry : queue) {
            after = std::max(after, entry.Journal_Id);
        }
        room = kWindow - queue.size();
        // Rows the recorder has not announced yet it appends itself.
        upTo = shared_.Last_Journal_Id;
    }
    std::vector<TFichier> rows = journal_->waitingAfter(after, upTo, room);
    std::erase_if(rows, [&](const TFichier& row) { return refuseRow(row, destination); });
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    // A same-name entry may have been dropped meanwhile; what it dropped the journal no longer
    // holds.
    std::int64_t last = 0;
    for (const TFichier& entry : queue) {
        last = std::max(last, entry.Journal_Id);
    }
    for (TFichier& row : rows) {
        if (row.Journal_Id > last && queue.size() < kWindow) {
            last = row.Journal_Id;
            queue.push_back(std::move(row));
        }
    }
    if (last >= shared_.Last_Journal_Id) {
        shared_.Journal_Beyond = false;
    }
}

// A row that names no recording of the destination is given up, never sent.
bool UploadWorker::refuseRow(const TFichier& row, std::string_view destination) {
    const std::string problem = RowProblem(row, destination);
    if (problem.empty()) {
        return false;
    }
    forgetInJournal(row.Journal_Id);
    status("Given up on " + row.Remote_Name + ": the upload journal's entry " +
           std::to_string(row.Journal_Id) + " is not a recording: " + problem);
    return true;
}

void UploadWorker::removeTaken() {
    std::int64_t id = 0;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        auto& queue = shared_.Upload_Queue;
        if (takenIndex_ < queue.size() && queue[takenIndex_].Sent) {
            id = queue[takenIndex_].Journal_Id;
            if (id == 0 && shared_.Journaled) {
                --shared_.Waiting_Files;
            }
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(takenIndex_));
        }
        takenIndex_ = kNoEntry;
    }
    forgetInJournal(id);
}

// Its row leaves the journal, unless a newer same-name picture already replaced it.
void UploadWorker::forgetInJournal(std::int64_t id) {
    if (journal_ == nullptr || id == 0) {
        return;
    }
    if (journal_->remove(id)) {
        std::lock_guard lock(shared_.Upload_Lock);
        --shared_.Waiting_Files;
    }
}

// Puts the taken entry back in its place for a later run. A permanent refusal
// of its own transfer counts, in the journal too; at kMaxRefusals over
// refusalSpan the entry is given up and removed, and the count is returned (0
// while it stays queued).
int UploadWorker::returnTaken(bool refused, std::string_view error) {
    std::int64_t id = 0;
    int refusals = 0;
    bool givenUp = false;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        auto& queue = shared_.Upload_Queue;
        const std::size_t index = takenIndex_;
        takenIndex_ = kNoEntry;
        if (index >= queue.size() || !queue[index].Sent) {
            return 0;
        }
        TFichier& entry = queue[index];
        if (refused) {
            // Refusals an earlier run counted came at no time this run knows: the
            // span starts with this run's first.
            if (entry.Refusals == 0 || entry.First_Refusal == Clock::time_point{}) {
                entry.First_Refusal = Clock::now();
            }
            ++entry.Refusals;
        }
        refusals = entry.Refusals;
        id = entry.Journal_Id;
        givenUp = refusals >= kMaxRefusals && Clock::now() - entry.First_Refusal >= refusalSpan_;
        if (givenUp) {
            if (id == 0 && shared_.Journaled) {
                --shared_.Waiting_Files;
            }
            queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
        } else {
            entry.Sent = false;
        }
    }
    if (givenUp) {
        forgetInJournal(id);
        return refusals;
    }
    if (refused && journal_ != nullptr && id != 0) {
        journal_->countAttempt(id, error);
    }
    return 0;
}

void UploadWorker::connectAndLogin(const Settings& settings) {
    client_.setAccount(settings.host, settings.user, settings.password);
    client_.setTrustedFingerprint(settings.tlsFingerprint);
    client_.connect();
    client_.login();
    rememberLoginFolder();
}

// The remote folders live in the login folder. A connection made elsewhere
// (the connection test) is left in its login folder too, so PWD tells it.
void UploadWorker::rememberLoginFolder() {
    const std::uint64_t id = client_.connectionId();
    if (id == loginFolderConnection_) {
        return;
    }
    loginFolder_ = client_.currentFolder();
    if (loginFolder_.empty()) {
        loginFolder_ = "/";
    }
    loginFolderConnection_ = id;
}

void UploadWorker::sendEntry(const Taken& entry, bool sameName, bool& storing) {
    // A recording is never empty; an empty one lost its bytes in a power cut
    // and would only replace the server's copy with nothing.
    std::error_code error;
    const auto size = std::filesystem::file_size(entry.localPath, error);
    if (error == std::errc::no_such_file_or_directory) {
        // Said before the server is asked anything: no folder is made for it.
        throw FtpLocalFileError("cannot open local file " + entry.localPath +
                                ": it is missing (removed before its upload)");
    }
    if (size == 0 && !error) {
        throw FtpLocalFileError("local file " + entry.localPath +
                                " is empty (its picture was lost, a power cut?)");
    }
    rememberLoginFolder();
    // PWD is sent in same-name mode too: it also proves the connection alive
    // before the transfer begins.
    const std::string current = client_.currentFolder();
    const std::string folder = RemoteFolderName(entry.dayFolder);
    if (!sameName && current != JoinRemotePath(loginFolder_, folder)) {
        // An absolute CWD instead of going up one level: from a login folder
        // other than "/" going up would leave the user's own folder.
        client_.changeFolder(loginFolder_);
        if (!folder.empty()) {
            if (!ListingHasFolder(client_.list(), folder)) {
                try {
                    client_.makeFolder(folder);
                } catch (const FtpRefused&) {
                    // A listing not in the Unix long format hides existing
                    // folders: MKD is then refused, and CWD still works.
                }
            }
            client_.changeFolder(folder);
        }
    }
    if (callbacks_.onFileName) {
        callbacks_.onFileName(util::EscapeControls(entry.remoteName));
    }
    storing = true;
    // STOR replaces a remote file of the same name, so same-name mode needs no delete.
    client_.store(entry.localPath, entry.remoteName);
}

void UploadWorker::TRH_FtpRun() {
    shared_.Upload_Busy = true;
    Settings settings = copySettings();
    runSettings_ = settings;
    bool anyEntry;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        anyEntry = !shared_.Upload_Queue.empty() || shared_.Journal_Beyond;
    }
    if (!anyEntry || !settings.useFtp) {
        Stop();
        return;
    }
    // No entry is taken before the log-in has succeeded: a refused log-in loses nothing.
    if (!client_.connected()) {
        connectAndLogin(settings);
    }

    bool reconnected = false;
    while (!stopWanted()) {
        // Unticking "Send files" or switching same-name mode takes effect at the next file.
        const Settings now = copySettings();
        settings.useFtp = now.useFtp;
        settings.sameName = now.sameName;
        if (!settings.useFtp) {
            break;
        }
        const std::optional<Taken> entry = takeEntry();
        if (!entry) {
            break;
        }
        bool storing = false;
        try {
            sendEntry(*entry, settings.sameName, storing);
            removeTaken();
            resetBackoff();
            if (callbacks_.onUploaded) {
                callbacks_.onUploaded(util::EscapeControls(entry->remoteName));
            }
        } catch (const FtpLocalFileError& e) {
            removeTaken();
            status("Given up on " + entry->remoteName + ": " + e.what());
        } catch (const FtpBadArgument& e) {
            removeTaken();
            status("Given up on " + entry->remoteName + ": " + e.what());
        } catch (const FtpRefused& e) {
            // A 4xx (quota or disk full for a while) is transient: the run waits
            // and tries again, the file keeps its chances.
            const bool refusedForGood = storing && e.command() == "STOR" && e.code() >= 500;
            const int refusals = returnTaken(refusedForGood, e.what());
            if (refusals > 0) {
                status("Given up on " + entry->remoteName + ": the server refused it " +
                       std::to_string(refusals) + " times (" + e.what() + ")");
                continue;
            }
            throw;
        } catch (const FtpConnectionError& e) {
            returnTaken(false);
            const bool aborted = dynamic_cast<const FtpAborted*>(&e) != nullptr;
            // A connection the server dropped while idle (a 421 waiting in the
            // buffer) is found out by the first command: connect once more.
            if (!storing && !reconnected && !aborted && !stopWanted()) {
                reconnected = true;
                connectAndLogin(settings);
                continue;
            }
            throw;
        } catch (...) {
            returnTaken(false);
            throw;
        }
    }
    Stop();
}

void UploadWorker::TRH_FtpAfterRun() {
    shared_.Upload_Busy = false;
}

void FormCloseFtp(UploadWorker& worker) {
    if (!worker.Running()) {
        return;
    }
    worker.Terminate();
    // Also cuts short a connect still under way, not only an open connection.
    worker.Client().requestAbort();
}

}  // namespace vardeno::upload
