// Feeds arbitrary server bytes, split at arbitrary points, to the reply reader
// and the passive-reply parsers: they must never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "upload/FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    vardeno::upload::ReplyParser parser;
    try {
        parser.feed(bytes.substr(0, split));
        while (parser.next()) {
        }
        parser.feed(bytes.substr(split));
        while (auto reply = parser.next()) {
            if (reply->code < 100 || reply->code > 599) __builtin_trap();
            (void)vardeno::upload::ParsePasvPort(reply->text);
            (void)vardeno::upload::ParseEpsvPort(reply->text);
            (void)vardeno::upload::FolderOfPwdReply(reply->text);
        }
    } catch (const std::runtime_error&) {
    }
    (void)vardeno::upload::ParsePasvPort(bytes);
    (void)vardeno::upload::ParseEpsvPort(bytes);
    try {
        (void)vardeno::upload::ParseServerAddress(bytes);
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
