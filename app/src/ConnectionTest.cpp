#include "app/ConnectionTest.h"

#include <chrono>
#include <exception>
#include <thread>

#include "util/Text.h"

namespace vardeno::app {

void BTN_FTP_TestClick(ConnectionTestView& view, upload::UploadWorker& worker,
                       upload::UploadShared& shared, const std::string& App_Dir) {
    view.ApplySettings();
    worker.HoldStarts();
    std::string failure;
    bool failed = false;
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
        {
            std::lock_guard lock(shared.Upload_Lock);
            host = shared.FTP_Host;
            user = shared.FTP_User;
            password = shared.FTP_Password;
        }
        upload::FtpClient& client = worker.Client();
        client.setAccount(host, user, password);
        if (client.connected()) {
            client.abort();
            client.disconnect();
        }
        client.connect();
        if (client.connected()) {
            client.login();
            client.append(App_Dir + "datas.ini", "datas.ini");
            view.SetFtpFileText(kTestResultText);
        }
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
    if (failed) {
        view.ShowErrorBox(failure);
    }
}

}  // namespace vardeno::app
