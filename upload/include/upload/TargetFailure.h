#pragma once
// A target's failure with the few words the status line shows while the next try
// waits ("Log-in refused", "Server refused STOR (452)"). A TargetError without them
// shows as "Upload failed".

#include <string>
#include <utility>

#include "upload/UploadTarget.h"

namespace vardeno::upload {

class TargetFailure : public TargetError {
  public:
    TargetFailure(FailureKind kind, std::string state, const std::string& message)
        : TargetError(kind, message), state_(std::move(state)) {}
    const std::string& state() const { return state_; }

  private:
    std::string state_;
};

// The server's certificate could not be verified and is not the pinned one; the
// connection test offers to pin it, nothing trusts it by itself.
class UntrustedCertificate : public TargetFailure {
  public:
    UntrustedCertificate(std::string state, const std::string& message, std::string subject,
                         std::string fingerprint)
        : TargetFailure(FailureKind::Configuration, std::move(state), message),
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

}  // namespace vardeno::upload
