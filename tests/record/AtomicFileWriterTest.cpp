#include "record/AtomicFileWriter.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempFolder.h"

namespace vardeno::record {
namespace {

// Limits the size of any file this process writes, so a write fails half-way
// with "File too large" as it would on a full disk.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, oldHandler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

std::string ErrorOf(AtomicFileWriter& writer, const std::string& target,
                    const std::vector<std::uint8_t>& bytes) {
    try {
        writer.write(target, bytes);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

TEST(AtomicFileWriter, WritesAndReplacesWholeFiles) {
    TempFolder dir;
    AtomicFileWriter writer;
    const std::string target = dir.dest() + "a.jpg";
    writer.write(target, Bytes(50000, 1));
    EXPECT_EQ(Bytes(50000, 1), ReadFile(target));
    writer.write(target, Bytes(300, 2));  // shorter: nothing of the old file stays
    EXPECT_EQ(Bytes(300, 2), ReadFile(target));
    writer.write(target, {});
    EXPECT_TRUE(ReadFile(target).empty());
    EXPECT_EQ((std::set<std::string>{"a.jpg"}), Tree(dir.path()));
}

TEST(AtomicFileWriter, FailuresNameThePathAndTheReasonAndLeaveNothing) {
    TempFolder dir;
    AtomicFileWriter writer;
    WriteTextFile(dir.path() / "plain", "x");
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    WriteTextFile(dir.path() / "old.jpg", "old contents");

    EXPECT_EQ("Cannot write " + dir.dest() + "missing/a.jpg: No such file or directory",
              ErrorOf(writer, dir.dest() + "missing/a.jpg", Bytes(10, 0)));
    EXPECT_EQ("Cannot write " + dir.dest() + "plain/a.jpg: Not a directory",
              ErrorOf(writer, dir.dest() + "plain/a.jpg", Bytes(10, 0)));
    EXPECT_EQ("Cannot write " + dir.dest() + "folder.jpg: Is a directory",
              ErrorOf(writer, dir.dest() + "folder.jpg", Bytes(10, 0)));
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ("Cannot write " + dir.dest() + "old.jpg: File too large",
                  ErrorOf(writer, dir.dest() + "old.jpg", Bytes(50000, 3)));
    }
    const auto old = ReadFile(dir.path() / "old.jpg");
    EXPECT_EQ("old contents", std::string(old.begin(), old.end()));
    EXPECT_EQ((std::set<std::string>{"plain", "folder.jpg", "old.jpg"}), Tree(dir.path()));
}

}  // namespace
}  // namespace vardeno::record
