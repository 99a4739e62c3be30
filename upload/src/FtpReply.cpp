/*
 * Turns the bytes an FTP server sends into replies, and pulls ports, folders and server addresses
 * out of text. Only ReplyParser keeps state: next() cuts one complete reply off the front of
 * buffer_ and leaves the rest for later calls. The other functions work on the text they are
 * given, and the ones that read ports share ParseNumber for its length and range checks. Failure
 * is told in two ways: next() and ParseServerAddress throw with a message, while the PASV, EPSV
 * and PWD readers return nothing or an empty string.
 */
#include "upload/FtpReply.h"

#include <charconv>
#include <stdexcept>

namespace vardeno::upload {

namespace {

// A plain range test, independent of the locale and well defined for negative char values, which
// std::isdigit is not.
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool StartsWithCode(std::string_view line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

// Line without its terminator; a CR before the LF is dropped, a lone LF accepted.
std::string_view StripEol(std::string_view line) {
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    // Tested only once the LF is gone, because in "\r\n" the CR is not the last character before
    // that. One CR at most is dropped.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return line;
}

// Decimal digits only: from_chars takes no blank or plus sign, and no minus for an unsigned type.
// Five characters are enough for 65535 and cannot overflow; leading zeros count towards them, so
// "00021" gives 21 and "000021" is refused.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned max) {
    if (text.empty() || text.size() > 5) {
        return std::nullopt;
    }
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing characters, such as "21a", where from_chars by itself would
    // report success with 21.
    if (ec != std::errc() || end != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

// Returns nothing while the reply is incomplete. Progress is not kept between calls: the next one
// scans again from the start of buffer_, which changes only when a whole reply is taken. After a
// throw the same bytes are therefore still there, and another call throws again.
std::optional<FtpReply> ReplyParser::next() {
    const std::string_view all = buffer_;
    std::size_t lineStart = 0;
    std::string firstCode;
    FtpReply reply;
    while (true) {
        const std::size_t eol = all.find('\n', lineStart);
        if (eol == std::string_view::npos) {
            // Bounds a reply whose end has not arrived, so a server that never finishes one cannot
            // make the buffer grow without limit.
            if (all.size() > kMaxReplyBytes) {
                throw std::runtime_error("reply from the server is longer than " +
                                         std::to_string(kMaxReplyBytes) + " bytes");
            }
            return std::nullopt;
        }
        const std::string_view line = StripEol(all.substr(lineStart, eol + 1 - lineStart));
        lineStart = eol + 1;
        // Needed besides the check above: a large chunk can hold many complete lines, and the
        // search would then pass the limit without ever running out of line ends.
        if (lineStart > kMaxReplyBytes) {
            throw std::runtime_error("reply from the server is longer than " +
                                     std::to_string(kMaxReplyBytes) + " bytes");
        }
        // An empty firstCode marks the first line, the only one that must have the form of a
        // reply: a code starting with 1 to 5, then a space, a hyphen or nothing.
        if (firstCode.empty()) {
            if (!StartsWithCode(line) || line[0] < '1' || line[0] > '5' ||
                (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
                throw std::runtime_error("server sent something that is not an FTP reply: '" +
                                         std::string(line.substr(0, 80)) + "'");
            }
            firstCode = std::string(line.substr(0, 3));
            reply.code = std::stoi(firstCode);
            reply.text = std::string(line.substr(line.size() > 3 ? 4 : 3));
            // "220 Ready" and a bare "220" are whole replies; "220-Welcome" opens one that runs
            // over several lines.
            if (line.size() <= 3 || line[3] == ' ') {
                break;
            }
            continue;
        }
        // Inner lines may say anything, even start with another code; only
        // "<same code><space>" ends the reply.
        reply.text += '\n';
        if (line.size() >= 4 && line.substr(0, 3) == firstCode && line[3] == ' ') {
            reply.text += line.substr(4);
            break;
        }
        // The bare code also ends the reply. The newline added above stays, so the text then ends
        // in an empty line.
        if (line == firstCode) {
            break;
        }
        reply.text += line;
    }
    // Done last, since the views above point into buffer_; the reply holds copies. Bytes of a
    // following reply move to the front for the next call.
    buffer_.erase(0, lineStart);
    return reply;
}

std::optional<std::uint16_t> ParsePasvPort(std::string_view text) {
    // Six comma-separated numbers 0..255, wherever they stand (some servers
    // leave out the parentheses).
    for (std::size_t start = 0; start < text.size(); ++start) {
        // Tries only the start of a run of digits. Otherwise "1192,168,1,2,19,137" would be
        // refused at 1192 and then wrongly accepted from 192.
        if (!IsDigit(text[start]) || (start > 0 && IsDigit(text[start - 1]))) {
            continue;
        }
        unsigned numbers[6] = {};
        std::size_t pos = start;
        int found = 0;
        for (; found < 6; ++found) {
            std::size_t end = pos;
            while (end < text.size() && IsDigit(text[end])) {
                ++end;
            }
            auto value = ParseNumber(text.substr(pos, end - pos), 255);
            if (!value) {
                break;
            }
            numbers[found] = *value;
            // The sixth number needs no comma after it, so a parenthesis, a full stop or the end
            // of the text may follow.
            if (found == 5) {
                if (end < text.size() && IsDigit(text[end])) {
                    break;
                }
                pos = end;
                continue;
            }
            if (end >= text.size() || text[end] != ',') {
                break;
            }
            pos = end + 1;
        }
        if (found == 6) {
            // The port comes as high and low byte: 19,137 gives 19 * 256 + 137 = 5001. The
            // largest, 255,255, gives 65535 and fits the return type. The four address numbers are
            // checked but not returned.
            const unsigned port = numbers[4] * 256 + numbers[5];
            if (port == 0) {
                return std::nullopt;
            }
            return static_cast<std::uint16_t>(port);
        }
    }
    return std::nullopt;
}

// Expects the form "(|||6446|)" with any printable delimiter that is not a digit, since a digit
// could not be told from the port. Only the first opening parenthesis is looked at.
std::optional<std::uint16_t> ParseEpsvPort(std::string_view text) {
    const std::size_t open = text.find('(');
    // Guarantees that the three delimiters and one character after them exist, so the indexing
    // below stays inside the text.
    if (open == std::string_view::npos || open + 5 > text.size()) {
        return std::nullopt;
    }
    const char d = text[open + 1];
    if (d < 33 || d > 126 || IsDigit(d)) {
        return std::nullopt;
    }
    if (text[open + 2] != d || text[open + 3] != d) {
        return std::nullopt;
    }
    const std::size_t portStart = open + 4;
    const std::size_t portEnd = text.find(d, portStart);
    if (portEnd == std::string_view::npos || portEnd + 1 >= text.size() ||
        text[portEnd + 1] != ')') {
        return std::nullopt;
    }
    auto port = ParseNumber(text.substr(portStart, portEnd - portStart), 65535);
    if (!port || *port == 0) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*port);
}

// An empty result means either that a quote is missing or that nothing stands between the two.
std::string FolderOfPwdReply(std::string_view text) {
    const std::size_t first = text.find('"');
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t second = text.find('"', first + 1);
    if (second == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first + 1, second - first - 1));
}

namespace {

// Only text is folded, and only A to Z, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

ServerAddress ParseServerAddress(std::string_view typed) {
    ServerAddress result;
    std::string_view text = typed;
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd != std::string_view::npos) {
        struct Scheme {
            std::string_view prefix;
            FtpSecurity security;
            std::uint16_t port;
        };
        static constexpr Scheme kSchemes[] = {{"ftp://", FtpSecurity::Plain, 21},
                                              {"ftpes://", FtpSecurity::Explicit, 21},
                                              {"ftps://", FtpSecurity::Implicit, 990}};
        const Scheme* found = nullptr;
        for (const Scheme& scheme : kSchemes) {
            if (schemeEnd + 3 == scheme.prefix.size() && StartsWithNoCase(text, scheme.prefix)) {
                found = &scheme;
            }
        }
        if (found == nullptr) {
            throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                        "' has a scheme other than ftp://, ftpes:// or ftps://");
        }
        result.security = found->security;
        result.port = found->port;
        text.remove_prefix(found->prefix.size());
        if (!text.empty() && text.back() == '/') {
            text.remove_suffix(1);
        }
        if (text.find('/') != std::string_view::npos) {
            throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                        "' names a folder: give only the host and the port");
        }
    }
    std::string_view host = text;
    std::string_view port;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos) {
            throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                        "' lacks the closing ']'");
        }
        // For "[::1]:2121" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and ":2121" remains.
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                            "' has text after ']' that is not ':port'");
            }
            port = rest.substr(1);
            if (port.empty()) {
                throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                            "' has an empty port");
            }
        }
    } else {
        const std::size_t colon = text.find(':');
        // More than one colon without brackets: a bare IPv6 address, port 21.
        if (colon != std::string_view::npos &&
            text.find(':', colon + 1) == std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) {
                throw std::invalid_argument("FTP server name '" + std::string(typed) +
                                            "' has an empty port");
            }
        }
    }
    if (host.empty()) {
        throw std::invalid_argument("no FTP server name given");
    }
    if (BreaksCommandLine(host) || host.find(' ') != std::string_view::npos) {
        throw std::invalid_argument("FTP server name '" + std::string(host) +
                                    "' holds blanks or line breaks");
    }
    if (!port.empty()) {
        auto value = ParseNumber(port, 65535);
        if (!value || *value == 0) {
            throw std::invalid_argument("FTP server port '" + std::string(port) +
                                        "' is not a number from 1 to 65535");
        }
        result.port = static_cast<std::uint16_t>(*value);
    }
    result.host = std::string(host);
    return result;
}

bool BreaksCommandLine(std::string_view text) {
    // The length 3 is needed: built from the bare literal, the view would end at the NUL and look
    // for CR and LF only.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace vardeno::upload
