#pragma once
// What the control and data connections share of TLS: the client context,
// the host-name check, the certificate decision and the handshake with a
// deadline. OpenSSL through Asio's TLS layer.

#include <openssl/ssl.h>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <string>

#include "IoWait.h"

namespace vardeno::upload::detail {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket&>;

// TLS 1.2 at least, the system's CA store (or the file SSL_CERT_FILE names).
// Verification runs in every handshake, but its result is judged afterwards by
// CheckServerCertificate, so that a pinned certificate can be accepted.
asio::ssl::context MakeClientContext();

// Before the handshake: the name the certificate must carry (a DNS name, or
// an IP address when `host` is one) and, for names, SNI.
void PrepareVerification(SSL* ssl, const std::string& host);

// SNI, for host names only (not for IP addresses).
void SetServerName(SSL* ssl, const std::string& host);

struct PeerCertificate {
    std::string subject;      // one line, "CN = nas.local, O = Home"
    std::string fingerprint;  // "AB:CD:..." as openssl prints it
    std::string normalized;   // 64 lower-case hex digits
};
// Throws FtpTlsError when the server sent none.
PeerCertificate PeerCertificateOf(SSL* ssl);

// After the handshake: the pinned fingerprint (normalized, may be empty)
// decides when there is one; otherwise the CA and host-name verification
// must have passed. Throws FtpUntrustedCertificate.
PeerCertificate CheckServerCertificate(SSL* ssl, const std::string& host,
                                       const std::string& pinned);

// "TLS 1.3" for "TLSv1.3".
std::string VersionText(SSL* ssl);

// Runs the client handshake; on failure or when the deadline passes, calls
// `close` and throws FtpTlsError naming `what` ("the control connection").
void Handshake(asio::io_context& io, TlsStream& stream, Clock::time_point deadline,
               const std::function<void()>& close, const std::string& what);

}  // namespace vardeno::upload::detail
