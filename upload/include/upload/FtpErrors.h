#pragma once
// What can go wrong in an FTP operation, by kind, so that the upload run can
// tell a lost connection (try again later) from a refusal of the file itself.

#include <stdexcept>
#include <string>
#include <utility>

namespace vardeno::upload {

class FtpError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The network or the server's side of the connection failed: name not found,
// connection refused or lost, no reply in time, a reply that is not FTP, 421.
class FtpConnectionError : public FtpError {
  public:
    using FtpError::FtpError;
};

// The connection was aborted from another thread.
class FtpAborted : public FtpConnectionError {
  public:
    using FtpConnectionError::FtpConnectionError;
};

// The TLS layer failed: AUTH TLS refused, the handshake failed, TLS older
// than 1.2. Nothing of the log-in has been sent.
class FtpTlsError : public FtpConnectionError {
  public:
    using FtpConnectionError::FtpConnectionError;
};

// The server's certificate could not be verified against the system's CA
// store and is not the pinned one (or has changed since it was pinned). The
// connection test offers to pin it; nothing trusts it by itself.
class FtpUntrustedCertificate : public FtpTlsError {
  public:
    FtpUntrustedCertificate(const std::string& message, std::string subject,
                            std::string fingerprint)
        : FtpTlsError(message),
          subject_(std::move(subject)),
          fingerprint_(std::move(fingerprint)) {}
    // The certificate's subject in one line ("CN = nas.local, O = Home").
    const std::string& subject() const { return subject_; }
    // SHA-256 as `openssl x509 -fingerprint -sha256` prints it.
    const std::string& fingerprint() const { return fingerprint_; }

  private:
    std::string subject_;
    std::string fingerprint_;
};

// The server answered with a reply the operation does not accept.
class FtpRefused : public FtpError {
  public:
    FtpRefused(int code, std::string command, const std::string& message)
        : FtpError(message), code_(code), command_(std::move(command)) {}
    int code() const { return code_; }
    // The command the server refused ("STOR", "MKD", "USER", ...).
    const std::string& command() const { return command_; }

  private:
    int code_;
    std::string command_;
};

// The local file to upload is missing or unreadable.
class FtpLocalFileError : public FtpError {
  public:
    using FtpError::FtpError;
};

// An argument that cannot be sent: CR, LF or NUL in it, or a bad server name.
class FtpBadArgument : public FtpError {
  public:
    using FtpError::FtpError;
};

}  // namespace vardeno::upload
