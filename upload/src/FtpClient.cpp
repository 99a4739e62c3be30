#include "upload/FtpClient.h"

#include <asio.hpp>
#include <atomic>
#include <cassert>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <string_view>

#include "ControlChannel.h"
#include "DataChannel.h"
#include "IoWait.h"
#include "Tls.h"
#include "upload/FtpErrors.h"
#include "upload/FtpReply.h"
#include "upload/RemoteFolders.h"
#include "upload/TlsTrust.h"
#include "util/Files.h"
#include "util/Text.h"

namespace vardeno::upload {

using asio::ip::tcp;
using detail::Clock;
using detail::DescribeSeconds;
using detail::RunUntil;

namespace {

// A remote name is one name in the current folder: a separator or ".." would reach
// elsewhere on the server, a control character would reach the server's log.
void RequirePlainName(std::string_view verb, std::string_view name) {
    const std::string problem = util::PlainNameProblem(name);
    if (!problem.empty()) {
        throw FtpBadArgument("refused to send " + std::string(verb) + " " +
                             util::EscapeControls(name) + ": the remote name " + problem);
    }
}

constexpr std::size_t kMaxListingBytes = 64u * 1024 * 1024;

// The reason of a file module failure, "cannot <verb> <path>: <reason>".
std::string ReasonOf(const util::FileError& e, const std::string& path) {
    const std::string message = e.what();
    const auto at = message.find(path + ": ");
    return at == std::string::npos ? message : message.substr(at + path.size() + 2);
}

// The whole file, read before any command is sent, so that a missing or
// unreadable file is told apart from a failure of the server.
std::string ReadLocalFile(const std::string& path) {
    try {
        return util::ReadWholeFile(path);
    } catch (const util::FileError& e) {
        const std::string verb =
            std::string_view(e.what()).starts_with("cannot open ") ? "open" : "read";
        throw FtpLocalFileError("cannot " + verb + " local file " + path + ": " +
                                ReasonOf(e, path));
    }
}

bool OneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes) {
        if (c == code) {
            return true;
        }
    }
    return false;
}

}  // namespace

struct FtpClient::Impl {
    Impl(FtpOptions opts, StatusCallback status)
        : options(std::move(opts)),
          onStatus(std::move(status)),
          control(io, options.replyTimeout),
          data(io, options.replyTimeout),
          resolver(io) {}

    FtpOptions options;
    StatusCallback onStatus;
    asio::io_context io;
    detail::ControlChannel control;
    detail::DataChannel data;
    tcp::resolver resolver;
    std::string host, user, password, trustedFingerprint;
    // The current connection's TLS: made by connect(), none for plain FTP.
    std::optional<asio::ssl::context> tls;
    std::string tlsHost;
    std::string tlsPinned;       // trustedFingerprint, normalized
    std::string tlsFingerprint;  // the control connection's certificate, normalized

    std::atomic<bool> isConnected{false};
    std::atomic<std::uint64_t> connectionCount{0};
    // Where an abort asked for by requestAbort() stands. Every change goes
    // through setAbortPhase().
    enum class AbortPhase {
        None,
        Requested,    // asked for; the close it posted to `io` has not run yet
        Interrupted,  // the close has run: the operation under way fails at once, and
                      // ABOR and QUIT are still to be sent
    };
    std::atomic<AbortPhase> abortPhase{AbortPhase::None};
    // Touched only by the thread running the io_context.
    bool inTransfer = false;
    // The server refused RNFR or RNTO for good; reset when the host changes.
    bool renameRefused = false;

    // Texts may carry the server's words: escaped, they cannot drive a terminal.
    void status(const std::string& text) {
        if (onStatus) {
            onStatus(util::EscapeControls(text));
        }
    }

    void trace(const std::string& shown) {
        if (options.commandTrace) {
            options.commandTrace(shown);
        }
    }

    FtpReply command(const std::string& line, const std::string& shown) {
        trace(shown);
        return control.command(line, shown);
    }
    FtpReply command(const std::string& line) { return command(line, line); }

    static void expect(const FtpReply& reply, std::initializer_list<int> codes,
                       const std::string& shown) {
        if (!OneOf(reply.code, codes)) {
            throw FtpRefused(reply.code, shown.substr(0, shown.find(' ')),
                             "server refused " + shown + ": " + std::to_string(reply.code) + " " +
                                 util::EscapeControls(reply.text));
        }
    }

    void closeData() { data.close(); }

    void closeConnection() {
        closeData();
        const bool wasOpen = control.isOpen() || isConnected.load();
        control.close();
        isConnected = false;
        if (wasOpen) {
            status("Disconnected.");
        }
    }

    // The connection may have been closed underneath by a failure.
    void syncConnected() {
        if (!control.isOpen() && isConnected.load()) {
            closeConnection();
        }
    }

    // The only way to change the abort phase. Any thread may request (a
    // request already pending or under way stays as it is); every other move
    // runs on the thread running the io_context. Debug builds check and trace
    // the move.
    void setAbortPhase(AbortPhase next) {
        AbortPhase from = AbortPhase::None;
        if (next == AbortPhase::Requested) {
            if (!abortPhase.compare_exchange_strong(from, next)) {
                return;
            }
        } else {
            from = abortPhase.exchange(next);
        }
#ifndef NDEBUG
        static constexpr std::string_view kNames[] = {"None", "Requested", "Interrupted"};
        // The close posted by a second request may run after the first abort
        // was carried out, so Interrupted may follow any phase.
        const bool allowed = next != AbortPhase::None || from == AbortPhase::Interrupted;
        std::clog << "FTP abort: " << kNames[static_cast<int>(from)] << " -> "
                  << kNames[static_cast<int>(next)] << (allowed ? "" : " (not allowed)") << '\n';
        assert(allowed && "FTP abort phase change not allowed");
#endif
    }

    // Runs the closes requestAbort() posted, so that an abort asked for while
    // no operation ran takes effect.
    void runPostedAborts() {
        io.restart();
        io.poll();
    }

    void requireConnected() {
        if (!control.isOpen()) {
            syncConnected();
            throw FtpConnectionError("not connected to the FTP server");
        }
        control.dropUnsolicited();
    }

    // Carries out an Interrupted abort on this thread: data connection first
    // (some servers read ABOR during a transfer only once it is closed), then
    // ABOR and QUIT, a bounded wait for any reply, and the close.
    void carryOutAbort() {
        setAbortPhase(AbortPhase::None);
        closeData();
        data.resume();
        control.resume();
        if (inTransfer) {
            inTransfer = false;
            status("Transfer aborted");
        }
        if (control.isOpen()) {
            status("Disconnecting.");
            const auto deadline = Clock::now() + options.abortWait;
            try {
                trace("ABOR");
                control.send("ABOR", "ABOR");
                trace("QUIT");
                control.send("QUIT", "QUIT");
                while (control.read("QUIT", deadline).code != 221) {
                }
            } catch (const FtpError&) {
                // Any reply, or none in time, will do: the connection goes anyway.
            }
        }
        closeConnection();
    }

    // Runs one operation. An abort requested before it or during it is carried
    // out, and the operation throws FtpAborted.
    template <class F>
    auto abortable(F&& operation) -> decltype(operation()) {
        if (abortPhase.load() != AbortPhase::None) {
            runPostedAborts();
        }
        if (abortPhase.load() == AbortPhase::Interrupted) {
            carryOutAbort();
            throw FtpAborted("the FTP connection was aborted");
        }
        try {
            return operation();
        } catch (const FtpError&) {
            if (abortPhase.load() == AbortPhase::Interrupted) {
                carryOutAbort();
                throw FtpAborted("the FTP transfer was aborted");
            }
            inTransfer = false;
            closeData();
            syncConnected();
            throw;
        }
    }

    // Passive mode: PASV on IPv4, EPSV on IPv6 (where PASV cannot name an
    // address). Whatever address the reply names, the data connection goes to
    // the control connection's peer, so a reply cannot send the client elsewhere.
    void openPassive() {
        const tcp::endpoint peer = control.peer();
        const bool v6 = peer.address().is_v6() && !peer.address().to_v6().is_v4_mapped();
        std::optional<std::uint16_t> port;
        if (v6) {
            const FtpReply reply = command("EPSV");
            expect(reply, {229}, "EPSV");
            port = ParseEpsvPort(reply.text);
            if (!port) {
                throw FtpConnectionError("server's EPSV reply names no port: 229 " +
                                         util::EscapeControls(reply.text));
            }
        } else {
            const FtpReply reply = command("PASV");
            expect(reply, {227}, "PASV");
            port = ParsePasvPort(reply.text);
            if (!port) {
                throw FtpConnectionError("server's PASV reply names no address: 227 " +
                                         util::EscapeControls(reply.text));
            }
        }
        // Only TCP here: the TLS handshake comes after the command's preliminary reply.
        data.open(tcp::endpoint(peer.address(), *port));
    }

    // RFC 4217: the server starts the data connection's TLS once it has answered
    // the transfer command with 125 or 150 (vsftpd, ProFTPD and Pure-FTPd read
    // nothing from it before), so the handshake waits for that reply. A server
    // that starts TLS as soon as it accepts the connection (pyftpdlib) waits for
    // the client's hello all the same. A failed handshake leaves the server's
    // reply to the command on the control connection: it is read to be shown,
    // and the connection ends so that no reply is left over for the next command.
    void secureData(const std::string& shown) {
        if (!tls) {
            return;
        }
        try {
            data.secure(*tls, control.tlsHandle(), tlsHost, tlsFingerprint);
        } catch (const FtpError& e) {
            if (abortPhase.load() == AbortPhase::Interrupted) {
                throw;
            }
            std::string message = e.what();
            closeData();
            try {
                const FtpReply reply = control.read(shown, Clock::now() + options.abortWait);
                message += "; the server answered " + shown + " with " +
                           std::to_string(reply.code) + " " + util::EscapeControls(reply.text);
            } catch (const FtpError&) {
                // No reply in time: the handshake's failure says enough.
            }
            closeConnection();
            throw FtpTlsError(message);
        }
    }

    // The server's addresses: a numeric one as it is, a name through the resolver
    // within the reply deadline.
    std::vector<tcp::endpoint> resolve(const ServerAddress& server) {
        std::vector<tcp::endpoint> endpoints;
        asio::error_code ec;
        const asio::ip::address numeric = asio::ip::make_address(server.host, ec);
        if (!ec) {
            endpoints.emplace_back(numeric, server.port);
            return endpoints;
        }
        status("Resolving hostname " + server.host + ".");
        bool done = false;
        asio::error_code result;
        tcp::resolver::results_type found;
        resolver.async_resolve(server.host, std::to_string(server.port),
                               [&](const asio::error_code& e, tcp::resolver::results_type r) {
                                   result = e;
                                   found = std::move(r);
                                   done = true;
                               });
        if (!RunUntil(io, done, Clock::now() + options.replyTimeout,
                      [this] { resolver.cancel(); })) {
            throw FtpConnectionError("looking up " + server.host + " timed out after " +
                                     DescribeSeconds(options.replyTimeout));
        }
        if (result) {
            throw FtpConnectionError("cannot find FTP server " + server.host + ": " +
                                     result.message());
        }
        for (const auto& entry : found) {
            endpoints.push_back(entry.endpoint());
        }
        return endpoints;
    }

    // The control connection to the first address that answers; an abort ends the
    // tries at once.
    void openFirstReachable(const std::vector<tcp::endpoint>& endpoints,
                            const std::string& serverName) {
        std::string lastError = "no address for " + serverName;
        for (const tcp::endpoint& endpoint : endpoints) {
            status("Connecting to " + endpoint.address().to_string() + ".");
            try {
                control.open(endpoint);
                return;
            } catch (const FtpConnectionError& e) {
                if (abortPhase.load() == AbortPhase::Interrupted) {
                    throw;
                }
                lastError = e.what();
            }
        }
        throw FtpConnectionError(lastError);
    }

    // 220, after any number of 120 ("ready in a moment"); anything else closes the
    // connection.
    void readGreeting(const std::string& serverName) {
        FtpReply greeting = control.read("the greeting");
        while (greeting.code == 120) {
            greeting = control.read("the greeting");
        }
        if (greeting.code != 220) {
            closeConnection();
            throw FtpRefused(greeting.code, "greeting",
                             "FTP server " + serverName +
                                 " refused the connection: " + std::to_string(greeting.code) + " " +
                                 util::EscapeControls(greeting.text));
        }
    }

    // Explicit TLS: AUTH TLS, then the handshake. A refusal ends the connection
    // before anything of the log-in is sent.
    void startExplicitTls(const std::string& serverName) {
        const FtpReply reply = command("AUTH TLS");
        if (reply.code != 234) {
            closeConnection();
            throw FtpTlsError(
                "FTP server " + serverName + " refused AUTH TLS: " + std::to_string(reply.code) +
                " " + reply.text + "; the address asks for TLS, so the log-in was not sent");
        }
        secureControl();
    }

    // The handshake on the open control connection and the certificate
    // decision; the connection is closed when either fails.
    void secureControl() {
        status("Securing connection.");
        control.secure(*tls, tlsHost);
        try {
            tlsFingerprint =
                detail::CheckServerCertificate(control.tlsHandle(), tlsHost, tlsPinned).normalized;
        } catch (const FtpError&) {
            closeConnection();
            throw;
        }
        status("Secured with " + detail::VersionText(control.tlsHandle()) + ".");
    }

    // RFC 4217: no buffering, and every data connection in TLS. A refusal
    // ends the connection before the log-in.
    void protectData() {
        for (const char* line : {"PBSZ 0", "PROT P"}) {
            const FtpReply reply = command(line);
            if (reply.code != 200) {
                closeConnection();
                throw FtpTlsError("server refused " + std::string(line) + ": " +
                                  std::to_string(reply.code) + " " + reply.text +
                                  "; without it the pictures would go in the clear");
            }
        }
    }

    void endTransferStatus(int lastCode) {
        status(lastCode < 300 ? "Transfer complete" : "Transfer aborted");
    }

    // The file goes up under a hidden name and is renamed once whole, so no
    // reader of the server ever sees half a picture. A server that refuses the
    // rename for good (5xx) gets the file under its final name from then on.
    void storeWhole(const std::string& localPath, std::string_view remoteName) {
        if (!renameRefused) {
            const std::string temporary = "." + std::string(remoteName) + ".tmp";
            upload("STOR", localPath, temporary);
            try {
                abortable([&] {
                    // Both commands go in one round trip. A refused RNFR leaves RNTO
                    // without a source, which the server refuses (503) and changes nothing.
                    const std::string from = "RNFR " + temporary;
                    const std::string to = "RNTO " + std::string(remoteName);
                    requireConnected();
                    trace(from);
                    control.send(from, from);
                    trace(to);
                    control.send(to, to);
                    const FtpReply fromReply = control.read(from);
                    const FtpReply toReply = control.read(to);
                    expect(fromReply, {350}, from);
                    expect(toReply, {250, 200}, to);
                });
                return;
            } catch (const FtpRefused& e) {
                if (e.code() < 500) {
                    throw;
                }
                renameRefused = true;
                status(std::string("The server does not rename files (") + e.what() +
                       "): they are stored under their final names");
            }
            abortable([&] {
                const std::string line = "DELE " + temporary;
                // What is left is hidden; a server that keeps it does no harm.
                if (const FtpReply reply = command(line); reply.code >= 300) {
                    status("Could not remove " + temporary + ": " + std::to_string(reply.code) +
                           " " + reply.text);
                }
            });
        }
        upload("STOR", localPath, remoteName);
    }

    void upload(const std::string& verb, const std::string& localPath,
                std::string_view remoteName) {
        abortable([&] {
            const std::string shown = verb + " " + std::string(remoteName);
            if (BreaksCommandLine(remoteName)) {
                throw FtpBadArgument("refused to send " + verb +
                                     ": the remote name holds a line break or NUL");
            }
            RequirePlainName(verb, remoteName);
            requireConnected();
            const std::string bytes = ReadLocalFile(localPath);
            openPassive();
            FtpReply reply = command(shown);
            if (!OneOf(reply.code, {110, 125, 150})) {
                closeData();
                endTransferStatus(reply.code);
                expect(reply, {}, shown);
            }
            secureData(shown);
            inTransfer = true;
            status("Starting FTP transfer");
            data.write(bytes, shown);
            data.finish();
            endTransferStatus(reply.code);
            control.renewDeadline();
            reply = control.read(shown);
            inTransfer = false;
            expect(reply, {226, 225, 250}, shown);
        });
    }
};

FtpClient::FtpClient(FtpOptions options, StatusCallback onStatus)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(onStatus))) {}

FtpClient::~FtpClient() = default;

void FtpClient::setAccount(std::string host, std::string user, std::string password) {
    if (host != impl_->host) {
        impl_->renameRefused = false;
    }
    impl_->host = std::move(host);
    impl_->user = std::move(user);
    impl_->password = std::move(password);
}

void FtpClient::setTrustedFingerprint(std::string fingerprint) {
    impl_->trustedFingerprint = std::move(fingerprint);
}

void FtpClient::connect() {
    Impl& d = *impl_;
    d.abortable([&] {
        if (d.control.isOpen()) {
            d.closeConnection();
        }
        ServerAddress server;
        std::string pinned;
        try {
            server = ParseServerAddress(d.host);
            pinned = NormalizedFingerprint(d.trustedFingerprint);
        } catch (const std::invalid_argument& e) {
            throw FtpBadArgument(e.what());
        }
        d.tls.reset();
        d.openFirstReachable(d.resolve(server), server.host);
        d.isConnected = true;
        ++d.connectionCount;
        d.status("Connected.");
        if (server.security != FtpSecurity::Plain) {
            d.tls.emplace(detail::MakeClientContext());
            d.tlsHost = server.host;
            d.tlsPinned = pinned;
        }
        if (server.security == FtpSecurity::Implicit) {
            d.secureControl();
        }
        d.readGreeting(server.host);
        if (server.security == FtpSecurity::Explicit) {
            d.startExplicitTls(server.host);
        }
        if (d.tls) {
            d.protectData();
        }
    });
}

void FtpClient::login() {
    Impl& d = *impl_;
    d.abortable([&] {
        d.requireConnected();
        // A refused log-in closes the connection, so that the next attempt
        // starts afresh instead of sending commands to a session that is not
        // logged in.
        auto refuse = [&](const FtpReply& reply) {
            disconnect();
            throw FtpRefused(reply.code, "PASS",
                             "log-in refused for user '" + d.user +
                                 "': " + std::to_string(reply.code) + " " +
                                 util::EscapeControls(reply.text));
        };
        try {
            FtpReply reply = d.command("USER " + d.user, "USER " + d.user);
            if (reply.code == 331) {
                reply = d.command("PASS " + d.password, "PASS ****");
                if (reply.code != 230) {
                    refuse(reply);
                }
            } else if (reply.code != 230 && reply.code != 232) {
                refuse(reply);
            }
        } catch (const FtpBadArgument&) {
            disconnect();
            throw;
        }
        d.expect(d.command("TYPE I"), {200}, "TYPE I");
    });
}

std::string FtpClient::currentFolder() {
    Impl& d = *impl_;
    return d.abortable([&] {
        d.requireConnected();
        const FtpReply reply = d.command("PWD");
        d.expect(reply, {257}, "PWD");
        return FolderOfPwdReply(reply.text);
    });
}

void FtpClient::dropUnsolicited() {
    Impl& d = *impl_;
    d.abortable([&] { d.requireConnected(); });
}

void FtpClient::changeUp() {
    Impl& d = *impl_;
    d.abortable([&] {
        d.requireConnected();
        d.expect(d.command("CDUP"), {200, 250}, "CDUP");
    });
}

std::vector<std::string> FtpClient::list() {
    Impl& d = *impl_;
    return d.abortable([&] {
        d.requireConnected();
        d.expect(d.command("TYPE A"), {200}, "TYPE A");
        d.openPassive();
        FtpReply reply = d.command("LIST");
        if (!OneOf(reply.code, {125, 150, 154})) {
            d.closeData();
            d.endTransferStatus(reply.code);
            d.expect(d.command("TYPE I"), {200}, "TYPE I");
            d.expect(reply, {}, "LIST");
        }
        d.secureData("LIST");
        d.inTransfer = true;
        d.status("Starting FTP transfer");
        const std::string listing = d.data.readAll("LIST", kMaxListingBytes);
        // Some servers hold back the 226 until the client has closed its end.
        d.data.finish();
        d.endTransferStatus(reply.code);
        d.control.renewDeadline();
        reply = d.control.read("LIST");
        d.inTransfer = false;
        d.expect(reply, {226, 225, 250}, "LIST");
        d.expect(d.command("TYPE I"), {200}, "TYPE I");
        return SplitLines(listing);
    });
}

void FtpClient::makeFolder(std::string_view name) {
    Impl& d = *impl_;
    d.abortable([&] {
        RequirePlainName("MKD", name);
        d.requireConnected();
        const std::string line = "MKD " + std::string(name);
        d.expect(d.command(line), {257}, line);
    });
}

void FtpClient::changeFolder(std::string_view path) {
    Impl& d = *impl_;
    d.abortable([&] {
        d.requireConnected();
        const std::string line = "CWD " + std::string(path);
        d.expect(d.command(line), {200, 250}, line);
    });
}

void FtpClient::store(const std::string& localPath, std::string_view remoteName) {
    impl_->storeWhole(localPath, remoteName);
}

void FtpClient::append(const std::string& localPath, std::string_view remoteName) {
    impl_->upload("APPE", localPath, remoteName);
}

void FtpClient::abort() {
    Impl& d = *impl_;
    d.runPostedAborts();
    if (d.abortPhase.load() == Impl::AbortPhase::Interrupted) {
        d.carryOutAbort();
        return;
    }
    d.closeData();
    if (!d.control.isOpen()) {
        d.syncConnected();
        return;
    }
    try {
        d.control.dropUnsolicited();
        d.trace("ABOR");
        d.control.send("ABOR", "ABOR");
        d.control.read("ABOR", Clock::now() + d.options.abortWait);
    } catch (const FtpError&) {
        // Any reply, or none in time, is accepted.
    }
    d.syncConnected();
}

void FtpClient::disconnect() {
    Impl& d = *impl_;
    d.closeData();
    if (!d.control.isOpen()) {
        d.syncConnected();
        return;
    }
    d.status("Disconnecting.");
    try {
        d.trace("QUIT");
        d.control.send("QUIT", "QUIT");
        const auto deadline = Clock::now() + d.options.abortWait;
        while (d.control.read("QUIT", deadline).code != 221) {
        }
    } catch (const FtpError&) {
        // The connection is closed whatever the server says.
    }
    d.closeConnection();
}

void FtpClient::requestAbort() {
    Impl* d = impl_.get();
    d->setAbortPhase(Impl::AbortPhase::Requested);
    asio::post(d->io, [d] {
        d->setAbortPhase(Impl::AbortPhase::Interrupted);
        d->data.interrupt();
        d->control.interrupt();
        d->resolver.cancel();
    });
}

void FtpClient::settleAbort() {
    Impl& d = *impl_;
    if (d.abortPhase.load() == Impl::AbortPhase::None) {
        return;
    }
    d.runPostedAborts();
    if (d.abortPhase.load() == Impl::AbortPhase::Interrupted) {
        d.carryOutAbort();
    }
}

bool FtpClient::connected() const {
    return impl_->isConnected.load();
}

std::uint64_t FtpClient::connectionId() const {
    return impl_->connectionCount.load();
}

}  // namespace vardeno::upload
