#pragma once
// The FTP target's settings as the user typed them.

#include <string>

namespace vardeno::upload {

struct FtpSettings {
    std::string host;  // the forms of ParseServerAddress ("host:port", "ftpes://host", ...)
    std::string user;
    std::string password;
    std::string fingerprint;  // the pinned server certificate, empty for none

    friend bool operator==(const FtpSettings&, const FtpSettings&) = default;
};

}  // namespace vardeno::upload
