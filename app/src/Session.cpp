#include "app/Session.h"

#include <utility>

namespace vardeno::app {
namespace {

// The upload side of a real run: the worker, its connection test and close step.
class WorkerUpload final : public UploadSide {
  public:
    WorkerUpload(upload::UploadShared& shared, upload::UploadCallbacks texts,
                 upload::FtpOptions options, const std::string& App_Dir)
        : shared_(shared),
          App_Dir_(App_Dir),
          worker_(shared, std::move(texts), std::move(options)) {}

    void Start() override { worker_.Start(); }
    void ConnectionTest(ConnectionTestView& view) override {
        BTN_FTP_TestClick(view, worker_, shared_, App_Dir_);
    }
    void CloseStep() override { upload::FormCloseFtp(worker_); }

  private:
    upload::UploadShared& shared_;
    const std::string& App_Dir_;
    upload::UploadWorker worker_;
};

std::unique_ptr<UploadSide> OwnUpload(SessionParts& parts, upload::UploadShared& shared,
                                      const std::string& App_Dir) {
    if (parts.upload != nullptr) {
        return nullptr;
    }
    return std::make_unique<WorkerUpload>(shared, std::move(parts.uploadTexts),
                                          std::move(parts.ftp), App_Dir);
}

}  // namespace

Session::Session(SessionParts parts)
    : App_Dir_(std::move(parts.App_Dir)),
      ticks_(parts.ticks),
      wall_(parts.wall),
      freeSpace_(std::move(parts.freeSpace)),
      ownUpload_(OwnUpload(parts, state_, App_Dir_)),
      upload_(parts.upload != nullptr ? *parts.upload : *ownUpload_),
      recorder_(state_, parts.source, upload_, parts.ticks, parts.wall, parts.protector) {
    recorder_.onFileWritten = [this](const std::string& path) {
        if (onFileWritten) {
            onFileWritten(path);
        }
    };
    recorder_.onStatusText = [this](const std::string& text) {
        if (onStatusText) {
            onStatusText(text);
        }
    };
}

// The worker's thread is joined before the state it reads goes.
Session::~Session() = default;

void Session::FormCreate() {
    recorder_.FormCreate();
}

Activation Session::FormActivate() {
    activated_ = true;
    Activation activation = recorder_.FormActivate(App_Dir_);
    updateHealth();
    return activation;
}

void Session::FormClose(const settings::Controls& controls) {
    SaveSettings(controls);
    upload_.CloseStep();
}

void Session::SaveSettings(const settings::Controls& controls) {
    // Before activation the controls hold design values, not the user's settings.
    if (activated_) {
        recorder_.FormClose(controls);
    }
}

AppliedSettings Session::ApplySettings(const settings::Controls& controls) {
    return recorder_.ApplySettings(controls);
}

AppliedSettings Session::TMR_Refresh_IMGTimer(const settings::Controls& controls) {
    const AppliedSettings applied = recorder_.TMR_Refresh_IMGTimer(controls);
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

void Session::updateHealth() {
    health_.update({.recording = state_.Rec_Continuous || state_.Rec_Motion,
                    .armed = state_.Detect_Armed,
                    .recorderFault = recorder_.fault(),
                    .diskNearlyFull = diskNearlyFull(),
                    .uploadsOn = state_.Use_FTP,
                    .uploadFailing = state_.Upload_Failing.load(),
                    .filesWaiting = FilesWaitingToUpload(state_)},
                   wall_.now());
}

bool Session::diskNearlyFull() {
    // Asking the file system every tick would cost more than the answer is worth.
    constexpr std::uint32_t kCheckEveryMs = 30000;
    const std::uint32_t now = ticks_.now();
    if (diskCheckedAt_ && now - *diskCheckedAt_ < kCheckEveryMs) {
        return diskNearlyFull_;
    }
    diskCheckedAt_ = now;
    const auto space = freeSpace_(state_.Dest_Folder);
    diskNearlyFull_ = space && DiskNearlyFull(space->available, space->capacity);
    return diskNearlyFull_;
}

void Session::BTN_FTP_TestClick(ConnectionTestView& view) {
    upload_.ConnectionTest(view);
}

}  // namespace vardeno::app
