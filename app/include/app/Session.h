#pragma once
// One run of the recorder as the window and the headless runner drive it: the
// settings folder, the recorder core and the upload side, with the start,
// activation and close sequences whole. No Qt. Runs on the UI thread.

#include <functional>
#include <memory>
#include <string>

#include "app/ConnectionTest.h"
#include "app/Recorder.h"
#include "frame/FrameSource.h"
#include "settings/Controls.h"
#include "settings/Settings.h"
#include "upload/FtpClient.h"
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

struct SessionParts {
    std::string App_Dir;  // where datas.ini lives; ends with the separator
    frame::FrameSource& source;
    util::TickClock& ticks;
    util::WallClock& wall;
    settings::SecretProtector& protector;
    // The worker's texts; called on the thread that runs the FTP operation.
    upload::UploadCallbacks uploadTexts;
    upload::FtpOptions ftp;
    // Replaces the upload worker when set (tests); not owned.
    UploadSide* upload = nullptr;
};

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
    // Activation has run: the controls hold the user's settings.
    bool activated() const { return activated_; }
    // Recorded files waiting for their upload, in this run and earlier ones.
    std::int64_t waitingFiles() const { return upload::WaitingFiles(state_); }
    // The journal's connection for the UI thread; null when it could not be opened.
    upload::UploadJournal* journal() { return journal_.recorder.get(); }

    // Creation: opens the camera, clears the event count and the queue, takes
    // the journal's backlog; a journal that had to be moved aside says so on
    // the FTP status.
    void FormCreate();
    // Activation: settings loaded and applied, the launch button pressed. Runs once.
    Activation FormActivate();
    // The close sequence: the controls saved (once activation has run), then the
    // FTP step. Throws std::runtime_error when the FTP step fails; the settings are
    // saved by then.
    void FormClose(const settings::Controls& controls);
    // The close sequence's first step alone, for the desktop session's end.
    void SaveSettings(const settings::Controls& controls);

    AppliedSettings ApplySettings(const settings::Controls& controls);
    AppliedSettings TMR_Refresh_IMGTimer(const settings::Controls& controls);
    void BTN_Start_Stop_RecClick(bool down);
    void BTN_Start_Stop_Rec_DetectClick(bool down);
    void BTN_FTP_TestClick(ConnectionTestView& view);

    // Told of every file written (full path), and of every change of the status text.
    std::function<void(const std::string&)> onFileWritten;
    std::function<void(const std::string&)> onStatusText;

  private:
    std::string App_Dir_;
    RecorderState state_;
    upload::OpenedJournal journal_;
    std::function<void(const std::string&)> ftpStatus_;  // for the journal's warning
    std::unique_ptr<UploadSide> ownUpload_;              // the real worker, unless replaced
    UploadSide& upload_;
    Recorder recorder_;
    bool activated_ = false;
};

}  // namespace vardeno::app
