/*
 * Reads whole files and replaces them so that readers of the path find either the old content or
 * the new. A replacement is built beside the target under a random name, given the old
 * permissions, written, flushed and closed, and only then renamed into place. That order carries
 * the guarantee: a failure before the rename leaves the target alone. Descriptors are owned by Fd,
 * and failures are thrown with the path and the system's reason.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

namespace vardeno::settings::detail {
namespace {

// The temporary file shares this folder with its target, and the folder is flushed after the
// rename. "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string randomSuffix() {
    std::random_device device;
    std::uniform_int_distribution<unsigned> digit(0, 15);
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix.push_back("0123456789abcdef"[digit(device)]);
    }
    return suffix;
}

}  // namespace

std::string SystemError(std::string_view what, const std::string& path, int error) {
    return std::string(what) + " " + path + ": " + std::strerror(error);
}

std::string ReadWholeFile(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return {};
        }
        throw std::runtime_error(SystemError("cannot open", path, errno));
    }
    struct stat info {};
    // Examines the open descriptor, not the path, so the check concerns the very file that is
    // read. A directory opens for reading without an error and is refused here.
    if (::fstat(fd.get(), &info) != 0) {
        throw std::runtime_error(SystemError("cannot examine", path, errno));
    }
    if (!S_ISREG(info.st_mode)) {
        throw std::runtime_error("cannot read " + path + ": not a regular file");
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(SystemError("cannot read", path, errno));
        }
        if (n == 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

void ReplaceWholeFile(const std::string& path, std::string_view bytes) {
    const std::string folder = folderOf(path);
    std::string tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
        tmp = path + ".tmp-" + randomSuffix();
        // 0666 so that the user's umask decides, as for any new file.
        raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // Only a name already taken is worth another try; other errors would repeat. O_EXCL makes
        // sure that an existing file is never opened.
        if (raw < 0 && errno != EEXIST) {
            break;
        }
    }
    if (raw < 0) {
        throw std::runtime_error(SystemError("cannot create a temporary file for", path, errno));
    }
    Fd fd(raw);
    auto fail = [&](std::string_view what) {
        // Saved first, because unlink may change errno. This always throws, so the code after a
        // call to it does not run.
        const int error = errno;
        ::unlink(tmp.c_str());
        throw std::runtime_error(SystemError(what, path, error));
    };

    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // fchmod is not subject to the umask, so the old bits arrive exactly.
        if (::fchmod(fd.get(), old.st_mode & 07777) != 0) {
            fail("cannot set the permissions of the new");
        }
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("cannot write");
        }
        // A write may take only part of the bytes; the next one continues from there.
        done += static_cast<std::size_t>(n);
    }
    // Must come before the rename, or a crash could leave the new name on a file whose data never
    // reached the disk.
    if (::fsync(fd.get()) != 0) {
        fail("cannot flush");
    }
    if (fd.close() != 0) {
        fail("cannot close");
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        fail("cannot replace");
    }
    // Make the rename itself durable; the new file is complete either way.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// Tries each prefix in turn: "/a/b" makes "/a", then "/a/b". The umask can narrow `mode`.
bool MakeFolders(const std::string& folder, mode_t mode) {
    std::string path;
    std::size_t pos = 0;
    while (pos <= folder.size()) {
        auto slash = folder.find('/', pos);
        if (slash == std::string::npos) {
            slash = folder.size();
        }
        path = folder.substr(0, slash);
        pos = slash + 1;
        if (path.empty() || path == "." || path == "..") {
            continue;
        }
        if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // EEXIST is also what a plain file of that name gives, so the end result is checked.
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace vardeno::settings::detail
