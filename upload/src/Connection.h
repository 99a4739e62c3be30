#pragma once
// What the control and the data connections share: one TCP connection, plain or
// in TLS once secured, whose every step waits at most until a deadline and is
// closed when the deadline passes. Runs on the thread that runs the operation.

#include <asio.hpp>
#include <chrono>
#include <optional>

#include "IoWait.h"
#include "Tls.h"

namespace vardeno::upload::detail {

class Connection {
  public:
    Connection(asio::io_context& io, std::chrono::milliseconds timeout)
        : io_(io), socket_(io), timeout_(timeout) {}

    // How a step ended: in time or not, with the system's error, and how many bytes.
    struct Step {
        bool timedOut = false;
        asio::error_code error;
        std::size_t bytes = 0;
    };

    // Closes the connection there was, drops its TLS and connects within the timeout.
    Step connect(const asio::ip::tcp::endpoint& endpoint);
    // Starts TLS over the open connection; the handshake is the caller's.
    TlsStream& startTls(asio::ssl::context& context) { return tls_.emplace(socket_, context); }
    // The TLS connection, or null while the connection is plain.
    SSL* tlsHandle() { return tls_ ? tls_->native_handle() : nullptr; }
    bool secured() const { return tls_.has_value(); }

    Step writeAll(asio::const_buffer bytes, Clock::time_point deadline);
    // Sends TLS's close_notify and waits for the server's until the deadline.
    void shutdownTls(Clock::time_point deadline);
    Step readSome(asio::mutable_buffer into, Clock::time_point deadline);

    // Calls `f` with the stream the bytes go through.
    template <class F>
    void withStream(F&& f) {
        if (tls_) {
            f(*tls_);
        } else {
            f(socket_);
        }
    }

    void cancel();
    void close();
    bool isOpen() const { return socket_.is_open(); }
    asio::ip::tcp::socket& socket() { return socket_; }
    asio::io_context& io() { return io_; }
    std::chrono::milliseconds timeout() const { return timeout_; }

  private:
    asio::io_context& io_;
    asio::ip::tcp::socket socket_;
    std::chrono::milliseconds timeout_;
    // Set up by startTls() and dropped by the next connect(), never while an
    // operation on it is pending.
    std::optional<TlsStream> tls_;
};

}  // namespace vardeno::upload::detail
