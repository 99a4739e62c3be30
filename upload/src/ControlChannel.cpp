/*
 * Carries the FTP command dialogue over one Connection and turns its Step results into exceptions.
 * After open(), and secure() where TLS is wanted, send() writes a line and sets the deadline that
 * read() then uses; received bytes pass through parser_, which keeps whatever is left over for the
 * next read. Timeouts, lost connections and malformed replies close the connection before
 * throwing, whereas an interruption leaves it open so that an abort can still say ABOR and QUIT.
 */
#include "ControlChannel.h"

#include "upload/FtpErrors.h"

namespace vardeno::upload::detail {

// Whole seconds are shown as seconds, anything else in milliseconds: 30000 gives "30 s", 1500
// gives "1500 ms".
std::string DescribeSeconds(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    if (ms % 1000 == 0) {
        return std::to_string(ms / 1000) + " s";
    }
    return std::to_string(ms) + " ms";
}

void ControlChannel::failConnection(const std::string& message) {
    close();
    throw FtpConnectionError(message);
}

void ControlChannel::failWhenInterrupted(std::string_view what) const {
    if (interrupted_) {
        throw FtpConnectionError(std::string(what) + " was interrupted");
    }
}

void ControlChannel::open(const asio::ip::tcp::endpoint& endpoint) {
    failWhenInterrupted("connecting");
    // Leftovers of an earlier connection, such as half a reply, would otherwise be read as the
    // start of this server's greeting.
    parser_.clear();
    const Connection::Step step = connection_.connect(endpoint);
    if (step.timedOut) {
        failConnection("connection to " + endpoint.address().to_string() + " port " +
                       std::to_string(endpoint.port()) + " timed out after " +
                       DescribeSeconds(timeout_));
    }
    if (step.error) {
        failConnection("cannot connect to " + endpoint.address().to_string() + " port " +
                       std::to_string(endpoint.port()) + ": " + step.error.message());
    }
    peer_ = endpoint;
    deadline_ = Clock::now() + timeout_;  // for the greeting
}

void ControlChannel::secure(asio::ssl::context& context, const std::string& host) {
    failWhenInterrupted("securing the connection");
    TlsStream& tls = connection_.startTls(context);
    PrepareVerification(tls.native_handle(), host);
    // Bytes the server sent before the handshake would belong to no one.
    parser_.clear();
    Handshake(
        connection_.io(), tls, Clock::now() + timeout_, [this] { close(); },
        "the control connection");
}

void ControlChannel::send(std::string_view line, std::string_view shown) {
    // A line break inside an argument would end the command early, and the server would take the
    // rest as a second command. The check comes before anything is written, so the connection
    // stays usable.
    if (BreaksCommandLine(line)) {
        throw FtpBadArgument("refused to send " + std::string(shown) +
                             ": its argument holds a line break or NUL");
    }
    if (!isOpen()) {
        throw FtpConnectionError("not connected: cannot send " + std::string(shown));
    }
    failWhenInterrupted("sending " + std::string(shown));
    // One deadline covers both this write and the default read() of the replies, so time spent
    // sending is taken from the time left for the answer.
    deadline_ = Clock::now() + timeout_;
    std::string wire(line);
    wire += "\r\n";
    const Connection::Step step = connection_.writeAll(asio::buffer(wire), deadline_);
    if (step.timedOut) {
        failConnection("sending " + std::string(shown) + " timed out after " +
                       DescribeSeconds(timeout_));
    }
    // An aborted operation on an open socket comes from cancel(). This test must precede the
    // general one below, which would close the connection.
    if (step.error == asio::error::operation_aborted && isOpen()) {
        throw FtpConnectionError("sending " + std::string(shown) + " was interrupted");
    }
    if (step.error) {
        failConnection("connection lost while sending " + std::string(shown) + ": " +
                       step.error.message());
    }
}

FtpReply ControlChannel::read(std::string_view shown) {
    return read(shown, deadline_);
}

FtpReply ControlChannel::read(std::string_view shown, Clock::time_point deadline) {
    while (true) {
        // The parser is asked before the socket, since one network read may bring several replies:
        // after RNFR and RNTO are sent together, the second reply may already be waiting here.
        // Replies already received are also still returned once the connection is closed or
        // interrupted.
        std::optional<FtpReply> reply;
        try {
            reply = parser_.next();
        } catch (const std::runtime_error& e) {
            failConnection(std::string(e.what()) + " (after " + std::string(shown) + ")");
        }
        if (reply) {
            if (reply->code == 421) {
                failConnection("server closed the connection: 421 " + reply->text);
            }
            return *reply;
        }
        if (!isOpen()) {
            throw FtpConnectionError("not connected: no reply to " + std::string(shown));
        }
        failWhenInterrupted("waiting for the reply to " + std::string(shown));
        const Connection::Step step = connection_.readSome(asio::buffer(buffer_), deadline);
        if (step.timedOut) {
            failConnection("no reply from the server within " + DescribeSeconds(timeout_) + " to " +
                           std::string(shown));
        }
        parser_.feed(std::string_view(buffer_.data(), step.bytes));
        const asio::error_code& result = step.error;
        // Cancelled by an abort: the connection stays open for ABOR and QUIT.
        if (result == asio::error::operation_aborted && isOpen()) {
            throw FtpConnectionError("waiting for the reply to " + std::string(shown) +
                                     " was interrupted");
        }
        if (result == asio::error::eof || result == asio::ssl::error::stream_truncated) {
            failConnection("server closed the connection (waiting for the reply to " +
                           std::string(shown) + ")");
        }
        if (result) {
            failConnection("connection lost waiting for the reply to " + std::string(shown) + ": " +
                           result.message());
        }
    }
}

void ControlChannel::dropUnsolicited() {
    if (!isOpen()) {
        return;
    }
    asio::error_code ec;
    asio::ip::tcp::socket& socket = connection_.socket();
    // In non-blocking mode a read with nothing waiting returns would_block, which ends the loop
    // below instead of stalling the caller.
    socket.non_blocking(true, ec);
    // Over TLS, a record that has arrived only in part stays in the TLS layer
    // for the next read.
    while (true) {
        std::size_t n = 0;
        connection_.withStream(
            [&](auto& stream) { n = stream.read_some(asio::buffer(buffer_), ec); });
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            break;
        }
        if (ec) {
            socket.non_blocking(false, ec);
            failConnection("server closed the connection while it was idle");
        }
        parser_.feed(std::string_view(buffer_.data(), n));
    }
    socket.non_blocking(false, ec);
    try {
        while (auto reply = parser_.next()) {
            if (reply->code == 421) {
                failConnection("server closed the connection: 421 " + reply->text);
            }
            // Anything else is a late reply to an earlier command: drop it so
            // that the next reply read belongs to the next command.
        }
    } catch (const std::runtime_error& e) {
        // The 421 failure thrown inside this try block lands here too. It has already closed the
        // connection and goes on unchanged; an error from the parser still needs the close and the
        // conversion to FtpConnectionError.
        if (dynamic_cast<const FtpError*>(&e)) {
            throw;
        }
        failConnection(e.what());
    }
}

void ControlChannel::interrupt() {
    // Cancelling ends only what is pending now; the flag stops the next send, or the next read
    // that needs the socket, until resume(). It is a plain bool, so this must run on the thread
    // running the io_context.
    interrupted_ = true;
    cancel();
}

}  // namespace vardeno::upload::detail
