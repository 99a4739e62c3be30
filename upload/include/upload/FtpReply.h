#pragma once
// Reading what an FTP server says: replies on the control connection
// (RFC 959, section 4.2), passive-mode addresses and the server name typed by
// the user. Free functions and a value-type parser, no sockets.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vardeno::upload {

struct FtpReply {
    int code = 0;      // three digits, 100..599
    std::string text;  // the reply's lines without the code prefix of the first and last,
                       // joined by "\n"
    friend bool operator==(const FtpReply&, const FtpReply&) = default;
};

// Splits the control connection's byte stream into complete replies. A reply
// ends only at a line holding the same code followed by a space, so multi-line
// greetings and 226/250 replies with extra lines stay in step.
class ReplyParser {
  public:
    // Replies (or unterminated lines) longer than this are a protocol error.
    static constexpr std::size_t kMaxReplyBytes = 256 * 1024;

    void feed(std::string_view bytes) { buffer_.append(bytes); }

    // The next complete reply, or nothing when more bytes are needed. Throws
    // std::runtime_error when the bytes are not an FTP reply.
    std::optional<FtpReply> next();

    void clear() { buffer_.clear(); }

  private:
    std::string buffer_;
};

// Port of a PASV reply such as "Entering Passive Mode (127,0,0,1,195,80)". The
// address in the reply is ignored on purpose: data connections always go to
// the control connection's peer.
std::optional<std::uint16_t> ParsePasvPort(std::string_view replyText);

// Port of an EPSV reply such as "Entering Extended Passive Mode (|||6446|)".
std::optional<std::uint16_t> ParseEpsvPort(std::string_view replyText);

// Folder of a PWD reply: the text between the first two double quotes, empty
// when there are not two.
std::string FolderOfPwdReply(std::string_view replyText);

// How the control and data connections are protected.
enum class FtpSecurity {
    Plain,     // no TLS
    Explicit,  // AUTH TLS after the greeting, required (RFC 4217)
    Implicit,  // TLS from the first byte
};

struct ServerAddress {
    std::string host;
    std::uint16_t port = 21;
    FtpSecurity security = FtpSecurity::Plain;
    friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// "host", "host:port", "[v6-address]", "[v6-address]:port" or a bare IPv6
// address, optionally after "ftp://" (plain), "ftpes://" (explicit TLS) or
// "ftps://" (implicit TLS), the scheme in any case and one trailing "/"
// allowed; port 21 when none is given, 990 for ftps://. Throws
// std::invalid_argument with a clear message for an empty host, a bad port,
// another scheme or a path.
ServerAddress ParseServerAddress(std::string_view text);

// True when the text holds CR, LF or NUL, which would end a command line early.
bool BreaksCommandLine(std::string_view text);

}  // namespace vardeno::upload
