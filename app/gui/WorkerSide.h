#pragma once
// The real upload side: the upload worker, the connection test and the close
// step, with the worker's texts carried to the UI thread.

#include <string>

#include "UploadSide.h"
#include "upload/UploadQueue.h"
#include "upload/UploadWorker.h"

namespace vardeno::gui {

class WorkerSide final : public UploadSide {
  public:
    // Starts the worker's thread, which makes one idle run.
    WorkerSide(upload::UploadShared& shared, TextPost& texts, std::string App_Dir,
               upload::FtpOptions options = {});

    void Start() override { worker_.Start(); }
    void connectionTest(TestWindow& window) override;
    void closeStep() override;

  private:
    upload::UploadShared& shared_;
    std::string App_Dir_;
    upload::UploadWorker worker_;
};

}  // namespace vardeno::gui
