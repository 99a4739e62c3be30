#pragma once
// The connection test of the "Test connection.." button. It runs on the UI
// thread; what it needs of the view comes through ConnectionTestView.

#include <string>

#include "upload/UploadQueue.h"
#include "upload/UploadWorker.h"

namespace vardeno::app {

// What the connection test needs of the view.
class ConnectionTestView {
  public:
    virtual ~ConnectionTestView() = default;
    // Copies the controls into the recorder state (the upload settings in one step).
    virtual void ApplySettings() = 0;
    // Handles the view's pending events once, so it stays responsive while waiting.
    virtual void ProcessPendingEvents() = 0;
    // The standard error box: error icon, OK button, the application's title.
    virtual void ShowErrorBox(const std::string& text) = 0;
    // Sets the text of LBL_FTP_File.
    virtual void SetFtpFileText(const std::string& text) = 0;
    // The error box for a server certificate that cannot be verified: `text`
    // names its subject and fingerprint. True when the user chose to trust it.
    virtual bool OfferToTrustCertificate(const std::string& text) = 0;
    // Keeps the fingerprint in the settings controls, so the next save writes it.
    virtual void TrustCertificate(const std::string& fingerprint) = 0;
};

inline constexpr const char* kTestResultText = "file tranfered : datas.ini ...";

// Holds the worker off, waits until it is idle, and through its target's
// ConnectionCheck opens a fresh session with the view's settings and appends
// App_Dir + "datas.ini" to the server's "datas.ini". Whatever happens, settings are applied again,
// the worker's wait after failed runs ends and its starts are released; a failure then shows on the
// FTP status line and in the error box. A server certificate that cannot be verified is offered for
// trust instead, and trusting it pins its fingerprint; nothing else ever pins one.
void BTN_FTP_TestClick(ConnectionTestView& view, upload::UploadWorker& worker,
                       upload::UploadShared& shared, const std::string& App_Dir);

}  // namespace vardeno::app
