#pragma once
// The FTP client the upload worker and the connection test share: one control
// connection, passive data connections, one function per operation. Every
// operation blocks the calling thread until it is done, fails, or the reply
// deadline passes; failures throw the kinds of FtpErrors.h.
//
// One thread at a time runs operations (the upload thread during runs, the UI
// thread in the connection test while the worker is idle). Only connected(),
// connectionId() and requestAbort() may be called from another thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vardeno::upload {

struct FtpOptions {
    // Longest wait for a reply, a connection or a data block.
    std::chrono::milliseconds replyTimeout{60'000};
    // Longest wait for the server's answer to ABOR and QUIT.
    std::chrono::milliseconds abortWait{2'000};
    // The upload worker's wait after a failed run: `retryBase` after the first,
    // doubling with each failure in a row up to `retryCap`.
    std::chrono::milliseconds retryBase{2'000};
    std::chrono::milliseconds retryCap{60'000};
    // A file is given up only when the server has refused it for good (5xx)
    // kMaxRefusals times over at least this long.
    std::chrono::milliseconds refusalSpan{60'000};
    // Sees every command line sent, password masked; for tests and diagnostics.
    std::function<void(const std::string&)> commandTrace;
};

class FtpClient {
  public:
    // Receives the progress texts ("Connecting to 127.0.0.1.", "Transfer
    // complete", ...). Called on the thread that runs the operation.
    using StatusCallback = std::function<void(const std::string&)>;

    explicit FtpClient(FtpOptions options = {}, StatusCallback onStatus = {});
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Server (the forms of ParseServerAddress: "host", "host:port",
    // "ftpes://host" for explicit TLS, "ftps://host" for implicit TLS...), user
    // and password for the next connect and log-in.
    void setAccount(std::string host, std::string user, std::string password);
    // The SHA-256 fingerprint of the server certificate to trust although it
    // cannot be verified (a self-signed one); empty for none. Only this
    // certificate is then accepted.
    void setTrustedFingerprint(std::string fingerprint);

    // Opens the control connection and reads the 220 greeting. With TLS: the
    // handshake (first, or after AUTH TLS), the certificate check, PBSZ 0 and
    // PROT P; any of them failing closes the connection before the log-in.
    void connect();
    // USER, PASS when asked (331), TYPE I. A refused log-in closes the connection.
    void login();
    // PWD: the folder between the reply's first two double quotes.
    std::string currentFolder();
    // Reads what the server sent on its own, without a round trip: a 421 or the end
    // of an idle connection throws FtpConnectionError (and closes).
    void dropUnsolicited();
    // CDUP.
    void changeUp();
    // TYPE A, LIST over a passive data connection, TYPE I: the listing's lines.
    std::vector<std::string> list();
    // MKD.
    void makeFolder(std::string_view name);
    // CWD.
    void changeFolder(std::string_view path);
    // STOR under a hidden temporary name, then RNFR/RNTO to `remoteName`, so no
    // reader sees half a file; replaces a remote file of the same name. A server
    // that refuses the rename for good gets STOR under the final name from then on.
    void store(const std::string& localPath, std::string_view remoteName);
    // APPE: adds the file's bytes to the end of the remote file, creating it.
    void append(const std::string& localPath, std::string_view remoteName);
    // ABOR on an idle connection; any reply, or none within abortWait, is accepted.
    void abort();
    // QUIT, then the connection is closed, whatever the server answers.
    void disconnect();

    // Any thread: ends what the client is doing at once. The operation under
    // way (or the next one) closes the data connection, sends ABOR and QUIT,
    // waits at most abortWait for a reply, closes and throws FtpAborted.
    void requestAbort();
    // The operating thread: carries out an abort that was requested while no
    // operation ran. Nothing happens when none is pending.
    void settleAbort();

    // Any thread: the control connection is open as far as the client knows.
    bool connected() const;
    // Any thread: changes with every successful connect.
    std::uint64_t connectionId() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vardeno::upload
