#pragma once
// Whole-file reads and crash-safe replacement, and folder creation. POSIX.

#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace vardeno::settings::detail {

// An open file descriptor, closed on every path.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now so that a failing close can be reported.
    int close() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

// The file's bytes; a file that does not exist reads as empty. Throws
// std::runtime_error naming the path and the reason.
std::string ReadWholeFile(const std::string& path);

// Writes `bytes` to a temporary file in the file's folder, flushes it to disk and
// renames it over `path`, so a crash or a full disk leaves either the old or the new
// file. A replaced file keeps its permission bits. Throws std::runtime_error; the old
// file is then untouched and the temporary file removed.
void ReplaceWholeFile(const std::string& path, std::string_view bytes);

// Creates `folder` and its missing parents with `mode`; folders already there keep
// theirs. Returns false when the folder is not there afterwards.
bool MakeFolders(const std::string& folder, mode_t mode);

std::string SystemError(std::string_view what, const std::string& path, int error);

}  // namespace vardeno::settings::detail
