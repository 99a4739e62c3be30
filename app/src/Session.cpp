/*
 * Ties recorder, uploads, housekeeping and health together behind the window's events.
 * FormActivate sets the limits and starts housekeeping; after that each timer tick runs the
 * recorder, renews the limits, passes on housekeeping's texts and recomputes the health, which
 * ends by telling the observers. Texts from housekeeping and from the object store are kept under
 * a lock each until the tick or the health line reads them. Closing goes in a fixed order:
 * recorder files, motion events, settings, uploads, and housekeeping last, so that a failed upload
 * close leaves the session running.
 */
#include "app/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <utility>
#include <vector>

#include "upload/FtpTarget.h"

#include "util/Text.h"

namespace vardeno::app {
namespace {

// The upload side of a real run: the sessions of each target, each with its own
// thread, status and wait after failures, so that one target down never holds
// another back. The FTP target's first session is the one the connection test checks.
class WorkerUpload final : public UploadSide {
  public:
    // Moves uploadTexts and ftp out of parts, so whatever else needs them must copy them first.
    // The journals are passed as plain pointers: the OpenedJournal keeps ownership and has to
    // outlive this object.
    WorkerUpload(upload::UploadShared& shared, SessionParts& parts, upload::UploadCallbacks s3Texts,
                 const std::string& App_Dir, const upload::OpenedJournal& journal)
        : shared_(shared),
          App_Dir_(App_Dir),
          ftp_(upload::MakeFtpSessions(shared, std::move(parts.uploadTexts), std::move(parts.ftp),
                                       journal.worker.get(),
                                       App_Dir + std::string(upload::kJournalFileName))),
          s3_(upload::MakeS3Worker(shared, std::move(s3Texts), parts.s3, parts.s3Retry,
                                   journal.s3.get())) {}

    void Start() override {
        ftp_->Start();
        s3_->Start();
    }
    void ConnectionTest(ConnectionTestView& view) override {
        BTN_FTP_TestClick(view, ftp_->first(), shared_, App_Dir_);
    }
    // An exception from the FTP step skips the S3 close and reaches Session::FormClose, which
    // reports it as uploadError.
    void CloseStep() override {
        ftp_->closeStep();
        upload::FormCloseFtp(*s3_);
    }

  private:
    upload::UploadShared& shared_;
    // A reference, not a copy: the string passed in must be a lasting one, as Session's own
    // App_Dir_ is.
    const std::string& App_Dir_;
    std::unique_ptr<upload::TargetSessions> ftp_;
    std::unique_ptr<upload::UploadWorker> s3_;
};

// Null means the caller brought its own upload side in parts.upload, which Session then borrows
// without owning it.
std::unique_ptr<UploadSide> OwnUpload(SessionParts& parts, upload::UploadShared& shared,
                                      upload::UploadCallbacks s3Texts, const std::string& App_Dir,
                                      const upload::OpenedJournal& journal) {
    if (parts.upload != nullptr) {
        return nullptr;
    }
    return std::make_unique<WorkerUpload>(shared, parts, std::move(s3Texts), App_Dir, journal);
}

// A target that is on failed its last run.
bool UploadsFailing(const upload::UploadShared& shared) {
    // Failures of a target that is switched off are ignored, so an old error there does not keep
    // the health in fault.
    const upload::UploadSwitches on = upload::CurrentSwitches(shared);
    return (on.Use_FTP && upload::UploadFailing(shared)) ||
           (on.Use_S3 && upload::S3Failing(shared));
}

// Local time to the second, for the name of a journal moved aside.
std::string TimeStamp(const util::LocalDateTime& t) {
    // Zero padding keeps the width fixed, so names sort by time: 5 March 2026, 7:08:09 gives
    // "20260305-070809".
    return util::PadLeft(std::to_string(t.year), 4, "0") +
           util::PadLeft(std::to_string(t.month), 2, "0") +
           util::PadLeft(std::to_string(t.day), 2, "0") + "-" +
           util::PadLeft(std::to_string(t.hour), 2, "0") +
           util::PadLeft(std::to_string(t.minute), 2, "0") +
           util::PadLeft(std::to_string(t.second), 2, "0");
}

}  // namespace

// Members initialise in the order the header declares them, and that order matters here: the
// journal needs App_Dir_, ftpStatus_ copies onStatus before OwnUpload moves uploadTexts away, and
// the recorder needs state_, upload_ and the journal.
Session::Session(SessionParts parts)
    : App_Dir_(std::move(parts.App_Dir)),
      ticks_(parts.ticks),
      wall_(parts.wall),
      freeSpace_(std::move(parts.freeSpace)),
      journal_(upload::OpenJournal(App_Dir_ + std::string(upload::kJournalFileName),
                                   TimeStamp(parts.wall.now()), {}, parts.uploadTexts.onStatus)),
      ftpStatus_(parts.uploadTexts.onStatus),
      ownUpload_(OwnUpload(parts, state_.uploads(), s3Texts(parts.s3Texts), App_Dir_, journal_)),
      upload_(parts.upload != nullptr ? *parts.upload : *ownUpload_),
      recorder_(state_, parts.source, upload_, parts.ticks, parts.wall, parts.protector,
                journal_.recorder.get(), parts.commit),
      housekeeping_({.space = parts.space != nullptr ? *parts.space : systemSpace_,
                     .backlog = backlog_,
                     .wall = parts.wall,
                     .onReport =
                         [this](const std::string& text) {
                             // Reports are only stored here; passOnStorageTexts hands them on
                             // during a tick, so onStorageText runs on the tick's thread and not
                             // on housekeeping's.
                             std::lock_guard lock(storageTextsLock_);
                             storageTexts_.push_back(text);
                         },
                     .interval = parts.housekeepingInterval}) {
    recorder_.onFileWritten = [this](const std::string& path) {
        lastFile_ = path;
        // Tested at each call rather than at construction, so the owner can set or replace the
        // callback later. The other forwarded callbacks work the same way.
        if (onFileWritten) {
            onFileWritten(path);
        }
    };
    recorder_.onRecorded = [this](const RecordedPicture& picture) {
        for (PictureObserver* observer : pictureObservers_) {
            observer->frameRecorded(picture);
        }
    };
    recorder_.onStatusText = [this](const std::string& text) {
        if (onStatusText) {
            onStatusText(text);
        }
    };
    recorder_.onCondition = [this](Condition condition, const std::string& text) {
        if (onCondition) {
            onCondition(condition, text);
        }
    };
    recorder_.onOutOfSpace = [this] { housekeeping_.nudge(); };
    recorder_.onHanded = [this](const HandedFile& file) { motionEvents_.handed(file); };
    recorder_.onTaken = [this](const record::NamedFile& file) { motionEvents_.taken(file); };
}

// The housekeeping and worker threads are joined before the state they read goes.
Session::~Session() = default;

// The object store's texts are kept for the health's words, then passed on.
upload::UploadCallbacks Session::s3Texts(upload::UploadCallbacks given) {
    // The lock covers only the assignment and is released before the given callback runs, so that
    // callback may itself ask for healthText without deadlock.
    const auto keep = [this](std::string text) {
        std::lock_guard lock(s3StatusLock_);
        s3Status_ = std::move(text);
    };
    return {.onStatus =
                [keep, told = std::move(given.onStatus)](const std::string& text) {
                    keep(text);
                    if (told) {
                        told(text);
                    }
                },
            .onFileName = std::move(given.onFileName),
            .onUploaded =
                [keep, told = std::move(given.onUploaded)](const std::string& name) {
                    // An upload's name replaces the last status text: after a.jpg the health line
                    // ends in "S3: sent a.jpg".
                    keep("sent " + name);
                    if (told) {
                        told(name);
                    }
                }};
}

std::string Session::s3Status() const {
    // With S3 off the result is empty, which healthText takes as a sign to leave the part out,
    // even if an older status is still stored.
    if (!upload::CurrentSwitches(state_.uploads()).Use_S3) {
        return {};
    }
    std::lock_guard lock(s3StatusLock_);
    return "S3: " + s3Status_;
}

void Session::FormCreate() {
    recorder_.FormCreate();
    // The journal was opened in the constructor; its warning waits until here, after the
    // recorder's own FormCreate.
    if (!journal_.warning.empty() && ftpStatus_) {
        ftpStatus_(journal_.warning);
    }
}

Activation Session::FormActivate() {
    // From here on SaveSettings writes; before this it returns without touching the stored
    // settings.
    activated_ = true;
    Activation activation = recorder_.FormActivate(App_Dir_);
    if (onActivated) {
        onActivated(activation.controls);
    }
    // The limits go in before housekeeping starts, so its first pass already works with the
    // activated folder and values.
    applyLimits(activation.controls);
    housekeeping_.start();
    updateHealth();
    return activation;
}

CloseResult Session::FormClose(const settings::Controls& controls) {
    // The last recordings join the queue, or the journal for the next run, before the upload's
    // close.
    recorder_.finishFiles();
    // Comes after finishFiles because files the recorder still hands over reach motionEvents_
    // through onHanded and onTaken.
    motionEvents_.close();
    CloseResult result;
    // A failed save does not stop the close: its text travels in the result beside any upload
    // error.
    result.settingsError = SaveSettings(controls);
    try {
        upload_.CloseStep();
    } catch (const std::exception& e) {
        // The window stays open: recording and housekeeping go on.
        result.uploadError = e.what();
        // waitingFiles keeps its default on this path. The settings are already saved, and a later
        // FormClose runs all the steps again.
        return result;
    }
    // Only a close that went through ends housekeeping.
    housekeeping_.stop();
    // Counted after the upload's close, so it gives what is left over rather than what was queued
    // before.
    result.waitingFiles = waitingFiles();
    return result;
}

// Turns an exception into its text so that callers can carry on. An empty result means either
// saved or not yet activated.
std::string Session::SaveSettings(const settings::Controls& controls) {
    // Before activation the controls hold design values, not the user's settings.
    if (!activated_) {
        return {};
    }
    try {
        recorder_.FormClose(controls);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

AppliedSettings Session::ApplySettings(const settings::Controls& controls) {
    const AppliedSettings applied = recorder_.ApplySettings(controls);
    applyLimits(controls);
    return applied;
}

AppliedSettings Session::TMR_Refresh_IMGTimer(const settings::Controls& controls) {
    const auto start = std::chrono::steady_clock::now();
    const AppliedSettings applied = recorder_.TMR_Refresh_IMGTimer(controls);
    // Measures the recorder's part alone; limits, storage texts and health come after the clock is
    // read. The 32-bit count of microseconds holds about 71 minutes.
    lastTick_ = {.count = lastTick_.count + 1,
                 .microseconds = static_cast<std::uint32_t>(
                     std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count())};
    applyLimits(controls);
    // Must precede updateHealth, so that a report which came in since the last tick shows in this
    // tick's health text.
    passOnStorageTexts();
    updateHealth();
    return applied;
}

void Session::BTN_Start_Stop_RecClick(bool down) {
    recorder_.BTN_Start_Stop_RecClick(down);
    updateHealth();
}

void Session::BTN_Start_Stop_Rec_DetectClick(bool down) {
    recorder_.BTN_Start_Stop_Rec_DetectClick(down);
    updateHealth();
}

// Continuous is tested first and wins if both flags are set. Motion means armed, whether or not a
// motion recording is running at the moment.
RecordMode Session::recordMode() const {
    return state_.Rec_Continuous ? RecordMode::Continuous
           : state_.Detect_Armed ? RecordMode::Motion
                                 : RecordMode::Off;
}

// Switches mode through the same handlers as the buttons, so the health is refreshed too. Asking
// for the current mode does nothing; going from Motion to Off releases the detect button.
void Session::SetRecordMode(RecordMode mode) {
    const RecordMode now = recordMode();
    if (mode == now) {
        return;
    }
    if (mode == RecordMode::Continuous) {
        BTN_Start_Stop_RecClick(true);
    } else if (mode == RecordMode::Motion) {
        BTN_Start_Stop_Rec_DetectClick(true);
    } else if (now == RecordMode::Continuous) {
        BTN_Start_Stop_RecClick(false);
    } else {
        BTN_Start_Stop_Rec_DetectClick(false);
    }
}

void Session::addObserver(SessionObserver& observer) {
    // Stored as a plain pointer: the observer must be removed before it is destroyed. One added
    // twice is told twice.
    observers_.push_back(&observer);
}

void Session::removeObserver(SessionObserver& observer) {
    // Removes every entry of this observer. Not to be called from within an observer's callback,
    // because tellObservers is then looping over this vector.
    std::erase(observers_, &observer);
}

// The observers copy what they need and return: this costs the tick a few copies.
void Session::tellObservers() {
    // Runs before the early return because motion events have to be followed even when nobody
    // observes the session.
    motionEvents_.follow(state_.Rec_Motion, recorder_.takenUpTo());
    // With no observers, toldFrame_ and toldFault_ stay as they were, so one who joins later hears
    // of a difference from the last telling.
    if (observers_.empty()) {
        return;
    }
    const frame::Frame& frame = state_.IMG_WebCam;
    // A tick without a new frame keeps the one before, pixels shared.
    if (!frame.empty() && !frame.sharesPixelsWith(toldFrame_)) {
        // Button clicks come through here between ticks as well; remembering the frame keeps them
        // from announcing the same picture again.
        toldFrame_ = frame;
        for (SessionObserver* observer : observers_) {
            observer->frameArrived(frame);
        }
    }
    const Health& health = health_.health();
    if (health.fault != toldFault_) {
        // A change from one fault to another is told as two calls: the old fault with an empty
        // text, meaning it ended, then the new one with its text. A change to None makes only the
        // first call.
        const Fault before = std::exchange(toldFault_, health.fault);
        for (SessionObserver* observer : observers_) {
            if (before != Fault::None) {
                observer->faultChanged(before, {});
            }
            if (health.fault != Fault::None) {
                observer->faultChanged(health.fault, FaultText(health, indicators().statusText));
            }
        }
    }
    // Sent on each call, changed or not. The free space in it can be up to 30 seconds old, as
    // diskNearlyFull reads it.
    StatusView status{.health = health,
                      .change = recorder_.change(),
                      .lastFile = lastFile_,
                      .waitingPerTarget = {{"ftp", waitingFiles()}},
                      .freeBytes = freeBytes_};
    for (SessionObserver* observer : observers_) {
        observer->statusChanged(status);
    }
}

void Session::finishFiles() {
    recorder_.finishFiles();
}

// Joins the parts with "; " and skips empty ones. Health and storage note date from the last
// updateHealth, while the S3 status is read at the time of the call.
std::string Session::healthText() {
    std::string text = HealthText(health_.health(), wall_.now());
    if (!currentNote_.empty()) {
        text += "; " + currentNote_;
    }
    if (const std::string s3 = s3Status(); !s3.empty()) {
        text += "; " + s3;
    }
    return text;
}

void Session::updateHealth() {
    // A storage note is shown for kStorageNoteMs after it was passed on, then drops out of the
    // health text by itself.
    const bool noteFresh = storageNoteAt_ && ticks_.now() - *storageNoteAt_ < kStorageNoteMs;
    currentNote_ = noteFresh ? storageNote_ : std::string();
    // Being armed does not count as recording: only continuous mode or a motion recording under
    // way does.
    health_.update({.recording = state_.Rec_Continuous || state_.Rec_Motion,
                    .armed = state_.Detect_Armed,
                    .recorderFault = recorder_.fault(),
                    .diskNearlyFull = diskNearlyFull(),
                    .uploadsOn = state_.usesUploads(),
                    .uploadFailing = UploadsFailing(state_.uploads()),
                    .filesWaiting = FilesWaitingToUpload(state_.uploads())},
                   wall_.now());
    // Last, because the observers are given the health just computed and the free space that
    // diskNearlyFull has just refreshed.
    tellObservers();
}

bool Session::diskNearlyFull() {
    // Asking the file system every tick would cost more than the answer is worth.
    constexpr std::uint32_t kCheckEveryMs = 30000;
    const std::uint32_t now = ticks_.now();
    // Checked at tick 1000, the stored answer serves up to 30999, and 31000 asks again. A new
    // destination folder also waits for that next check.
    if (diskCheckedAt_ && now - *diskCheckedAt_ < kCheckEveryMs) {
        return diskNearlyFull_;
    }
    // Noted before the query, so a failed one is not repeated on every tick either.
    diskCheckedAt_ = now;
    const auto space = freeSpace_(state_.Dest_Folder);
    freeBytes_ = space ? std::optional<std::uint64_t>(space->available) : std::nullopt;
    // If the free space cannot be read, freeBytes_ is empty and the disk counts as not nearly
    // full.
    diskNearlyFull_ = space && DiskNearlyFull(space->available, space->capacity);
    return diskNearlyFull_;
}

void Session::BTN_FTP_TestClick(ConnectionTestView& view) {
    upload_.ConnectionTest(view);
}

// The recorder applied the same controls just before: its folder and file name hold.
void Session::applyLimits(const settings::Controls& controls) {
    const RecorderState& s = state_;
    // Negative entries become 0 before use. For Min_Free_MB this must happen before the cast,
    // since -1 as an unsigned 64-bit number would demand 18446744073709551615 MB.
    storage::Limits limits{.Dest_Folder = s.Dest_Folder,
                           .Keep_Days = std::max(0, util::NumericEditValue(controls.Keep_Days)),
                           .Min_Free_MB = static_cast<std::uint64_t>(
                               std::max(0, util::NumericEditValue(controls.Min_Free_MB))),
                           .keepPath = {}};
    // Same-name mode rewrites one picture, so its path is given to housekeeping as the one to
    // keep. The folder must already end in a separator: "cam/" and "live" give "cam/live.jpg".
    if (s.sameFileName()) {
        limits.keepPath = s.Dest_Folder + s.File_Name_Prefix + ".jpg";
    }
    housekeeping_.setLimits(std::move(limits));
}

void Session::passOnStorageTexts() {
    std::vector<std::string> texts;
    {
        std::lock_guard lock(storageTextsLock_);
        // Swapping empties the shared list in one short step; the callbacks below run without the
        // lock, so a slow one does not hold up housekeeping.
        texts.swap(storageTexts_);
    }
    if (!texts.empty()) {
        // Only the newest text becomes the health note, with control characters escaped;
        // onStorageText gets all of them unaltered.
        storageNote_ = util::EscapeControls(texts.back());
        storageNoteAt_ = ticks_.now();
    }
    if (!onStorageText) {
        return;
    }
    for (const std::string& text : texts) {
        onStorageText(text);
    }
}

// ---- observers

void Session::addPictureObserver(PictureObserver& observer) {
    // Kept as a plain pointer and called for each recorded picture, so the observer must live as
    // long as the recorder may still report.
    pictureObservers_.push_back(&observer);
}

}  // namespace vardeno::app
