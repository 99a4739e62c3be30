#pragma once
// The object store's settings as the [s3] section holds them, apart from the target so
// that the shared upload settings can carry them.

#include <string>

namespace vardeno::upload {

// What the [s3] section of the settings holds.
struct S3Settings {
    std::string endpoint;  // "https://s3.example.com", "http://127.0.0.1:7480"
    std::string region = "us-east-1";
    std::string bucket;
    std::string prefix;  // first part of every key; the host name by default
    std::string accessKey;
    std::string secretKey;
    bool pathStyle = true;  // endpoint/bucket/key; false: bucket.endpoint/key
    std::string caFile;     // trusted besides the system's CA store; empty for none

    friend bool operator==(const S3Settings&, const S3Settings&) = default;
};

}  // namespace vardeno::upload
