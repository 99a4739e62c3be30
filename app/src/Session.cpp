#include "app/Session.h"

#include <ctime>
#include <utility>

namespace vardeno::app {
namespace {

// The upload side of a real run: the worker, its connection test and close step.
class WorkerUpload final : public UploadSide {
  public:
    WorkerUpload(upload::UploadShared& shared, upload::UploadCallbacks texts,
                 upload::FtpOptions options, const std::string& App_Dir,
                 upload::UploadJournal* journal)
        : shared_(shared),
          App_Dir_(App_Dir),
          worker_(shared, std::move(texts), std::move(options), journal) {}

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
                                      const std::string& App_Dir, upload::UploadJournal* journal) {
    if (parts.upload != nullptr) {
        return nullptr;
    }
    return std::make_unique<WorkerUpload>(shared, std::move(parts.uploadTexts),
                                          std::move(parts.ftp), App_Dir, journal);
}

// Local time to the second, for the name of a journal moved aside.
std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

}  // namespace

Session::Session(SessionParts parts)
    : App_Dir_(std::move(parts.App_Dir)),
      journal_(upload::OpenJournal(App_Dir_ + std::string(upload::kJournalFileName), TimeStamp(),
                                   {}, parts.uploadTexts.onStatus)),
      ftpStatus_(parts.uploadTexts.onStatus),
      ownUpload_(OwnUpload(parts, state_, App_Dir_, journal_.worker.get())),
      upload_(parts.upload != nullptr ? *parts.upload : *ownUpload_),
      recorder_(state_, parts.source, upload_, parts.ticks, parts.wall, parts.protector,
                journal_.recorder.get()) {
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
    if (!journal_.warning.empty() && ftpStatus_) {
        ftpStatus_(journal_.warning);
    }
}

Activation Session::FormActivate() {
    activated_ = true;
    return recorder_.FormActivate(App_Dir_);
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
    return recorder_.TMR_Refresh_IMGTimer(controls);
}

void Session::BTN_Start_Stop_RecClick(bool down) {
    recorder_.BTN_Start_Stop_RecClick(down);
}

void Session::BTN_Start_Stop_Rec_DetectClick(bool down) {
    recorder_.BTN_Start_Stop_Rec_DetectClick(down);
}

void Session::BTN_FTP_TestClick(ConnectionTestView& view) {
    upload_.ConnectionTest(view);
}

}  // namespace vardeno::app
