#pragma once
// The connection test of the "Test connection.." button and the FTP step of
// the close sequence. Both run on the UI thread; the window's parts they need
// come through ConnectionTestWindow.

#include <string>

#include "upload/UploadQueue.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {

// What the connection test needs of the main window.
class ConnectionTestWindow {
  public:
    virtual ~ConnectionTestWindow() = default;
    // Copies the controls into the recorder state (the five FTP fields under Upload_Lock).
    virtual void ApplySettings() = 0;
    // Handles the window's pending events once, so it stays responsive while waiting.
    virtual void ProcessPendingEvents() = 0;
    // The standard error box: error icon, OK button, the application's title.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // Sets the text of LBL_FTP_File.
    virtual void SetFtpFileText(const std::string& text) = 0;
};

inline constexpr const char* kTestResultText = "file tranfered : datas.ini ...";

// Holds the worker off, waits until it is idle, opens a fresh connection with
// the window's settings, logs in and appends App_Dir + "datas.ini" to the
// server's "datas.ini". Whatever happens, settings are applied again and the
// worker's starts released; a failure then shows in the error box.
void BTN_FTP_TestClick(ConnectionTestWindow& window, UploadWorker& worker, UploadShared& shared,
                       const std::string& App_Dir);

// The FTP step of the close sequence, after the settings were saved: a run in
// progress is told to end and its connection aborted (ABOR, QUIT, close) on
// the upload thread. Returns at once; nothing is sent when no run is in progress.
void FormCloseFtp(UploadWorker& worker);

}  // namespace vardeno::upload
