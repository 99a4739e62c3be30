/*
 * Turns asynchronous socket operations into blocking steps: each starts one operation, runs the
 * io_context until the handler sets a flag or the deadline passes, and reports the outcome in a
 * Step instead of throwing. A missed deadline closes the socket. The handlers write to locals of
 * the waiting method, so none may still be pending when it returns.
 */
#include "Connection.h"

namespace vardeno::upload::detail {

Connection::Step Connection::connect(const asio::ip::tcp::endpoint& endpoint) {
    close();
    // The TLS stream refers to socket_ and holds the old session's state; with it gone, reads and
    // writes use the plain socket until startTls().
    tls_.reset();
    Step step;
    bool done = false;
    socket_.async_connect(endpoint, [&](const asio::error_code& ec) {
        step.error = ec;
        done = true;
    });
    step.timedOut = !RunUntil(io_, done, Clock::now() + timeout_, [this] { close(); });
    if (!step.timedOut && !step.error) {
        asio::error_code ignored;
        socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    }
    return step;
}

Connection::Step Connection::writeAll(asio::const_buffer bytes, Clock::time_point deadline) {
    Step step;
    bool done = false;
    withStream([&](auto& stream) {
        asio::async_write(stream, bytes, [&](const asio::error_code& ec, std::size_t n) {
            step.error = ec;
            step.bytes = n;
            done = true;
        });
    });
    step.timedOut = !RunUntil(io_, done, deadline, [this] { close(); });
    return step;
}

Connection::Step Connection::readSome(asio::mutable_buffer into, Clock::time_point deadline) {
    Step step;
    bool done = false;
    withStream([&](auto& stream) {
        stream.async_read_some(into, [&](const asio::error_code& ec, std::size_t n) {
            step.error = ec;
            step.bytes = n;
            done = true;
        });
    });
    step.timedOut = !RunUntil(io_, done, deadline, [this] { close(); });
    return step;
}

void Connection::shutdownTls(Clock::time_point deadline) {
    if (!tls_) {
        return;
    }
    bool done = false;
    tls_->async_shutdown([&](const asio::error_code&) { done = true; });
    RunUntil(io_, done, deadline, [this] { close(); });
}

// Pending operations end with operation_aborted while the socket stays open, so ABOR and QUIT can
// still follow.
void Connection::cancel() {
    asio::error_code ignored;
    socket_.cancel(ignored);
}

void Connection::close() {
    asio::error_code ignored;
    if (socket_.is_open()) {
        socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }
}

}  // namespace vardeno::upload::detail
