#include "upload/UploadWorker.h"

#include "upload/FtpErrors.h"
#include "upload/RemoteFolders.h"

namespace vardeno::upload {

UploadWorker::UploadWorker(UploadShared& shared, UploadCallbacks callbacks, FtpOptions options)
    : shared_(shared),
      callbacks_(std::move(callbacks)),
      client_(std::move(options), callbacks_.onStatus) {
    std::lock_guard lock(mutex_);
    threadAlive_ = true;
    runInProgress_ = true;
    thread_ = std::thread(&UploadWorker::threadMain, this);
}

UploadWorker::~UploadWorker() {
    Terminate();
    bool busy;
    {
        std::lock_guard lock(mutex_);
        busy = runInProgress_;
    }
    // A run blocked on a silent server would otherwise wait out its reply deadline.
    if (busy) client_.requestAbort();
    if (thread_.joinable()) thread_.join();
}

void UploadWorker::Start() {
    if (held_.load() > 0) return;
    std::lock_guard lock(mutex_);
    if (!threadAlive_) {
        // The last thread has ended (a failed run or terminate): it only has to
        // return, so the join is short.
        if (thread_.joinable()) thread_.join();
        terminate_ = false;
        threadAlive_ = true;
        runInProgress_ = true;
        stopAsked_ = false;
        pendingRun_ = false;
        wakeRequested_ = false;
        thread_ = std::thread(&UploadWorker::threadMain, this);
        return;
    }
    if (runInProgress_) {
        if (stopAsked_) pendingRun_ = true;
        return;
    }
    runInProgress_ = true;
    stopAsked_ = false;
    wakeRequested_ = true;
    wake_.notify_all();
}

void UploadWorker::Stop() {
    std::lock_guard lock(mutex_);
    stopAsked_ = true;
}

void UploadWorker::Terminate() {
    std::lock_guard lock(mutex_);
    terminate_ = true;
    wake_.notify_all();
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
    return !runInProgress_ && !pendingRun_;
}

bool UploadWorker::Running() const {
    std::lock_guard lock(mutex_);
    return runInProgress_ && !stopAsked_;
}

void UploadWorker::status(const std::string& text) const {
    if (callbacks_.onStatus) callbacks_.onStatus(text);
}

// Runs on the upload thread. Nothing escapes it: a failed run ends the thread
// and the next start makes a new one.
void UploadWorker::threadMain() {
    while (true) {
        bool failed = false;
        try {
            TRH_FtpRun();
        } catch (const std::exception& e) {
            failed = true;
            try {
                status(std::string("Upload failed: ") + e.what());
            } catch (...) {
            }
        } catch (...) {
            failed = true;
        }
        shared_.Upload_Failing = failed;
        TRH_FtpAfterRun();
        try {
            // An abort asked for while no operation ran still sends ABOR and QUIT.
            client_.settleAbort();
        } catch (...) {
        }
        std::unique_lock lock(mutex_);
        runInProgress_ = false;
        if (failed || terminate_.load()) {
            pendingRun_ = false;
            threadAlive_ = false;
            return;
        }
        if (pendingRun_) {
            pendingRun_ = false;
            runInProgress_ = true;
            stopAsked_ = false;
            continue;
        }
        wake_.wait(lock, [this] { return wakeRequested_ || terminate_.load(); });
        if (terminate_.load()) {
            runInProgress_ = false;
            wakeRequested_ = false;
            threadAlive_ = false;
            return;
        }
        wakeRequested_ = false;
    }
}

UploadWorker::Settings UploadWorker::copySettings() {
    std::lock_guard lock(shared_.Upload_Lock);
    return Settings{shared_.Use_FTP, shared_.Use_Same_File_Name, shared_.FTP_Host, shared_.FTP_User,
                    shared_.FTP_Password};
}

// One entry is taken at a time. Its index stays valid while it is taken: the
// recorder only appends at the back and only this thread removes entries.
std::optional<UploadWorker::Taken> UploadWorker::takeEntry() {
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        TFichier& entry = queue[i];
        if (entry.Sent) continue;
        entry.Sent = true;
        takenIndex_ = i;
        return Taken{entry.Local_Path, entry.Remote_Name, entry.Day_Folder};
    }
    return std::nullopt;
}

void UploadWorker::removeTaken() {
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    if (takenIndex_ < queue.size() && queue[takenIndex_].Sent)
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(takenIndex_));
    takenIndex_ = kNoEntry;
}

// Puts the taken entry back in its place for a later run. A refusal of its
// own transfer counts; at kMaxRefusals the entry is given up and removed.
int UploadWorker::returnTaken(bool refused) {
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = shared_.Upload_Queue;
    const std::size_t index = takenIndex_;
    takenIndex_ = kNoEntry;
    if (index >= queue.size() || !queue[index].Sent) return 0;
    TFichier& entry = queue[index];
    if (refused) ++entry.Refusals;
    const int refusals = entry.Refusals;
    if (refusals >= kMaxRefusals)
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(index));
    else
        entry.Sent = false;
    return refusals;
}

void UploadWorker::connectAndLogin(const Settings& settings) {
    client_.setAccount(settings.host, settings.user, settings.password);
    client_.connect();
    client_.login();
    rememberLoginFolder();
}

// The remote folders live in the login folder. A connection made elsewhere
// (the connection test) is left in its login folder too, so PWD tells it.
void UploadWorker::rememberLoginFolder() {
    const std::uint64_t id = client_.connectionId();
    if (id == loginFolderConnection_) return;
    loginFolder_ = client_.currentFolder();
    if (loginFolder_.empty()) loginFolder_ = "/";
    loginFolderConnection_ = id;
}

void UploadWorker::sendEntry(const Taken& entry, bool sameName, bool& storing) {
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
    if (callbacks_.onFileName) callbacks_.onFileName(entry.remoteName);
    storing = true;
    // STOR replaces a remote file of the same name, so same-name mode needs no delete.
    client_.store(entry.localPath, entry.remoteName);
}

void UploadWorker::TRH_FtpRun() {
    shared_.Upload_Busy = true;
    Settings settings = copySettings();
    bool anyEntry;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        anyEntry = !shared_.Upload_Queue.empty();
    }
    if (!anyEntry || !settings.useFtp) {
        Stop();
        return;
    }
    // No entry is taken before the log-in has succeeded: a refused log-in loses nothing.
    if (!client_.connected()) connectAndLogin(settings);

    bool reconnected = false;
    while (!stopWanted()) {
        // Unticking "Send files" or switching same-name mode takes effect at the next file.
        const Settings now = copySettings();
        settings.useFtp = now.useFtp;
        settings.sameName = now.sameName;
        if (!settings.useFtp) break;
        const std::optional<Taken> entry = takeEntry();
        if (!entry) break;
        bool storing = false;
        try {
            sendEntry(*entry, settings.sameName, storing);
            removeTaken();
        } catch (const FtpLocalFileError& e) {
            removeTaken();
            status("Given up on " + entry->remoteName + ": " + e.what());
        } catch (const FtpBadArgument& e) {
            removeTaken();
            status("Given up on " + entry->remoteName + ": " + e.what());
        } catch (const FtpRefused& e) {
            const bool ownTransfer = storing && e.command() == "STOR";
            const int refusals = returnTaken(ownTransfer);
            if (ownTransfer && refusals >= kMaxRefusals) {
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
