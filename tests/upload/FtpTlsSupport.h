#pragma once
// What the FTPS tests share: certificates made with the openssl command (a CA
// with a server certificate for "localhost", and self-signed ones), and
// pyftpdlib's TLS handler on a free loopback port, explicit or implicit, that
// refuses data connections which do not resume the control connection's TLS
// session (unless it also accepts plain FTP) and logs every command it receives
// and whether each data connection resumed the session.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "FtpTestSupport.h"

namespace vardeno::upload::ftptest {

// Runs a shell command line; throws when it fails.
inline void Run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

// What `openssl x509 -fingerprint -sha256` prints after its "=".
inline std::string OpensslFingerprint(const fs::path& cert) {
    const std::string command =
        "openssl x509 -noout -fingerprint -sha256 -in '" + cert.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) {
        out += chunk;
    }
    const auto equals = out.find('=');
    if (equals == std::string::npos) {
        throw std::runtime_error("no fingerprint from: " + command);
    }
    out = out.substr(equals + 1);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

struct CertificateFiles {
    fs::path cert, key;
};

// Certificates on P-256 keys, made once per fixture in `folder`.
class TestCertificates {
  public:
    explicit TestCertificates(fs::path folder) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        Run("openssl req -x509" + ec + " -keyout " + path("ca.key") + " -out " + path("ca.pem") +
            " -days 30 -subj '/CN=Vardeno Test CA'" +
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
        WriteFile(folder_ / "localhost.ext",
                  "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n");
        Run("openssl req" + ec + " -keyout " + path("localhost.key") + " -out " +
            path("localhost.csr") + " -subj /CN=localhost");
        Run("openssl x509 -req -in " + path("localhost.csr") + " -CA " + path("ca.pem") +
            " -CAkey " + path("ca.key") + " -CAcreateserial -days 30 -extfile " +
            path("localhost.ext") + " -out " + path("localhost.pem"));
        for (const char* name : {"nas", "nas-renewed"}) {
            Run("openssl req -x509" + ec + " -keyout " + path(std::string(name) + ".key") +
                " -out " + path(std::string(name) + ".pem") +
                " -days 30 -subj '/CN=nas.local/O=Home' -addext subjectAltName=DNS:nas.local");
        }
    }

    // The CA, as a file for SSL_CERT_FILE.
    fs::path ca() const { return folder_ / "ca.pem"; }
    // Signed by the CA, for the name "localhost" only.
    CertificateFiles localhost() const { return files("localhost"); }
    // Self-signed, and another one with the same names (as after a renewal).
    CertificateFiles selfSigned() const { return files("nas"); }
    CertificateFiles renewed() const { return files("nas-renewed"); }

  private:
    std::string path(const std::string& name) const {
        return "'" + (folder_ / name).string() + "'";
    }
    CertificateFiles files(const std::string& name) const {
        return {folder_ / (name + ".pem"), folder_ / (name + ".key")};
    }
    fs::path folder_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

enum class TlsMode {
    Explicit,        // AUTH TLS, TLS required on control and data connections
    Implicit,        // TLS from the first byte
    RefusesAuth,     // answers AUTH TLS with 504, accepts a log-in in the clear
    Tls12Only,       // as Explicit, at most TLS 1.2
    Offered,         // AUTH TLS offered, plain FTP and fresh TLS data sessions accepted too
    StallsData,      // as Explicit, but never reads what a data connection brings
    IdleOneSecond,   // as Explicit, closing a connection idle for 1 s with 421
    RefusesDataTls,  // as Explicit, but answers a data connection's TLS hello with 522 and a close
};

class PyFtpsServer {
  public:
    PyFtpsServer(fs::path root, CertificateFiles cert, TlsMode mode)
        : root_(std::move(root)), cert_(std::move(cert)), mode_(mode), port_(FreePort()) {
        fs::create_directories(root_);
        start();
    }
    ~PyFtpsServer() { stop(); }
    PyFtpsServer(const PyFtpsServer&) = delete;
    PyFtpsServer& operator=(const PyFtpsServer&) = delete;

    // Restarts on the same port, showing `cert` from now on.
    void restartWith(CertificateFiles cert) {
        stop();
        cert_ = std::move(cert);
        start();
    }

    std::uint16_t port() const { return port_; }
    const fs::path& root() const { return root_; }
    // The commands received, one per line ("command: USER"), and the data
    // connections' resumption ("data: session reused").
    std::string log() const { return ReadFile(log_); }

  private:
    void start() {
        static const char* script = R"(
import sys
from OpenSSL import SSL
from OpenSSL._util import lib
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler, TLS_DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer
root, port, cert, key, mode = sys.argv[1:6]

class Data(TLS_DTPHandler):
    # pyftpdlib's poll loop asks before the transfer command arrives and would
    # close a data connection that is still in its handshake.
    def readable(self):
        if mode == 'stalls-data' and not self._ssl_accepting:
            return False
        return self._ssl_accepting or super().readable()

    # As vsftpd refuses a data connection whose session it will not take.
    def _do_ssl_handshake(self):
        if mode == 'refuses-data-tls':
            self.cmd_channel.respond('522 SSL connection failed: session reuse required')
            self.close()
            return
        super()._do_ssl_handshake()

    # As vsftpd's require_ssl_reuse: a data connection must resume the session.
    def handle_ssl_established(self):
        if lib.SSL_session_reused(self.socket._ssl) != 1:
            print('data: session not reused', flush=True)
            if mode == 'offered':
                return
            self.cmd_channel.respond('522 Data connection must resume the TLS session.')
            self.close()
            return
        print('data: session reused', flush=True)

class Handler(TLS_FTPHandler):
    dtp_handler = Data
    certfile = cert
    keyfile = key
    tls_control_required = mode not in ('refuses-auth', 'offered')
    tls_data_required = mode not in ('refuses-auth', 'offered')
    if mode == 'idle-1s':
        timeout = 1
        # pyftpdlib's idle timer stops firing when RNFR follows a transfer at once:
        # start a fresh one after the rename.
        def ftp_RNTO(self, path):
            TLS_FTPHandler.ftp_RNTO(self, path)
            if self._idler is not None and not self._idler.cancelled:
                self._idler.cancel()
            self._idler = self.ioloop.call_later(self.timeout, self.handle_timeout,
                                                 _errback=self.handle_error)
    if mode == 'tls12':
        ssl_options = TLS_FTPHandler.ssl_options | SSL.OP_NO_TLSv1_3
    def pre_process_command(self, line, cmd, arg):
        print('command: ' + cmd, flush=True)
        TLS_FTPHandler.pre_process_command(self, line, cmd, arg)
    if mode == 'refuses-auth':
        def ftp_AUTH(self, line):
            self.respond('504 AUTH not available.')
    if mode == 'implicit':
        def handle(self):
            self.secure_connection(self.ssl_context)
        def handle_ssl_established(self):
            FTPHandler.handle(self)

authorizer = DummyAuthorizer()
authorizer.add_user('u', 'secret', root, perm='elradfmwMT')
Handler.authorizer = authorizer
FTPServer(('127.0.0.1', int(port)), Handler).serve_forever()
)";
        static constexpr const char* kModes[] = {"explicit", "implicit",        "refuses-auth",
                                                 "tls12",    "offered",         "stalls-data",
                                                 "idle-1s",  "refuses-data-tls"};
        log_ = root_.parent_path() / "pyftpdlib-tls.log";
        pid_ =
            SpawnLogged({"/usr/bin/python3", "-c", script, root_.string(), std::to_string(port_),
                         cert_.cert.string(), cert_.key.string(), kModes[static_cast<int>(mode_)]},
                        log_);
        if (!WaitUntil([this] { return PortAccepts(port_); }, std::chrono::seconds(30))) {
            throw std::runtime_error("pyftpdlib's TLS server did not open port " +
                                     std::to_string(port_));
        }
    }
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    fs::path root_;
    CertificateFiles cert_;
    TlsMode mode_;
    std::uint16_t port_;
    fs::path log_;
    pid_t pid_ = -1;
};

}  // namespace vardeno::upload::ftptest
