#include "app/ConnectionTest.h"

#include <chrono>
#include <exception>
#include <thread>

#include "upload/FtpErrors.h"
#include "util/Text.h"

namespace vardeno::app {

void BTN_FTP_TestClick(ConnectionTestView& view, upload::UploadWorker& worker,
                       upload::UploadShared& shared, const std::string& App_Dir) {
    view.ApplySettings();
    worker.HoldStarts();
    std::string failure;
    bool failed = false;
    std::string untrusted;  // fingerprint of a certificate the user may choose to trust
    try {
        {
            std::lock_guard lock(shared.Upload_Lock);
            shared.Use_FTP = false;
        }
        // A run under way finishes normally (it ends after its current file
        // once starts are held); the view keeps handling its events.
        while (true) {
            view.ProcessPendingEvents();
            if (worker.Idle()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        std::string host;
        std::string user;
        std::string password;
        std::string fingerprint;
        {
            std::lock_guard lock(shared.Upload_Lock);
            host = shared.FTP_Host;
            user = shared.FTP_User;
            password = shared.FTP_Password;
            fingerprint = shared.FTP_TLS_Fingerprint;
        }
        upload::FtpClient& client = worker.Client();
        client.setAccount(host, user, password);
        client.setTrustedFingerprint(fingerprint);
        if (client.connected()) {
            client.abort();
            client.disconnect();
        }
        client.connect();
        if (client.connected()) {
            client.login();
            try {
                client.append(App_Dir + "datas.ini", "datas.ini");
            } catch (const upload::FtpRefused& e) {
                // ProFTPD refuses to append to a file that exists (451 "Append/Restart
                // not permitted") unless AllowStoreRestart is on, while uploads work:
                // the file is stored whole instead, so the test shows what uploads meet.
                if (e.command() != "APPE") {
                    throw;
                }
                client.store(App_Dir + "datas.ini", "datas.ini");
            }
            view.SetFtpFileText(kTestResultText);
        }
    } catch (const upload::FtpUntrustedCertificate& e) {
        failed = true;
        failure = e.what();
        untrusted = e.fingerprint();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        // Starts must be released whatever was thrown.
        failed = true;
        failure = "unknown failure";
    }
    view.ApplySettings();
    if (failed) {
        failure = util::EscapeControls(failure);
    }
    worker.connectionTested(failure);
    worker.ReleaseStarts();
    if (!untrusted.empty()) {
        if (view.OfferToTrustCertificate(failure + "\n\nTrust this certificate from now on?")) {
            view.TrustCertificate(untrusted);
            view.ApplySettings();
        }
    } else if (failed) {
        view.ShowErrorBox(failure);
    }
}

}  // namespace vardeno::app
