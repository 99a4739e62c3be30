#include "upload/ConnectionTest.h"

#include <chrono>
#include <exception>
#include <thread>

namespace vardeno::upload {

void BTN_FTP_TestClick(ConnectionTestWindow& window, UploadWorker& worker, UploadShared& shared,
                       const std::string& App_Dir) {
    window.ApplySettings();
    worker.HoldStarts();
    std::string failure;
    bool failed = false;
    try {
        {
            std::lock_guard lock(shared.Upload_Lock);
            shared.Use_FTP = false;
        }
        // A run under way finishes normally (it ends after its current file
        // once starts are held); the window keeps handling its events.
        do {
            window.ProcessPendingEvents();
            if (worker.Idle()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (!worker.Idle());

        std::string host, user, password;
        {
            std::lock_guard lock(shared.Upload_Lock);
            host = shared.FTP_Host;
            user = shared.FTP_User;
            password = shared.FTP_Password;
        }
        FtpClient& client = worker.Client();
        client.setAccount(host, user, password);
        if (client.connected()) {
            client.abort();
            client.disconnect();
        }
        client.connect();
        if (client.connected()) {
            client.login();
            client.append(App_Dir + "datas.ini", "datas.ini");
            window.SetFtpFileText(kTestResultText);
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown failure";
    }
    window.ApplySettings();
    worker.ReleaseStarts();
    if (failed) window.ShowErrorBox(failure);
}

void FormCloseFtp(UploadWorker& worker) {
    if (!worker.Running()) return;
    worker.Terminate();
    // Also cuts short a connect still under way, not only an open connection.
    worker.Client().requestAbort();
}

}  // namespace vardeno::upload
