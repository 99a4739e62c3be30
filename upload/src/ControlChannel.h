#pragma once
// The lower layer of the FTP client: one command line out, one complete reply
// in, on the control connection. Runs on the thread that runs the operation.

#include <array>
#include <asio.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Connection.h"
#include "upload/FtpReply.h"

namespace vardeno::upload::detail {

class ControlChannel {
  public:
    ControlChannel(asio::io_context& io, std::chrono::milliseconds timeout)
        : connection_(io, timeout), timeout_(timeout) {}

    // Connects to one address; throws FtpConnectionError with the OS's reason.
    void open(const asio::ip::tcp::endpoint& endpoint);
    // Runs the TLS handshake on the open connection; everything after it goes
    // through TLS. Throws FtpTlsError (and closes) when it fails.
    void secure(asio::ssl::context& context, const std::string& host);
    // The TLS connection, or null while the connection is plain.
    SSL* tlsHandle() { return connection_.tlsHandle(); }
    // Sends `line` and CRLF. `shown` names the command in errors (the password
    // is never shown). Throws FtpBadArgument for CR, LF or NUL in the line.
    void send(std::string_view line, std::string_view shown);
    // Reads one complete reply; a 421 closes the connection and throws. All the
    // replies to one command (preliminary 1xx ones too) share one deadline, set
    // when the command was sent, so a server cannot hold a command open.
    FtpReply read(std::string_view shown);
    FtpReply read(std::string_view shown, Clock::time_point deadline);
    FtpReply command(std::string_view line, std::string_view shown) {
        send(line, shown);
        return read(shown);
    }
    // Reads, without blocking, replies the server sent on its own (a 421
    // before it closed an idle connection) and notices a closed connection.
    // Throws FtpConnectionError (and closes) when the server has gone.
    void dropUnsolicited();

    // A data transfer that made progress gives the reply ending it a deadline of its own.
    void renewDeadline() { deadline_ = Clock::now() + timeout_; }

    void cancel() { connection_.cancel(); }
    // Cancels what is pending, and every send and read fails at once from now
    // on, until resume(): an abort ends the operation under way even between
    // two of its steps.
    void interrupt();
    void resume() { interrupted_ = false; }
    void close() { connection_.close(); }
    bool isOpen() const { return connection_.isOpen(); }
    asio::ip::tcp::endpoint peer() const { return peer_; }

  private:
    [[noreturn]] void failConnection(const std::string& message);
    void failWhenInterrupted(std::string_view what) const;

    Connection connection_;
    std::chrono::milliseconds timeout_;
    Clock::time_point deadline_{};  // of the replies to the last command sent
    asio::ip::tcp::endpoint peer_;
    ReplyParser parser_;
    bool interrupted_ = false;
    std::array<char, 8192> buffer_{};
};

std::string DescribeSeconds(std::chrono::milliseconds timeout);

}  // namespace vardeno::upload::detail
