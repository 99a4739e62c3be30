/*
 * Sets up TLS for the FTP connections and decides whether a server's certificate is accepted. A
 * context from MakeClientContext() lets the handshake finish whatever the verification says;
 * PrepareVerification() must set the expected name before Handshake(), and
 * CheckServerCertificate() must judge the result after it. Failures leave as exceptions whose
 * types tell a TLS error, an interrupted connection and an untrusted certificate apart.
 */
#include "Tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "upload/FtpErrors.h"
#include "upload/TlsTrust.h"

namespace vardeno::upload::detail {

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};

std::string SubjectOf(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    // Clearing the MSB flag keeps bytes above 127 unescaped, so a name with accents stays
    // readable.
    X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                       XN_FLAG_ONELINE & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The data still belongs to the BIO, so it is copied into the string before the BIO is freed
    // on return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Turns the normalized form back into the printed one: "ab12" becomes "AB:12", with a colon before
// each even index except 0.
std::string WithColons(const std::string& normalized) {
    std::string text;
    for (std::size_t i = 0; i < normalized.size(); ++i) {
        if (i > 0 && i % 2 == 0) {
            text += ':';
        }
        const char c = normalized[i];
        text += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

}  // namespace

asio::ssl::context MakeClientContext() {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context.native_handle(), TLS1_2_VERSION);
    asio::error_code ec;
    // Without a CA store nothing verifies, and every server then needs a pin.
    context.set_default_verify_paths(ec);
    // With verify_none a client handshake continues after a failed check, while OpenSSL keeps the
    // outcome for SSL_get_verify_result().
    context.set_verify_mode(asio::ssl::verify_none);
    return context;
}

void PrepareVerification(SSL* ssl, const std::string& host) {
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    asio::error_code ec;
    // Parsing serves as the test: no error means that the host is an IP address, which is matched
    // against the certificate's IP entries and gets no SNI.
    asio::ip::make_address(host, ec);
    if (!ec) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
        return;
    }
    // A wildcard must fill a whole label: "*.local" may match, "n*.local" may not.
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    SetServerName(ssl, host);
}

void SetServerName(SSL* ssl, const std::string& host) {
    asio::error_code ec;
    asio::ip::make_address(host, ec);
    if (ec) {
        // SSL_set_tlsext_host_name() spelled out: the macro casts the old way.
        SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                 const_cast<char*>(host.c_str()));
    }
}

PeerCertificate PeerCertificateOf(SSL* ssl) {
    // The get1 call hands over a reference of its own, which the unique_ptr has to release.
    std::unique_ptr<X509, X509Free> cert(SSL_get1_peer_certificate(ssl));
    if (!cert) {
        throw FtpTlsError("the FTP server sent no TLS certificate");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest(cert.get(), EVP_sha256(), digest, &length);
    PeerCertificate peer;
    peer.subject = SubjectOf(cert.get());
    peer.fingerprint =
        FormatFingerprint(std::string_view(reinterpret_cast<const char*>(digest), length));
    // Derived with the function that also normalizes fingerprints given as text, so the comparison
    // with a pin is plain string equality.
    peer.normalized = NormalizedFingerprint(peer.fingerprint);
    return peer;
}

PeerCertificate CheckServerCertificate(SSL* ssl, const std::string& host,
                                       const std::string& pinned) {
    PeerCertificate peer = PeerCertificateOf(ssl);
    const std::string shown = "subject " + peer.subject + ", SHA-256 " + peer.fingerprint;
    // A pin overrules the CA check both ways: a matching self-signed certificate is accepted, and
    // a different one is refused even if a CA vouches for it.
    if (!pinned.empty()) {
        if (peer.normalized == pinned) {
            return peer;
        }
        throw FtpUntrustedCertificate(
            "the TLS certificate of " + host + " has changed since it was trusted (" +
                WithColons(pinned) + "); it is now " + shown +
                ". Trust the new one only if you know that the server's certificate was renewed.",
            peer.subject, peer.fingerprint);
    }
    // OpenSSL also reports X509_V_OK when the peer sent no certificate; PeerCertificateOf() has
    // already thrown in that case.
    const long result = SSL_get_verify_result(ssl);
    if (result != X509_V_OK) {
        throw FtpUntrustedCertificate("the TLS certificate of " + host + " cannot be verified: " +
                                          X509_verify_cert_error_string(result) + " (" + shown +
                                          ")",
                                      peer.subject, peer.fingerprint);
    }
    return peer;
}

std::string VersionText(SSL* ssl) {
    std::string version = SSL_get_version(ssl);
    if (version.rfind("TLSv", 0) == 0) {
        version = "TLS " + version.substr(4);
    }
    return version;
}

void Handshake(asio::io_context& io, TlsStream& stream, Clock::time_point deadline,
               const std::function<void()>& close, const std::string& what) {
    bool done = false;
    asio::error_code result;
    // The handler writes to locals of this call by reference, so the function must not return
    // while the handler can still run.
    stream.async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& ec) {
        result = ec;
        done = true;
    });
    // RunUntil() is handed close for the timeout, whereas the two failure branches below call it
    // themselves.
    if (!RunUntil(io, done, deadline, close)) {
        throw FtpTlsError("the TLS handshake of " + what + " timed out");
    }
    // A cancelled operation says nothing about the server's TLS, so it is reported as a connection
    // error.
    if (result == asio::error::operation_aborted) {
        close();
        throw FtpConnectionError("the TLS handshake of " + what + " was interrupted");
    }
    if (result) {
        close();
        std::string reason = result.message();
        if (result.category() == asio::error::get_ssl_category()) {
            const auto code = static_cast<unsigned long>(result.value());
            // OpenSSL may know no text for the code; the message from Asio then stays as the
            // reason.
            const char* text = ERR_reason_error_string(code);
            if (text != nullptr) {
                reason = text;
            }
            // The server answered with TLS 1.1 or older, or refused 1.2 and 1.3.
            const int why = ERR_GET_REASON(code);
            if (why == SSL_R_UNSUPPORTED_PROTOCOL || why == SSL_R_TLSV1_ALERT_PROTOCOL_VERSION) {
                throw FtpTlsError("the TLS handshake of " + what +
                                  " failed: the server offers only TLS versions older than 1.2 "
                                  "(TLS 1.0 or 1.1), which are no longer safe; it must offer "
                                  "TLS 1.2 or 1.3 (" +
                                  reason + ")");
            }
        }
        throw FtpTlsError("the TLS handshake of " + what + " failed: " + reason);
    }
}

}  // namespace vardeno::upload::detail
