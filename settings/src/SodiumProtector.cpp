#include "settings/SodiumProtector.h"

#include <sodium.h>

#include <array>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "util/Files.h"

namespace vardeno::settings {
namespace {

// The key, wiped from memory when it goes.
struct Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

// Throws when the key file is missing, unreadable or not a key. Read straight into
// the key, so no copy of it is left in freed memory.
void readKey(const std::string& path, Key& key) {
    util::InputFile file = util::OpenForReading(path, util::Links::Refuse);
    if (file.size() != key.bytes.size() ||
        file.read(std::as_writable_bytes(std::span(key.bytes))) != key.bytes.size()) {
        throw std::runtime_error("cannot use " + path + ": not a key file");
    }
}

// Creates the key file; false when another one was there first.
bool createKey(const std::string& folder, const std::string& path, Key& key) {
    if (const auto error = util::MakeFolders(folder, util::FolderAccess::Private)) {
        throw std::runtime_error("cannot write " + path + ": " + error.message());
    }
    crypto_secretbox_keygen(key.bytes.data());
    return util::CreatePrivateFile(path, std::as_bytes(std::span(key.bytes)));
}

}  // namespace

SodiumProtector::SodiumProtector(std::string keyFolder) : keyFolder_(std::move(keyFolder)) {
    if (sodium_init() < 0) {
        throw std::runtime_error("cannot start libsodium");
    }
    keyFolder_ = util::WithSeparator(std::move(keyFolder_));
    keyPath_ = keyFolder_ + "secret.key";
}

std::string SodiumProtector::protect(std::string_view clear) {
    if (clear.empty()) {
        return {};
    }
    Key key;
    if (!createKey(keyFolder_, keyPath_, key)) {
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
