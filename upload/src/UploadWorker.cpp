#include "upload/UploadWorker.h"

#include <algorithm>
#include <cassert>
#include <iostream>
#include <string_view>
#include <vector>

#include "upload/JournalRows.h"
#include "upload/TargetFailure.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

using Clock = std::chrono::steady_clock;

// Only a name that is not there: a file that cannot be looked at is the target's to read
// and say why.
bool IsMissingFile(const std::string& path) {
    try {
        return util::FactsOf(path, util::Links::Follow).kind == util::EntryKind::Missing;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string DescribeWait(std::chrono::milliseconds wait) {
    const auto ms = wait.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

// A recording is never empty; an empty one lost its bytes in a power cut and
// would only replace the target's copy with nothing. A file that cannot be looked
// at is left to the target, which says why it cannot read it.
bool IsEmptyFile(const std::string& path) {
    try {
        const util::EntryFacts facts = util::FactsOf(path, util::Links::Follow);
        return facts.kind == util::EntryKind::File && facts.size == 0;
    } catch (const util::FileError&) {
        return false;
    }
}

// What the status line says while the next start waits.
std::string StateOf(const TargetError& e) {
    if (const auto* failure = dynamic_cast<const TargetFailure*>(&e)) {
        return failure->state();
    }
    return "Upload failed";
}

}  // namespace

UploadWorker::UploadWorker(UploadShared& shared, UploadCallbacks callbacks, WorkerTarget target,
                           RetryOptions retry, UploadJournal* journal)
    : shared_(shared),
      callbacks_(std::move(callbacks)),
      target_(std::move(target)),
      journal_(journal),
      retryBase_(retry.retryBase),
      retryCap_(retry.retryCap),
      refusalSpan_(retry.refusalSpan) {
    AddWindow(shared_, target_.window);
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
        abortTarget();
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
    if (now.account != backoff_.account) {
        backoff_ = {};
        return false;
    }
    return Clock::now() < backoff_.until;
}

// Runs on the upload thread after a failed run: the next start waits, twice as
// long as the last time up to the cap. Returns the status line of the wait.
std::string UploadWorker::backOff(const std::string& state, bool longest) {
    std::lock_guard lock(mutex_);
    std::chrono::milliseconds wait = retryBase_;
    for (int i = 0; i < backoff_.failures && wait < retryCap_; ++i) {
        wait *= 2;
    }
    wait = longest ? retryCap_ : std::min(wait, retryCap_);
    ++backoff_.failures;
    backoff_.until = Clock::now() + wait;
    backoff_.account = runSettings_.account;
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
        // A failure said already, waiting for the settings to change.
        bool saidBefore = false;
        bool longest = false;
        try {
            TRH_FtpRun();
            saidConfiguration_.clear();
        } catch (const TargetError& e) {
            failed = true;
            failure = std::string("Upload failed: ") + e.what();
            if (e.kind() != FailureKind::Aborted) {
                state = StateOf(e);
            }
            if (target_.configurationWaitsLong) {
                longest = e.kind() == FailureKind::Configuration;
                saidBefore = longest && failure == saidConfiguration_;
                saidConfiguration_ = longest ? failure : std::string();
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
            ++shared_.Upload_Runs_Failed;
            if (!saidBefore) {
                reportFromThread(failure);
            }
        }
        setFailing(failed);
        if (!state.empty() && !terminate_.load()) {
            const std::string wait = backOff(state, longest);
            if (!saidBefore) {
                reportFromThread(wait);
            }
        }
        TRH_FtpAfterRun();
        closeAfterAbort();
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

// Runs on the upload thread. An abort asked for while no operation ran still
// ends the session (FTP: ABOR and QUIT).
void UploadWorker::closeAfterAbort() {
    if (aborted_.exchange(false)) {
        target_.target->close();
    }
}

void UploadWorker::abortTarget() noexcept {
    aborted_ = true;
    target_.target->requestAbort();
}

void UploadWorker::configureTarget() {
    std::lock_guard lock(shared_.Upload_Lock);
    target_.configure(shared_);
}

UploadWorker::Settings UploadWorker::copySettings() {
    std::lock_guard lock(shared_.Upload_Lock);
    return Settings{target_.enabled(shared_), shared_.Use_Same_File_Name, target_.account(shared_)};
}

// One entry is taken at a time, the first untaken one. Other sessions of the same
// target take from the same queue, so the taken entry is found again by its taker,
// never by a position that their removals would move.
std::optional<UploadWorker::Taken> UploadWorker::takeEntry() {
    refillWindow();
    std::lock_guard lock(shared_.Upload_Lock);
    auto& queue = WindowOf(shared_, target_.window).queue;
    for (TFichier& entry : queue) {
        if (entry.Sent) {
            continue;
        }
        entry.Sent = true;
        entry.Taken_By = this;
        return Taken{entry.Local_Path, entry.Remote_Name, entry.Day_Folder};
    }
    return std::nullopt;
}

// The caller holds Upload_Lock.
std::deque<TFichier>& UploadWorker::ownQueue() {
    return WindowOf(shared_, target_.window).queue;
}

// The caller holds Upload_Lock.
std::deque<TFichier>::iterator UploadWorker::takenEntry() {
    auto& queue = ownQueue();
    return std::find_if(queue.begin(), queue.end(),
                        [this](const TFichier& e) { return e.Sent && e.Taken_By == this; });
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
        const WindowRef window = WindowOf(shared_, target_.window);
        const auto& queue = window.queue;
        if (!window.beyond || queue.size() > kWindow / 2) {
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
    std::vector<TFichier> rows = journal_->waitingAfter(after, upTo, room, target_.window);
    std::erase_if(rows, [&](const TFichier& row) { return refuseRow(row, destination); });
    std::lock_guard lock(shared_.Upload_Lock);
    const WindowRef window = WindowOf(shared_, target_.window);
    auto& queue = window.queue;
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
        window.beyond = false;
    }
}

// A row that names no recording of the destination is given up, never sent.
bool UploadWorker::refuseRow(const TFichier& row, std::string_view destination) {
    const std::string problem = RowProblem(row, destination);
    if (problem.empty()) {
        return false;
    }
    if (journal_ != nullptr && journal_->remove(row.Journal_Id)) {
        std::lock_guard lock(shared_.Upload_Lock);
        --shared_.Waiting_Files;
    }
    status("Given up on " + row.Remote_Name + ": the upload journal's entry " +
           std::to_string(row.Journal_Id) + " is not a recording: " + problem);
    return true;
}

void UploadWorker::removeTaken() {
    std::int64_t id = 0;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        if (const auto taken = takenEntry(); taken != ownQueue().end()) {
            id = taken->Journal_Id;
            // A memory-only entry waits until no window holds it.
            if (id == 0 && shared_.Journaled && !HeldElsewhere(shared_, target_.window, *taken)) {
                --shared_.Waiting_Files;
            }
            ownQueue().erase(taken);
        }
    }
    forgetInJournal(id);
}

std::vector<std::string> UploadWorker::otherTargetsOn() {
    std::lock_guard lock(shared_.Upload_Lock);
    std::vector<std::string> on = TargetsOn(shared_);
    std::erase(on, target_.window);
    return on;
}

// This target is done with the entry: its row leaves the journal once every other
// target that is on is done with it too (unless a newer same-name picture already
// replaced it).
void UploadWorker::forgetInJournal(std::int64_t id, UploadJournal::Delivery how) {
    if (journal_ == nullptr || id == 0) {
        return;
    }
    if (journal_->delivered(id, target_.window, otherTargetsOn(), how)) {
        std::lock_guard lock(shared_.Upload_Lock);
        --shared_.Waiting_Files;
    }
}

// Entries only targets now off still wanted leave, once each time the targets that are
// on change: a target switched off holds nothing back.
void UploadWorker::settleJournal() {
    if (journal_ == nullptr) {
        return;
    }
    std::vector<std::string> on;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        on = TargetsOn(shared_);
    }
    if (settledFor_ == on) {
        return;
    }
    const int gone = journal_->settle(on);
    settledFor_ = std::move(on);
    std::lock_guard lock(shared_.Upload_Lock);
    shared_.Waiting_Files -= gone;
}

// While this target is off and another takes the files, its window lets go of the
// journal's entries: the others may send them and forget them meanwhile, and what still
// waits for this target comes back from the journal once it is on again.
void UploadWorker::dropWindowWhileOff() {
    std::lock_guard lock(shared_.Upload_Lock);
    if (!shared_.Journaled || TargetOn(shared_, target_.window) || TargetsOn(shared_).empty()) {
        return;
    }
    const WindowRef window = WindowOf(shared_, target_.window);
    const auto before = window.queue.size();
    std::erase_if(window.queue,
                  [](const TFichier& entry) { return entry.Journal_Id != 0 && !entry.Sent; });
    if (window.queue.size() != before) {
        window.beyond = true;
    }
}

void UploadWorker::setFailing(bool failing) {
    if (target_.extraSession) {
        return;  // the first session tells the target's health
    }
    if (target_.window == "ftp") {
        shared_.Upload_Failing = failing;
        return;
    }
    std::lock_guard lock(shared_.Upload_Lock);
    shared_.Other_Windows[target_.window].Failing = failing;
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
        const auto taken = takenEntry();
        if (taken == ownQueue().end()) {
            return 0;
        }
        TFichier& entry = *taken;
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
            if (id == 0 && shared_.Journaled && !HeldElsewhere(shared_, target_.window, entry)) {
                --shared_.Waiting_Files;
            }
            ownQueue().erase(taken);
        } else {
            entry.Sent = false;
            entry.Taken_By = nullptr;
        }
    }
    if (givenUp) {
        forgetInJournal(id, UploadJournal::Delivery::GivenUp);
        return refusals;
    }
    if (refused && journal_ != nullptr && id != 0) {
        journal_->countAttempt(id, error, target_.window);
    }
    return 0;
}

// The target takes the settings of this run first: a session it opens again
// later in the run uses them too.
void UploadWorker::openTarget() {
    configureTarget();
    target_.target->open();
}

void UploadWorker::sendEntry(const Taken& entry, bool sameName) {
    if (IsMissingFile(entry.localPath)) {
        // Said before the server is asked anything: no folder is made for it.
        throw TargetError(FailureKind::FileUnreadable,
                          "cannot open local file " + entry.localPath +
                              ": it is missing (removed before its upload)");
    }
    if (IsEmptyFile(entry.localPath)) {
        throw TargetError(
            FailureKind::FileUnreadable,
            "local file " + entry.localPath + " is empty (its picture was lost, a power cut?)");
    }
    if (callbacks_.onFileName) {
        callbacks_.onFileName(util::EscapeControls(entry.remoteName));
    }
    const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    target_.target->send(UploadItem{entry.localPath, entry.remoteName, entry.dayFolder, now},
                         sameName);
}

void UploadWorker::TRH_FtpRun() {
    if (target_.window == "ftp" && !target_.extraSession) {
        shared_.Upload_Busy = true;
    }
    Settings settings = copySettings();
    runSettings_ = settings;
    settleJournal();
    if (!settings.enabled) {
        dropWindowWhileOff();
    }
    bool anyEntry;
    {
        std::lock_guard lock(shared_.Upload_Lock);
        const WindowRef window = WindowOf(shared_, target_.window);
        anyEntry = !window.queue.empty() || window.beyond;
    }
    if (!anyEntry || !settings.enabled) {
        Stop();
        return;
    }
    // No entry is taken before the session is open: a refused log-in loses nothing.
    openTarget();

    while (!stopWanted()) {
        // Unticking "Send files" or switching same-name mode takes effect at the next file.
        const Settings now = copySettings();
        settings.enabled = now.enabled;
        settings.sameName = now.sameName;
        if (!settings.enabled) {
            break;
        }
        const std::optional<Taken> entry = takeEntry();
        if (!entry) {
            if (target_.extraSession) {
                target_.target->close();
            }
            break;
        }
        try {
            sendEntry(*entry, settings.sameName);
            removeTaken();
            ++shared_.Uploads_Done;
            resetBackoff();
            if (callbacks_.onUploaded) {
                callbacks_.onUploaded(util::EscapeControls(entry->remoteName));
            }
        } catch (const TargetError& e) {
            switch (e.kind()) {
                case FailureKind::FileUnreadable:
                    removeTaken();
                    ++shared_.Uploads_Given_Up;
                    status("Given up on " + entry->remoteName + ": " + e.what());
                    continue;
                case FailureKind::FileRefused:
                    if (const int refusals = returnTaken(true, e.what()); refusals > 0) {
                        ++shared_.Uploads_Given_Up;
                        status("Given up on " + entry->remoteName + ": the server refused it " +
                               std::to_string(refusals) + " times (" + e.what() + ")");
                        continue;
                    }
                    throw;
                case FailureKind::Transient:
                case FailureKind::Configuration:
                case FailureKind::Aborted:
                    break;
            }
            returnTaken(false);
            throw;
        } catch (...) {
            returnTaken(false);
            throw;
        }
    }
    Stop();
}

void UploadWorker::TRH_FtpAfterRun() {
    if (target_.window == "ftp" && !target_.extraSession) {
        shared_.Upload_Busy = false;
    }
}

void FormCloseFtp(UploadWorker& worker) {
    if (!worker.Running()) {
        return;
    }
    worker.Terminate();
    // Also cuts short a connect still under way, not only an open session.
    worker.abortTarget();
}

}  // namespace vardeno::upload
