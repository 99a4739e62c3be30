#include "upload/FtpTarget.h"

#include <exception>
#include <utility>

#include "upload/FtpErrors.h"
#include "upload/RemoteFolders.h"
#include "util/Text.h"

namespace vardeno::upload {
namespace {

// What a bad argument means depends on what was being done: a server name that
// cannot be used is the settings' fault, a remote name that cannot be sent the file's.
enum class Doing { Session, File };

std::string RefusedState(const FtpRefused& e) {
    if (e.command() == "USER" || e.command() == "PASS") {
        return "Log-in refused";
    }
    if (e.command() == "greeting") {
        return "Server refused the connection";
    }
    return "Server refused " + e.command() + " (" + std::to_string(e.code()) + ")";
}

FailureKind RefusedKind(const FtpRefused& e) {
    if (e.command() == "USER" || e.command() == "PASS") {
        return FailureKind::Configuration;
    }
    // A 4xx (quota or disk full for a while) is transient: the run waits and tries
    // again, the file keeps its chances.
    if (e.command() == "STOR" && e.code() >= 500) {
        return FailureKind::FileRefused;
    }
    return FailureKind::Transient;
}

// Runs one FTP step; its failure leaves as the kind the worker understands, with
// the client's message.
template <class F>
void Sorted(Doing doing, F&& step) {
    constexpr const char* kUnreachable = "Server unreachable";
    try {
        step();
    } catch (const FtpAborted& e) {
        throw TargetFailure(FailureKind::Aborted, {}, e.what());
    } catch (const FtpUntrustedCertificate& e) {
        throw UntrustedCertificate(kUnreachable, e.what(), e.subject(), e.fingerprint());
    } catch (const FtpTlsError& e) {
        throw TargetFailure(FailureKind::Configuration, kUnreachable, e.what());
    } catch (const FtpConnectionError& e) {
        throw TargetFailure(FailureKind::Transient, kUnreachable, e.what());
    } catch (const FtpRefused& e) {
        throw TargetFailure(RefusedKind(e), RefusedState(e), e.what());
    } catch (const FtpLocalFileError& e) {
        throw TargetFailure(FailureKind::FileUnreadable, "Upload failed", e.what());
    } catch (const FtpBadArgument& e) {
        throw TargetFailure(
            doing == Doing::File ? FailureKind::FileUnreadable : FailureKind::Configuration,
            "Upload failed", e.what());
    }
}

}  // namespace

FtpTarget::FtpTarget(FtpOptions options, FtpClient::StatusCallback onStatus)
    : onStatus_(onStatus), client_(std::move(options), std::move(onStatus)) {}

void FtpTarget::configure(FtpSettings settings) {
    settings_ = std::move(settings);
}

void FtpTarget::connectAndLogin() {
    client_.setAccount(settings_.host, settings_.user, settings_.password);
    client_.setTrustedFingerprint(settings_.fingerprint);
    client_.connect();
    client_.login();
    rememberLoginFolder();
}

// The remote folders live in the login folder. A connection made elsewhere
// (the connection test) is left in its login folder too, so PWD tells it.
void FtpTarget::rememberLoginFolder() {
    const std::uint64_t id = client_.connectionId();
    if (id == loginFolderConnection_) {
        return;
    }
    loginFolder_ = client_.currentFolder();
    if (loginFolder_.empty()) {
        loginFolder_ = "/";
    }
    loginFolderConnection_ = id;
    currentFolder_ = loginFolder_;
}

void FtpTarget::open() {
    reconnected_ = false;
    Sorted(Doing::Session, [this] {
        if (!client_.connected()) {
            connectAndLogin();
        }
    });
}

void FtpTarget::enterFolder(const UploadItem& item, bool sameName) {
    // Without a round trip: the folder is known, so no PWD is asked to prove the
    // connection alive.
    client_.dropUnsolicited();
    rememberLoginFolder();
    const std::string folder = RemoteFolderName(item.dayFolder);
    const std::string wanted = JoinRemotePath(loginFolder_, folder);
    if (sameName || currentFolder_ == wanted) {
        return;
    }
    // Unknown while a CWD below is under way: a failure leaves it so, and the next
    // file starts again from the login folder.
    const std::string known = std::exchange(currentFolder_, {});
    // An absolute CWD instead of going up one level: from a login folder other
    // than "/" going up would leave the user's own folder.
    if (known != loginFolder_) {
        client_.changeFolder(loginFolder_);
    }
    currentFolder_ = loginFolder_;
    if (folder.empty()) {
        return;
    }
    if (!ListingHasFolder(client_.list(), folder)) {
        try {
            client_.makeFolder(folder);
        } catch (const FtpRefused&) {
            // A listing not in the Unix long format hides existing folders: MKD
            // is then refused, and CWD still works.
        }
    }
    currentFolder_.clear();
    client_.changeFolder(folder);
    currentFolder_ = wanted;
}

void FtpTarget::send(const UploadItem& item, bool sameName) {
    Sorted(Doing::File, [&] {
        try {
            enterFolder(item, sameName);
        } catch (const FtpAborted&) {
            throw;
        } catch (const FtpConnectionError&) {
            // A connection the server dropped while idle (a 421 waiting in the
            // buffer, or its end) is found out before the file's first command:
            // connect once more.
            if (reconnected_) {
                throw;
            }
            reconnected_ = true;
            connectAndLogin();
            enterFolder(item, sameName);
        }
        // STOR replaces a remote file of the same name, so same-name mode needs no delete.
        client_.store(item.localPath, item.remoteName);
    });
}

void FtpTarget::close() noexcept {
    try {
        client_.settleAbort();
        if (client_.connected()) {
            client_.disconnect();
        }
    } catch (const std::exception& e) {
        try {
            if (onStatus_) {
                onStatus_(util::EscapeControls(std::string("Closing the connection failed: ") +
                                               e.what()));
            }
        } catch (...) {  // a receiver failing while told of a failure has nowhere to report
        }
    }
}

void FtpTarget::requestAbort() noexcept {
    client_.requestAbort();
}

bool FtpTarget::connected() const {
    return client_.connected();
}

void FtpTarget::check(const std::string& localPath, std::string_view remoteName) {
    Sorted(Doing::Session, [&] {
        client_.setAccount(settings_.host, settings_.user, settings_.password);
        client_.setTrustedFingerprint(settings_.fingerprint);
        if (client_.connected()) {
            client_.abort();
            client_.disconnect();
        }
        client_.connect();
        if (client_.connected()) {
            client_.login();
            try {
                client_.append(localPath, remoteName);
            } catch (const FtpRefused& e) {
                // ProFTPD refuses to append to a file that exists (451 "Append/Restart
                // not permitted") unless AllowStoreRestart is on, while uploads work:
                // the file is stored whole instead, so the test shows what uploads meet.
                if (e.command() != "APPE") {
                    throw;
                }
                client_.store(localPath, remoteName);
            }
        }
    });
}

WorkerTarget FtpWorkerTarget(FtpOptions options, FtpClient::StatusCallback onStatus) {
    auto target = std::make_unique<FtpTarget>(std::move(options), std::move(onStatus));
    FtpTarget* ftp = target.get();
    return WorkerTarget{
        .target = std::move(target),
        .enabled = [](const UploadShared& shared) { return shared.Use_FTP; },
        // The pinned certificate is left out: trusting one is a connection test's
        // decision, which ends the wait by itself.
        .account =
            [](const UploadShared& shared) {
                return shared.Ftp.host + '\n' + shared.Ftp.user + '\n' + shared.Ftp.password;
            },
        .configure = [ftp](const UploadShared& shared) { ftp->configure(shared.Ftp); },
    };
}

std::unique_ptr<UploadWorker> MakeFtpWorker(UploadShared& shared, UploadCallbacks callbacks,
                                            FtpOptions options, UploadJournal* journal,
                                            bool extraSession) {
    const RetryOptions retry{options.retryBase, options.retryCap, options.refusalSpan};
    WorkerTarget target = FtpWorkerTarget(std::move(options), callbacks.onStatus);
    target.extraSession = extraSession;
    return std::make_unique<UploadWorker>(shared, std::move(callbacks), std::move(target), retry,
                                          journal);
}

std::unique_ptr<TargetSessions> MakeFtpSessions(UploadShared& shared, UploadCallbacks callbacks,
                                                FtpOptions options, UploadJournal* journal,
                                                std::string journalPath,
                                                std::chrono::milliseconds openAfter) {
    auto make = [&shared, callbacks, options, journal,
                 journalPath = std::move(journalPath)](int index) -> OpenedSession {
        if (index == 0) {
            return {nullptr, MakeFtpWorker(shared, callbacks, options, journal)};
        }
        OpenedSession session;
        if (journal != nullptr) {
            try {
                session.journal = std::make_unique<UploadJournal>(journalPath);
            } catch (const JournalError& e) {
                // Without the journal its sent files would be sent again after a restart.
                if (callbacks.onStatus) {
                    callbacks.onStatus(util::EscapeControls(
                        "no further FTP session: the upload journal cannot be opened again: " +
                        std::string(e.what())));
                }
                return {};
            }
        }
        const std::string name = "FTP session " + std::to_string(index + 1) + ": ";
        UploadCallbacks own;
        own.onUploaded = callbacks.onUploaded;
        if (callbacks.onStatus) {
            own.onStatus = [name, onStatus = callbacks.onStatus](const std::string& text) {
                if (text.starts_with("Upload failed") || text.starts_with("Given up on")) {
                    onStatus(name + text);
                }
            };
        }
        session.worker =
            MakeFtpWorker(shared, std::move(own), options, session.journal.get(), true);
        return session;
    };
    return std::make_unique<TargetSessions>(
        shared, std::move(make),
        [](const UploadShared& s) { return s.Use_Same_File_Name ? 1 : s.Max_Connections; },
        FtpFilesWaitUntaken, openAfter);
}

}  // namespace vardeno::upload
