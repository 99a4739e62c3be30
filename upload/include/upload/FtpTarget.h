#pragma once
// The FTP server as an upload target: the day folder made and entered, the file
// stored under a hidden name and renamed, the connection test's append, and every
// FTP reply sorted into the failure kinds the worker understands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "upload/ConnectionCheck.h"
#include "upload/FtpClient.h"
#include "upload/FtpSettings.h"
#include "upload/TargetSessions.h"
#include "upload/UploadJournal.h"
#include "upload/UploadQueue.h"
#include "upload/UploadTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {

class FtpTarget final : public UploadTarget, public ConnectionCheck {
  public:
    explicit FtpTarget(FtpOptions options = {}, FtpClient::StatusCallback onStatus = {});

    // The settings the next session opens with; the one that is open stays as it is.
    void configure(FtpSettings settings);

    std::string_view name() const override { return "ftp"; }
    // Connects and logs in unless a session is open.
    void open() override;
    void send(const UploadItem& item, bool sameName) override;
    // Carries out an abort asked for while no operation ran (ABOR, QUIT), then QUIT
    // on a session still open.
    void close() noexcept override;
    void requestAbort() noexcept override;
    bool connected() const override;

    void check(const std::string& localPath, std::string_view remoteName) override;

  private:
    void connectAndLogin();
    void rememberLoginFolder();
    void enterFolder(const UploadItem& item, bool sameName);

    FtpClient::StatusCallback onStatus_;
    FtpClient client_;
    FtpSettings settings_;
    // Upload thread only: the folder PWD reported after log-in, and for which
    // connection; the connection test's connection is left in its login folder too.
    std::string loginFolder_ = "/";
    std::uint64_t loginFolderConnection_ = 0;
    // The folder this connection is in, known from the log-in's PWD and the target's
    // own CWDs (nothing else moves it), so a file asks no PWD; empty while unknown.
    std::string currentFolder_;
    // A connection the server dropped while idle is opened once more per run.
    bool reconnected_ = false;
};

// The FTP target as a worker's: files go there while "Send files to FTP server" is
// ticked, with the FTP fields of the shared settings.
WorkerTarget FtpWorkerTarget(FtpOptions options, FtpClient::StatusCallback onStatus);

// A worker for the FTP target, with the waits of `options`.
std::unique_ptr<UploadWorker> MakeFtpWorker(UploadShared& shared, UploadCallbacks callbacks,
                                            FtpOptions options = {},
                                            UploadJournal* journal = nullptr,
                                            bool extraSession = false);

// The FTP target's sessions, up to [ftp] Max_Connections (one in same-name mode: two
// sessions could rename an older picture over a newer one). The first uses `journal`;
// each further one opens its own connection to the journal at `journalPath` (none
// when `journal` is null) and tells the status line only of failures and files given
// up, naming itself.
std::unique_ptr<TargetSessions> MakeFtpSessions(
    UploadShared& shared, UploadCallbacks callbacks, FtpOptions options = {},
    UploadJournal* journal = nullptr, std::string journalPath = {},
    std::chrono::milliseconds openAfter = std::chrono::seconds(3));

}  // namespace vardeno::upload
