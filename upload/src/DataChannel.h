#pragma once
// One passive data connection, plain or in TLS: open, secure, move the bytes,
// finish. Runs on the thread that runs the operation; close() may also run in
// a handler posted by an abort.

#include <asio.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "Connection.h"

namespace vardeno::upload::detail {

class DataChannel {
  public:
    DataChannel(asio::io_context& io, std::chrono::milliseconds timeout)
        : connection_(io, timeout), timeout_(timeout) {}

    // Throws FtpConnectionError with the OS's reason.
    void open(const asio::ip::tcp::endpoint& endpoint);
    // The TLS handshake, offering the control connection's session for
    // resumption; the server must show the control connection's certificate.
    void secure(asio::ssl::context& context, SSL* control, const std::string& host,
                const std::string& controlFingerprint);
    // Throws FtpConnectionError; `shown` names the command in errors.
    void write(const std::string& bytes, const std::string& shown);
    // Everything up to the server's end of the data, at most `limit` bytes.
    std::string readAll(const std::string& shown, std::size_t limit);
    // Ends the connection as the server expects: over TLS with close_notify,
    // waiting a bounded time for the server's; then closes.
    void finish();
    // At once, without a word to the server.
    void close() { connection_.close(); }
    // Closes, and every step fails at once from now on, until resume().
    void interrupt();
    void resume() { interrupted_ = false; }
    bool isOpen() const { return connection_.isOpen(); }

  private:
    void failWhenInterrupted() const;

    Connection connection_;
    std::chrono::milliseconds timeout_;
    bool interrupted_ = false;
};

}  // namespace vardeno::upload::detail
