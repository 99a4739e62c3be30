#include "settings/SodiumProtector.h"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "util/Files.h"

namespace vardeno::settings {

// The key, wiped from memory when it goes.
struct SodiumProtector::Key {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

namespace {

constexpr std::uint32_t kPrivateMode = 0600;

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
    throw std::runtime_error("cannot use " + path + ": " + why);
}

// Creates the key file; false when another one was there first.
bool CreateKey(const std::string& folder, const std::string& path,
               std::span<const unsigned char> key) {
    if (const auto error = util::MakeFolders(folder, util::FolderAccess::Private)) {
        throw std::runtime_error("cannot write " + path + ": " + error.message());
    }
    return util::CreatePrivateFile(path, std::as_bytes(key));
}

}  // namespace

SodiumProtector::SodiumProtector(std::string keyFolder) : keyFolder_(std::move(keyFolder)) {
    if (sodium_init() < 0) {
        throw std::runtime_error("cannot start libsodium");
    }
    keyFolder_ = util::WithSeparator(std::move(keyFolder_));
    keyPath_ = keyFolder_ + "secret.key";
}

// Read straight into the key, so no copy of it is left in freed memory.
void SodiumProtector::readKey(Key& key) {
    const util::EntryFacts facts = util::FactsOf(keyPath_);
    const std::string remedy = "move it away and type the password again (a new key is made)";
    switch (facts.kind) {
        case util::EntryKind::Missing:
            Refuse(keyPath_, "there is no key");
        case util::EntryKind::Link:
            // A link could lead anyone's file in as the key, or the key out.
            Refuse(keyPath_, "a symbolic link, not the key itself; " + remedy);
        case util::EntryKind::Folder:
        case util::EntryKind::Other:
            Refuse(keyPath_, "not a regular file; " + remedy);
        case util::EntryKind::File:
            break;
    }
    if (facts.owner != util::CurrentUser()) {
        Refuse(keyPath_, "it belongs to user " + std::to_string(facts.owner) + ", not to user " +
                             std::to_string(util::CurrentUser()) +
                             "; give it to this user (chown) or " + remedy);
    }
    if (facts.size != key.bytes.size()) {
        Refuse(keyPath_, "not a key file (" + std::to_string(facts.size) + " bytes, a key has " +
                             std::to_string(key.bytes.size()) + "); " + remedy);
    }
    if ((facts.permissions & 077) != 0) {
        try {
            util::SetPermissions(keyPath_, kPrivateMode);
        } catch (const std::runtime_error& e) {
            Refuse(keyPath_, std::string("other users may read it, and ") + e.what() +
                                 "; make it private (chmod 600)");
        }
        notes_.push_back(keyPath_ +
                         " could be read by other users; it is private now (mode 0600).");
    }
    util::InputFile file = util::OpenForReading(keyPath_, util::Links::Refuse);
    if (file.size() != key.bytes.size() ||
        file.read(std::as_writable_bytes(std::span(key.bytes))) != key.bytes.size()) {
        Refuse(keyPath_, "not a key file; " + remedy);
    }
}

std::string SodiumProtector::protect(std::string_view clear) {
    if (clear.empty()) {
        return {};
    }
    Key key;
    bool created = false;
    if (util::FactsOf(keyPath_).kind == util::EntryKind::Missing) {
        crypto_secretbox_keygen(key.bytes.data());
        created = CreateKey(keyFolder_, keyPath_, key.bytes);
    }
    if (!created) {
        readKey(key);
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
        throw std::runtime_error("the stored value is damaged");
    }
    Key key;
    readKey(key);
    const std::size_t clearSize = boxSize - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES;
    std::string clear(clearSize, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   box.data() + crypto_secretbox_NONCEBYTES,
                                   boxSize - crypto_secretbox_NONCEBYTES, box.data(),
                                   key.bytes.data()) != 0) {
        throw std::runtime_error("the stored value was protected with another key than " +
                                 keyPath_ + ", or it is damaged");
    }
    return clear;
}

std::vector<std::string> SodiumProtector::takeNotes() {
    return std::exchange(notes_, {});
}

std::unique_ptr<SecretProtector> PlatformSecretProtector(const std::string& keyFolder) {
    return std::make_unique<SodiumProtector>(keyFolder);
}

}  // namespace vardeno::settings
