#include "settings/SodiumProtector.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <vector>

#include "FileIo.h"

namespace vardeno::settings {
namespace {

using detail::Fd;

// The key, wiped from memory when it goes.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Throws when the key file is missing, unreadable or not a key.
void readKey(const std::string& path, Key& key) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        throw std::runtime_error(detail::SystemError("cannot open", path, errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size != static_cast<off_t>(key.bytes.size())) {
        throw std::runtime_error("cannot use " + path + ": not a key file");
    }
    std::size_t done = 0;
    while (done < key.bytes.size()) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + done, key.bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw std::runtime_error(detail::SystemError("cannot read", path, n < 0 ? errno : EIO));
        }
        done += static_cast<std::size_t>(n);
    }
}

// Creates the key file; false when another one was there first.
bool createKey(const std::string& folder, const std::string& path, Key& key) {
    if (!detail::MakeFolders(folder, 0700)) {
        throw std::runtime_error(detail::SystemError("cannot create the folder", folder, errno));
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST) {
            return false;
        }
        throw std::runtime_error(detail::SystemError("cannot create", path, errno));
    }
    crypto_secretbox_keygen(key.bytes.data());
    std::size_t done = 0;
    while (done < key.bytes.size()) {
        const ssize_t n = ::write(fd.get(), key.bytes.data() + done, key.bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0 || ::fchmod(fd.get(), 0600) != 0) {
            const int error = n < 0 ? errno : EIO;
            ::unlink(path.c_str());
            throw std::runtime_error(detail::SystemError("cannot write", path, error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        throw std::runtime_error(detail::SystemError("cannot flush", path, error));
    }
    return true;
}

}  // namespace

SodiumProtector::SodiumProtector(std::string keyFolder) : keyFolder_(std::move(keyFolder)) {
    if (sodium_init() < 0) {
        throw std::runtime_error("cannot start libsodium");
    }
    if (keyFolder_.empty()) {
        keyFolder_ = "./";
    } else if (keyFolder_.back() != '/') {
        keyFolder_.push_back('/');
    }
    keyPath_ = keyFolder_ + "secret.key";
}

std::string SodiumProtector::protect(std::string_view clear) {
    if (clear.empty()) {
        return {};
    }
    Key key;
    struct stat info {};
    if (::lstat(keyPath_.c_str(), &info) == 0 || !createKey(keyFolder_, keyPath_, key)) {
        readKey(keyPath_, key);
    }
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                   clear.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(clear.data()), clear.size(),
                          box.data(), key.bytes.data());
    std::string text(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), box.data(), box.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return std::string(kPrefix) + text;
}

std::string SodiumProtector::unprotect(std::string_view stored) {
    if (stored.substr(0, kPrefix.size()) != kPrefix) {
        return std::string(stored);  // written without protection: the clear password
    }
    const std::string_view text = stored.substr(kPrefix.size());
    std::vector<unsigned char> box(text.size() / 4 * 3 + 3);
    std::size_t boxSize = 0;
    if (sodium_base642bin(box.data(), box.size(), text.data(), text.size(), nullptr, &boxSize,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        boxSize < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
        return {};
    }
    try {
        Key key;
        readKey(keyPath_, key);
        const std::size_t clearSize =
            boxSize - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
        std::string clear(clearSize, '\0');
        if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                       box.data() + crypto_secretbox_NONCEBYTES,
                                       boxSize - crypto_secretbox_NONCEBYTES, box.data(),
                                       key.bytes.data()) != 0) {
            return {};  // another key's value, or damaged
        }
        return clear;
    } catch (const std::exception&) {
        return {};
    }
}

std::unique_ptr<SecretProtector> PlatformSecretProtector(const std::string& keyFolder) {
    return std::make_unique<SodiumProtector>(keyFolder);
}

}  // namespace vardeno::settings
