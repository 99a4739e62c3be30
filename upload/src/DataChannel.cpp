#include "DataChannel.h"

#include <memory>

#include "ControlChannel.h"
#include "upload/FtpErrors.h"

namespace vardeno::upload::detail {

namespace {

constexpr std::size_t kDataChunk = 256u * 1024;

struct SessionFree {
    void operator()(SSL_SESSION* s) const { SSL_SESSION_free(s); }
};

}  // namespace

void DataChannel::failWhenInterrupted() const {
    if (interrupted_) {
        throw FtpConnectionError("the data connection was interrupted");
    }
}

void DataChannel::open(const asio::ip::tcp::endpoint& endpoint) {
    failWhenInterrupted();
    const Connection::Step step = connection_.connect(endpoint);
    if (step.timedOut) {
        throw FtpConnectionError("data connection to " + endpoint.address().to_string() + " port " +
                                 std::to_string(endpoint.port()) + " timed out after " +
                                 DescribeSeconds(timeout_));
    }
    if (step.error) {
        throw FtpConnectionError("cannot open the data connection to " +
                                 endpoint.address().to_string() + " port " +
                                 std::to_string(endpoint.port()) + ": " + step.error.message());
    }
}

void DataChannel::secure(asio::ssl::context& context, SSL* control, const std::string& host,
                         const std::string& controlFingerprint) {
    failWhenInterrupted();
    TlsStream& tls = connection_.startTls(context);
    SSL* ssl = tls.native_handle();
    SetServerName(ssl, host);
    // Servers such as vsftpd refuse a data connection that does not resume
    // the control connection's session: it proves the same client opened it.
    const std::unique_ptr<SSL_SESSION, SessionFree> session(SSL_get1_session(control));
    if (session) {
        SSL_set_session(ssl, session.get());
    }
    Handshake(
        connection_.io(), tls, Clock::now() + timeout_, [this] { close(); }, "the data connection");
    if (PeerCertificateOf(ssl).normalized != controlFingerprint) {
        close();
        throw FtpTlsError(
            "the data connection shows another TLS certificate than the control "
            "connection");
    }
}

void DataChannel::write(const std::string& bytes, const std::string& shown) {
    failWhenInterrupted();
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const std::size_t n = std::min(kDataChunk, bytes.size() - sent);
        const Connection::Step step =
            connection_.writeAll(asio::buffer(bytes.data() + sent, n), Clock::now() + timeout_);
        if (step.timedOut) {
            throw FtpConnectionError("data connection of " + shown + " made no progress in " +
                                     DescribeSeconds(timeout_));
        }
        if (step.error) {
            throw FtpConnectionError("data connection of " + shown +
                                     " lost: " + step.error.message());
        }
        sent += n;
    }
}

std::string DataChannel::readAll(const std::string& shown, std::size_t limit) {
    failWhenInterrupted();
    std::string bytes;
    std::vector<char> buffer(65536);
    while (true) {
        const Connection::Step step =
            connection_.readSome(asio::buffer(buffer), Clock::now() + timeout_);
        if (step.timedOut) {
            throw FtpConnectionError("data connection of " + shown + " made no progress in " +
                                     DescribeSeconds(timeout_));
        }
        bytes.append(buffer.data(), step.bytes);
        const asio::error_code& result = step.error;
        if (bytes.size() > limit) {
            throw FtpConnectionError("listing from the server is longer than " +
                                     std::to_string(limit / (1024 * 1024)) + " MB");
        }
        // A server that closes without close_notify ends a listing too: the
        // 226 on the control connection still says whether it was complete.
        if (result == asio::error::eof ||
            (connection_.secured() && result == asio::ssl::error::stream_truncated)) {
            return bytes;
        }
        if (result) {
            throw FtpConnectionError("data connection of " + shown + " lost: " + result.message());
        }
    }
}

void DataChannel::finish() {
    if (connection_.secured() && isOpen()) {
        // Waiting for the server's close_notify also reads what it sent (TLS
        // 1.3 session tickets): closing with those unread would reset the
        // connection, and the server could lose the end of the file. Its
        // close, or nothing in time, will do too: the reply on the control
        // connection tells whether the upload is complete.
        connection_.shutdownTls(Clock::now() + timeout_);
    }
    close();
}

void DataChannel::interrupt() {
    interrupted_ = true;
    close();
}

}  // namespace vardeno::upload::detail
