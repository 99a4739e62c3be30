// The log's lines for the object store: each file sent, a failure told once however
// often it repeats, and once more, with its count, when files go again.
#include "app/EventLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vardeno::app {
namespace {

TEST(EventLog, TheObjectStoresLinesTellEachFileAndAFailureOnce) {
    std::vector<std::string> lines;
    std::uint64_t now = 0;
    EventLog log(
        [&](LogLevel level, std::string_view kind, std::string_view text) {
            lines.push_back(std::string(level == LogLevel::Error ? "E " : "I ") +
                            std::string(kind) + " " + std::string(text));
        },
        [&] { return now; });
    log.s3Uploaded("I_16_50_40__00001.jpg");
    for (int i = 0; i < 3; ++i) {
        log.s3Text("Upload failed: cannot send I_16_50_41__00002.jpg: connection refused");
        log.s3Text("Store unreachable, next try in 2 s");
        now += 1000;
    }
    log.ftpText("Transfer complete");  // FTP's own lines end nothing of the store's
    log.s3Uploaded("I_16_50_41__00002.jpg");
    EXPECT_EQ((std::vector<std::string>{
                  "I s3 uploaded I_16_50_40__00001.jpg",
                  "E s3 Upload failed: cannot send I_16_50_41__00002.jpg: connection refused",
                  "I ftp Transfer complete",
                  "I s3 uploading again after 3 failed attempts",
                  "I s3 uploaded I_16_50_41__00002.jpg",
              }),
              lines);
}

}  // namespace
}  // namespace vardeno::app
