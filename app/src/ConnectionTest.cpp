#include "app/ConnectionTest.h"

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include "upload/ConnectionCheck.h"
#include "upload/TargetFailure.h"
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
        upload::SwitchFtpOff(shared);
        // A run under way finishes normally (it ends after its current file
        // once starts are held); the view keeps handling its events.
        while (true) {
            view.ProcessPendingEvents();
            if (worker.Idle()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }

        auto* check = dynamic_cast<upload::ConnectionCheck*>(&worker.target());
        if (check == nullptr) {
            throw std::runtime_error("the " + std::string(worker.target().name()) +
                                     " target has no connection test");
        }
        worker.configureTarget();
        check->check(App_Dir + "datas.ini", "datas.ini");
        view.SetFtpFileText(kTestResultText);
    } catch (const upload::UntrustedCertificate& e) {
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
