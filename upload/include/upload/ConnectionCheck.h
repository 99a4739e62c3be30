#pragma once
// What a target may offer the connection test besides UploadTarget: a fresh
// session with the settings as they stand and a small file appended on the far
// side as proof that files can go there. A target without it has no test.

#include <string>
#include <string_view>

#include "upload/TargetFailure.h"

namespace vardeno::upload {

class ConnectionCheck {
  public:
    virtual ~ConnectionCheck() = default;
    // Ends the session that is open, opens a fresh one and appends the bytes of
    // `localPath` to the remote file `remoteName`, creating it. Runs on the calling
    // thread while the worker is idle. Throws TargetError (UntrustedCertificate for
    // a certificate the user may choose to pin).
    virtual void check(const std::string& localPath, std::string_view remoteName) = 0;
};

}  // namespace vardeno::upload
