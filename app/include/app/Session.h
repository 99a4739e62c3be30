#pragma once
// One run of the recorder as the window and the headless runner drive it: the
// settings folder, the recorder core, the upload side and the housekeeping of the
// destination folder, with the start, activation and close sequences whole. No Qt.
// Runs on the UI thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ConnectionTest.h"
#include "app/Health.h"
#include "app/MotionEvents.h"
#include "app/QueueBacklog.h"
#include "app/RecordMode.h"
#include "app/RecordedPicture.h"
#include "app/Recorder.h"
#include "app/SessionObserver.h"
#include "frame/FrameSource.h"
#include "settings/Controls.h"
#include "settings/Settings.h"
#include "storage/Housekeeping.h"
#include "upload/FtpClient.h"
#include "upload/S3Target.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "upload/UploadWorker.h"
#include "util/Clock.h"

namespace vardeno::app {

// The upload side as the session drives it: the worker's start (once per tick),
// the connection test and the FTP step of the close sequence.
class UploadSide : public upload::UploadStarter {
  public:
    virtual void ConnectionTest(ConnectionTestView& view) = 0;
    virtual void CloseStep() = 0;
};

// How long the frame ticks take, for the web view's metrics.
struct TickTime {
    std::uint64_t count = 0;         // ticks run
    std::uint32_t microseconds = 0;  // the last one's
};

struct SessionParts {
    std::string App_Dir;  // where datas.ini lives; ends with the separator
    frame::FrameSource& source;
    util::TickClock& ticks;
    util::WallClock& wall;
    settings::SecretProtector& protector;
    // The worker's texts; called on the thread that runs the FTP operation.
    upload::UploadCallbacks uploadTexts;
    upload::FtpOptions ftp;
    // The object store's worker texts, called on its upload thread: its status ("Bucket
    // missing, next try in 60 s") and each file it sent.
    upload::UploadCallbacks s3Texts{};
    upload::S3Options s3{};
    upload::RetryOptions s3Retry{};
    // Replaces the upload worker when set (tests); not owned.
    UploadSide* upload = nullptr;
    // Replaces the free-space reading of the destination's disk when set (tests); not owned.
    storage::SpaceProbe* space = nullptr;
    // How often housekeeping looks at the destination besides after a save that found
    // the disk full.
    std::chrono::milliseconds housekeepingInterval{60000};
    // The free space where the files go; SpaceFor unless set (tests).
    std::function<std::optional<DiskSpace>(const std::string&)> freeSpace = SpaceFor;
    // How recordings get their names: on a thread of their own unless set otherwise (tests).
    record::CommitOptions commit{};
};

// What the close sequence could not do; empty texts when all went through.
struct CloseResult {
    std::string settingsError;      // why the settings were not saved, as a sentence
    std::string uploadError;        // the FTP step's failure
    std::int64_t waitingFiles = 0;  // recorded files still waiting for their upload
};

// How long a housekeeping report stays in the health's words and the window's status.
inline constexpr std::uint32_t kStorageNoteMs = 60000;

class Session {
  public:
    // Builds the state, the upload journal (App_Dir + "uploads.db"), the upload
    // worker (its thread starts here and sleeps) and the recorder, in that
    // order: each needs only what was built before it.
    explicit Session(SessionParts parts);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const std::string& appDir() const { return App_Dir_; }
    const RecorderState& state() const { return state_; }
    const Indicators& indicators() const { return recorder_.indicators(); }
    // Updated after every tick, click and the activation.
    const Health& health() const { return health_.health(); }
    // The health in words, as of now, and housekeeping's note and the object store's
    // state after semicolons.
    std::string healthText();
    // "S3: " and the object store's last word while Use_S3 is on ("S3: sent
    // I_10_00_00__1.jpg", "S3: Bucket missing, next try in 60 s"); empty otherwise.
    std::string s3Status() const;
    // Activation has run: the controls hold the user's settings.
    bool activated() const { return activated_; }
    // Recorded files waiting for their upload, in this run and earlier ones.
    std::int64_t waitingFiles() const { return upload::WaitingFiles(state_.uploads()); }
    // The recorder's journal connection, for tests that name files in the tick (its
    // statements are not shared with the thread that names them); null when it could
    // not be opened.
    upload::UploadJournal* journal() { return journal_.recorder.get(); }

    // What housekeeping last removed or said, during the minute after it was passed on;
    // empty otherwise.
    const std::string& storageNote() const { return currentNote_; }
    // Waits until every recording written has its name and tells each (onFileWritten).
    void finishFiles();

    // Housekeeping's thread, for the tests.
    const storage::Housekeeping& housekeeping() const { return housekeeping_; }

    // Creation: opens the camera, clears the event count and the queue, takes
    // the journal's backlog; a journal that had to be moved aside says so on
    // the FTP status.
    void FormCreate();
    // Activation: settings loaded and applied, the launch button pressed,
    // housekeeping started. Runs once.
    Activation FormActivate();
    // The close sequence: the controls saved (once activation has run), the FTP
    // step, which runs whether the save went through or not, then housekeeping
    // stopped; after a failed FTP step housekeeping goes on.
    CloseResult FormClose(const settings::Controls& controls);
    // The close sequence's first step alone, for the desktop session's end. Returns
    // why the settings could not be saved; empty when they were (or, before
    // activation, when there was nothing to save).
    std::string SaveSettings(const settings::Controls& controls);

    AppliedSettings ApplySettings(const settings::Controls& controls);
    AppliedSettings TMR_Refresh_IMGTimer(const settings::Controls& controls);
    void BTN_Start_Stop_RecClick(bool down);
    void BTN_Start_Stop_Rec_DetectClick(bool down);
    void BTN_FTP_TestClick(ConnectionTestView& view);

    // The buttons as they are, and pressed as the user would to reach `mode` (nothing
    // when it holds already). The settings keep their record at launch.
    RecordMode recordMode() const;
    void SetRecordMode(RecordMode mode);

    // Told of what happens from now on, on this thread, after the tick's own work (see
    // SessionObserver); not owned, and outlives the session's ticks and close.
    void addObserver(SessionObserver& observer);
    void removeObserver(SessionObserver& observer);

    // Told of every file written (full path), of every change of the status text,
    // and of each sighting and end of a condition (see Recorder::onCondition).
    std::function<void(const std::string&)> onFileWritten;
    std::function<void(const std::string&)> onStatusText;
    std::function<void(Condition, const std::string&)> onCondition;
    // Told of the controls the activation loaded, before the observers hear of anything.
    std::function<void(const settings::Controls&)> onActivated;
    // Told of what housekeeping removed and why, one line each, during the frame tick.
    std::function<void(const std::string&)> onStorageText;

    // Told of each recorded frame's JPEG, during the tick that saved it.
    void addPictureObserver(PictureObserver& observer);
    TickTime lastTick() const { return lastTick_; }

  private:
    upload::UploadCallbacks s3Texts(upload::UploadCallbacks given);
    void applyLimits(const settings::Controls& controls);
    void passOnStorageTexts();
    void updateHealth();
    bool diskNearlyFull();
    // The observers' calls after a tick or a click: a new frame, the status, a fault's change.
    void tellObservers();

    std::string App_Dir_;
    util::TickClock& ticks_;
    util::WallClock& wall_;
    std::function<std::optional<DiskSpace>(const std::string&)> freeSpace_;
    RecorderState state_;
    upload::OpenedJournal journal_;
    std::function<void(const std::string&)> ftpStatus_;  // for the journal's warning
    // The object store's last word, from its upload thread.
    mutable std::mutex s3StatusLock_;
    std::string s3Status_ = "nothing sent yet";
    std::unique_ptr<UploadSide> ownUpload_;  // the real worker, unless replaced
    UploadSide& upload_;
    Recorder recorder_;
    HealthWatch health_;
    std::optional<std::uint32_t> diskCheckedAt_;  // tick of the last free-space check
    bool diskNearlyFull_ = false;
    std::optional<std::uint64_t> freeBytes_;  // as of the last free-space check
    std::string lastFile_;
    bool activated_ = false;

    std::vector<SessionObserver*> observers_;
    std::vector<PictureObserver*> pictureObservers_;
    MotionEvents motionEvents_{observers_, wall_};
    frame::Frame toldFrame_;  // the last frame the observers were told of
    Fault toldFault_ = Fault::None;
    TickTime lastTick_;

    storage::SystemSpaceProbe systemSpace_;
    QueueBacklog backlog_{state_.uploads(), journal_.recorder != nullptr
                                                ? App_Dir_ + std::string(upload::kJournalFileName)
                                                : std::string()};
    std::mutex storageTextsLock_;  // the housekeeping thread adds, the tick takes
    std::vector<std::string> storageTexts_;
    std::string storageNote_;                     // the last text passed on
    std::optional<std::uint32_t> storageNoteAt_;  // the tick it was passed on at
    std::string currentNote_;                     // the note while fresh, as of the last event
    // Last: its thread is joined before what it reads goes.
    storage::Housekeeping housekeeping_;
};

}  // namespace vardeno::app
