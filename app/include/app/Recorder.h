#pragma once
// The recorder core: state, settings application, the frame tick, the button
// handlers and the start and close sequences. No Qt: the window and the headless
// runner call these and paint the indicators afterwards. Runs on the UI thread.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/Health.h"
#include "app/JournalNames.h"
#include "app/RecordedPicture.h"
#include "detect/Detection.h"
#include "detect/Trigger.h"
#include "frame/Frame.h"
#include "frame/FrameSource.h"
#include "picture/Pictures.h"
#include "record/FileCommitter.h"
#include "record/FrameRecorder.h"
#include "settings/Controls.h"
#include "settings/Settings.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "util/Clock.h"

namespace vardeno::app {

// What the recorder holds between ticks. The upload side's part (queue, window,
// upload settings) sits behind its own lock and is reached through uploads().
class RecorderState : public detect::TriggerState {
  public:
    std::string Dest_Folder;
    bool Start_Minimized = false;
    bool Launch_Rec_Now = false;
    bool Launch_Rec_Detect = false;
    std::int32_t Frame_Count = 0;
    std::string App_Dir;
    std::int32_t Sample_Interval_Ms = 0;
    std::string File_Name_Prefix;

    frame::Frame IMG_WebCam;  // the current frame (the preview)
    frame::Frame IMG_New;     // the newest and the previous frame of the detector
    frame::Frame IMG_Old;

    upload::UploadShared& uploads() { return uploads_; }
    const upload::UploadShared& uploads() const { return uploads_; }
    // The upload switches as last applied.
    bool usesFtp() const { return upload::CurrentSwitches(uploads_).Use_FTP; }
    // Files go to the FTP server, the object store or both.
    bool usesUploads() const {
        const upload::UploadSwitches on = upload::CurrentSwitches(uploads_);
        return on.Use_FTP || on.Use_S3;
    }
    bool sameFileName() const { return upload::CurrentSwitches(uploads_).Use_Same_File_Name; }

  private:
    upload::UploadShared uploads_;
};

// What the window shows, as the core left it after the last event.
struct Indicators {
    std::uint32_t PNL_Status_Detect = detect::kRed;
    std::uint32_t PNL_Rec = detect::kBlack;
    int PGB_Coef_Correl = 0;
    std::string processingTime = " Processing time : 0ms";  // status bar panel 0
    std::string PNL_Nom_File = "no jpg";
    // Why the last grab or save failed, or what the settings file or the password
    // key need; empty while all is well. Control characters are shown escaped.
    std::string statusText;
    bool BTN_FTP_Test_Enabled = true;
};

// The two effects of ApplySettings that belong to the view.
struct AppliedSettings {
    std::int32_t Sample_Interval_Ms = 50;  // give it to the timer only when it differs
    bool fileNameEnabled = false;          // EDT_File_Name and LBL_File_Name
};

// What the activation sequence asks of the view.
struct Activation {
    settings::Controls controls;  // as loaded from the settings file
    AppliedSettings applied;
    bool minimize = false;    // go to the notification area
    bool recDown = false;     // BTN_Start_Stop_Rec pressed at launch
    bool detectDown = false;  // BTN_Start_Stop_Rec_Detect pressed at launch
};

// What a status text is about: one condition may hold for many ticks with a text
// that changes (a failing save names each file).
enum class Condition {
    None,
    Grab,         // no frame from the camera
    Save,         // a recording could not be written
    Tick,         // any other step of the frame tick failed
    Destination,  // no destination folder set: recording into the default one
    Settings,     // what the settings file or the password key need (see LoadControls)
    Journal,      // the upload journal cannot be used: new files wait in memory only
};
inline constexpr std::size_t kConditionCount = 7;

// A recording the tick wrote and handed over for its name.
struct HandedFile {
    std::uint64_t sequence = 0;  // its place in the order of handing, from 1
    const record::SavedFile& saved;
    bool sameName = false;
    bool inEvent = false;  // written during a motion recording
    util::LocalDateTime time{};
};

class Recorder {
  public:
    // The state is the caller's: it outlives the recorder and the upload worker reading it.
    // With a journal (the recorder's connection, not owned) every recorded file is
    // entered in it before it gets its name. Files are named on a thread of their own
    // unless `commit` says otherwise; the tick takes what was named.
    Recorder(RecorderState& state, frame::FrameSource& source, upload::UploadStarter& upload,
             util::TickClock& ticks, util::WallClock& wall, settings::SecretProtector& protector,
             upload::UploadJournal* journal = nullptr, record::CommitOptions commit = {});

    const RecorderState& state() const { return state_; }
    const Indicators& indicators() const { return indicators_; }
    // What the status text reports, as a fault of the health.
    Fault fault() const;

    // Creation: opens the camera, clears the event count and the queue; the
    // journal's waiting entries become the backlog.
    void FormCreate();
    // Activation: App_Dir, settings loaded, applied, recording flags cleared, launch
    // button pressed. App_Dir ends with the separator.
    Activation FormActivate(std::string App_Dir);
    // Close: the controls saved to the settings file. What the settings could not
    // load or save (see LoadControls) becomes the status text, there and at
    // activation. Throws std::runtime_error saying why when the file does not hold
    // the controls afterwards.
    void FormClose(const settings::Controls& controls);

    AppliedSettings ApplySettings(const settings::Controls& controls);

    // Waits until every recording written has its name, and takes them in: the
    // queue holds them and the indicators show them. Part of the close.
    void finishFiles();

    // One frame tick. Returns the settings' view effects of its ApplySettings.
    AppliedSettings TMR_Refresh_IMGTimer(const settings::Controls& controls);

    void BTN_Start_Stop_RecClick(bool down);
    void BTN_Start_Stop_Rec_DetectClick(bool down);

    // Told of every file written (full path), and of every change of statusText.
    std::function<void(const std::string&)> onFileWritten;
    std::function<void(const std::string&)> onStatusText;
    // Told of each frame saved, with its JPEG, right after the save.
    std::function<void(const RecordedPicture&)> onRecorded;
    // Told when a save failed for lack of space on the destination's disk.
    std::function<void()> onOutOfSpace;
    // Told of a condition each time it is seen (a failing step: every tick it
    // fails), with its text; and once, with the empty text, when it ends.
    std::function<void(Condition, const std::string&)> onCondition;
    // Told of every recording handed over for its name, and of every one taken back
    // from the naming, named or not (its error set), in the order handed over; moot
    // same-name pictures are never taken back.
    std::function<void(const HandedFile&)> onHanded;
    std::function<void(const record::NamedFile&)> onTaken;
    // Every recording handed over up to this sequence number has been taken back.
    std::uint64_t takenUpTo() const { return takenUpTo_; }
    // The change of the last comparison; none for a uniform picture or before any.
    std::optional<double> change() const { return change_; }

  private:
    using StatusSource = Condition;

    void tickSteps(const settings::Controls& controls, std::uint32_t start);
    // False when the save failed (the status says why).
    bool RecordFrame(const settings::Controls& controls);
    // The files named since the last look join the queue; false when one could not be named.
    bool takeNamedFiles();
    void showWarnings(const settings::SettingsWarnings& warnings);
    void applyDetection(const settings::Controls& controls);
    // The one file's name as typed, or the default when it is not one plain name.
    std::string fileName(const std::string& typed);
    int maxConnections(const std::string& typed);
    void applyPicture(const settings::Controls& controls);
    // Saves the frames the pre-capture ring held before this motion event.
    void savePreCapture(const settings::Controls& controls);
    void writeFile(const settings::Controls& controls, const frame::Frame& frame,
                   const util::LocalDateTime& time);
    void setStatus(std::string text, StatusSource source);
    void clearStatus(StatusSource source);
    // A condition seen, and a condition over: the status text and onCondition.
    void report(Condition condition, std::string text);
    void recover(Condition condition);

    frame::FrameSource& source_;
    upload::UploadStarter& upload_;
    util::TickClock& ticks_;
    util::WallClock& wall_;
    settings::SecretProtector& protector_;
    upload::UploadJournal* journal_;
    record::FrameRecorder recorder_;
    std::unique_ptr<JournalNames> names_;  // null without a journal
    record::FileCommitter committer_;
    bool namedAtOnce_;  // files are named in the tick that wrote them
    RecorderState& state_;
    Indicators indicators_;
    AppliedSettings lastApplied_;
    StatusSource statusSource_ = StatusSource::None;
    std::array<bool, kConditionCount> holding_{};  // per Condition: reported and not yet over
    std::optional<std::string> destinationText_;   // the text Dest_Folder was made from
    detect::Detector detector_;
    std::optional<std::array<std::string, 3>> detectionTexts_;  // what detector_ was set from
    std::optional<std::string> fileNameText_;     // the text File_Name_Prefix was made from
    std::string fileName_;                        // what that text gave
    std::optional<std::string> connectionsText_;  // the text of [ftp] Max_Connections
    int connections_ = 1;                         // what that text gave
    std::uint64_t takenUpTo_ = 0;
    std::optional<double> change_;
    picture::Pictures pictures_;
    std::optional<std::array<std::string, 3>> pictureTexts_;  // what pictures_ was set from
};

}  // namespace vardeno::app
