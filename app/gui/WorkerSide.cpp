/*
 * Joins the window's upload side to one upload worker. Texts flow from the worker's callbacks into
 * the TextPost, while the connection test and the close step both act on that same worker.
 */
#include "WorkerSide.h"

#include "upload/ConnectionTest.h"

namespace vardeno::gui {

// The callbacks keep a reference to `texts`, so it must outlive this object.
WorkerSide::WorkerSide(upload::UploadShared& shared, TextPost& texts, std::string App_Dir,
                       upload::FtpOptions options)
    : shared_(shared),
      App_Dir_(std::move(App_Dir)),
      worker_(
          shared,
          {.onStatus =
               [&texts](const std::string& text) { texts.post(TextPost::Kind::FtpStatus, text); },
           .onFileName =
               [&texts](const std::string& text) { texts.post(TextPost::Kind::FtpFile, text); }},
          std::move(options)) {}

void WorkerSide::connectionTest(TestWindow& window) {
    upload::BTN_FTP_TestClick(window, worker_, shared_, App_Dir_);
}

void WorkerSide::closeStep() {
    upload::FormCloseFtp(worker_);
}

}  // namespace vardeno::gui
