// FTPS against pyftpdlib's TLS handler: explicit and implicit TLS, the
// certificate decisions, a refused AUTH TLS, an abort in a TLS transfer and
// the upload worker over TLS.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FtpTlsSupport.h"
#include "upload/FtpClient.h"
#include "upload/FtpErrors.h"
#include "upload/FtpTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;
using testing::AllOf;
using testing::HasSubstr;
using testing::ThrowsMessage;

// Turns a fingerprint such as "AB:CD" into "abcd", a second spelling of the same value for the
// pinning test. The cast to unsigned char is needed because std::tolower is undefined for a
// negative char.
std::string WithoutColonsInLowerCase(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != ':') {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// Several clients made in one test write to the same two logs, so a check on commands_ covers them
// together. A client made in a test body is destroyed before the fixture's members, so the logs
// outlive it.
class TlsTest : public ::testing::Test {
  protected:
    std::unique_ptr<FtpClient> makeClient() {
        FtpOptions options;
        options.replyTimeout = 10s;
        options.abortWait = 2s;
        options.commandTrace = commands_.sink();
        return std::make_unique<FtpClient>(options, statuses_.sink());
    }
    // Expects a connected client that has not logged in yet, since it logs in itself. The file is
    // read back from the server's folder on disk, so the comparison does not depend on the
    // client's own view of the transfer.
    void uploadAndCompare(FtpClient& client, const PyFtpsServer& server, std::size_t size) {
        const std::string bytes = PatternBytes(size, 3);
        WriteFile(tmp_.path() / "a.jpg", bytes);
        client.login();
        client.store((tmp_.path() / "a.jpg").string(), "a.jpg");
        EXPECT_EQ(bytes, ReadFile(server.root() / "a.jpg"));
    }
    // The worker's settings for `host` (an ftpes:// address), as the window gives them.
    static void UseServer(UploadShared& shared, const std::string& host) {
        std::lock_guard lock(shared.Upload_Lock);
        shared.Use_FTP = true;
        shared.Ftp.host = host;
        shared.Ftp.user = "u";
        shared.Ftp.password = "secret";
    }
    // What the frame tick does after it has written a file: the file, and its entry queued.
    void record(UploadShared& shared, const std::string& name, const std::string& bytes) {
        // The file is complete on disk before its entry is queued, and the lock is taken after the
        // write: a worker that is already running cannot pick up an entry without its file and is
        // not held up by the disk.
        const fs::path path = tmp_.path() / "rec" / name;
        WriteFile(path, bytes);
        std::lock_guard lock(shared.Upload_Lock);
        shared.Upload_Queue.push_back(TFichier{path.string(), name, "ZIVUD_2010_12_21/"});
    }
    static std::size_t Queued(UploadShared& shared) {
        std::lock_guard lock(shared.Upload_Lock);
        return shared.Upload_Queue.size();
    }
    bool sentLogIn() const {
        for (const auto& c : commands_.all()) {
            // rfind with position 0 matches at the start alone, so this is a prefix test. The
            // trace shows the password as "PASS ****", which the prefix still matches.
            if (c.rfind("USER", 0) == 0 || c.rfind("PASS", 0) == 0) {
                return true;
            }
        }
        return false;
    }

    // The order of these members matters: certs_ is built in a folder under tmp_, and caStore_
    // needs the path of the CA from certs_. Members are built from top to bottom and destroyed in
    // reverse, so the folder goes last.
    TempDir tmp_;
    TestCertificates certs_{tmp_.path() / "certs"};
    // The fixture's CA stands in for the system's store, whatever that holds.
    ScopedEnv caStore_{"SSL_CERT_FILE", certs_.ca().string()};
    TextLog statuses_, commands_;
};

TEST_F(TlsTest, ExplicitTlsBeforeTheLogInAndEveryDataConnectionResumesTheSession) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::Explicit);
    auto client = makeClient();
    client->setAccount("ftpes://localhost:" + std::to_string(server.port()), "u", "secret");
    client->connect();
    uploadAndCompare(*client, server, 3'000'000);
    const auto listing = client->list();
    // One entry, not two: the upload goes through a temporary name, .a.jpg.tmp, which must be gone
    // once the file has its final one.
    ASSERT_EQ(1u, listing.size());
    EXPECT_THAT(listing[0], testing::AllOf(HasSubstr(" 3000000 "), testing::EndsWith(" a.jpg")));
    client->disconnect();

    const auto sent = commands_.all();
    // Must stop the test when it fails, because begin() + 5 below would run past the end of a
    // shorter trace.
    ASSERT_GE(sent.size(), 5u);
    // The exact order is the point: USER and PASS come after AUTH TLS, so the account does not
    // cross the network in clear, and PROT P precedes the first transfer, so the data connections
    // are encrypted too.
    EXPECT_EQ((std::vector<std::string>{"AUTH TLS", "PBSZ 0", "PROT P", "USER u", "PASS ****"}),
              std::vector<std::string>(sent.begin(), sent.begin() + 5));
    EXPECT_TRUE(statuses_.contains("Securing connection."));
    EXPECT_TRUE(statuses_.contains("Secured with TLS 1.3."));
    // The server refuses a data connection that does not resume the session.
    EXPECT_THAT(server.log(), HasSubstr("data: session reused"));
    // The check above is satisfied by one resumed connection; this one rules out that the upload
    // resumed and the listing did not.
    EXPECT_THAT(server.log(), Not(HasSubstr("data: session not reused")));
}

TEST_F(TlsTest, TlsOneTwoIsTheOldestAccepted) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::Tls12Only);
    auto client = makeClient();
    client->setAccount("ftpes://localhost:" + std::to_string(server.port()), "u", "secret");
    client->connect();
    uploadAndCompare(*client, server, 200'000);
    EXPECT_TRUE(statuses_.contains("Secured with TLS 1.2."));
    EXPECT_THAT(server.log(), HasSubstr("data: session reused"));
}

// Goes through the life of a pin on one client: refused without one, accepted with it, refused
// again after the server's certificate changes.
TEST_F(TlsTest, ImplicitTlsTrustsASelfSignedServerOnlyByItsPinnedFingerprint) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.selfSigned(), TlsMode::Implicit);
    auto client = makeClient();
    client->setAccount("ftps://127.0.0.1:" + std::to_string(server.port()), "u", "secret");
    // Taken from the certificate file and not from the client, so the value the client reports is
    // checked against an independent one.
    const std::string fingerprint = OpensslFingerprint(certs_.selfSigned().cert);

    EXPECT_THAT([&] { client->connect(); }, ThrowsMessage<FtpUntrustedCertificate>(HasSubstr(
                                                "cannot be verified: self-signed certificate")));
    // The matcher above sees the message alone; fingerprint() and subject() need the caught
    // object, hence a second attempt. ADD_FAILURE covers a connect() that returns, which would
    // otherwise leave the block without a single check having run.
    try {
        client->connect();
        ADD_FAILURE() << "an unpinned self-signed certificate was accepted";
    } catch (const FtpUntrustedCertificate& e) {
        EXPECT_EQ(fingerprint, e.fingerprint());
        EXPECT_THAT(e.subject(), HasSubstr("CN = nas.local"));
        EXPECT_THAT(e.what(), HasSubstr(fingerprint));
    }
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(sentLogIn());

    // Compared without regard to case or colons.
    client->setTrustedFingerprint(WithoutColonsInLowerCase(fingerprint));
    client->connect();
    uploadAndCompare(*client, server, 500'000);
    client->disconnect();

    // The account is not set again, so this relies on the server coming back on its old port. The
    // pin is still the old certificate's, and the message must say so, unlike the one for a server
    // that was not pinned at all.
    server.restartWith(certs_.renewed());
    EXPECT_THAT([&] { client->connect(); }, ThrowsMessage<FtpUntrustedCertificate>(
                                                HasSubstr("has changed since it was trusted")));
    EXPECT_FALSE(client->connected());
}

// Each case breaks one condition and keeps the other: first the issuer is in the store but the
// address is an IP the certificate does not name, then the name fits but the store is empty. So
// each failure text belongs to one cause.
TEST_F(TlsTest, CertificateFromTheStoreMustNameTheHost) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::Explicit);
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string address;
        std::string store;
        std::string failure;
    };
    const fs::path emptyStore = tmp_.path() / "empty.pem";
    WriteFile(emptyStore, "");
    const Case cases[] = {
        {"ftpes://127.0.0.1:" + port, certs_.ca().string(), "IP address mismatch"},
        {"ftpes://localhost:" + port, emptyStore.string(), "unable to get local issuer"},
    };
    for (const Case& c : cases) {
        // Replaces the fixture's value of the same variable for this turn. Declared before the
        // client, it is destroyed after it, so the client sees this store for its whole life.
        ScopedEnv store("SSL_CERT_FILE", c.store);
        auto client = makeClient();
        client->setAccount(c.address, "u", "secret");
        EXPECT_THAT([&] { client->connect(); },
                    ThrowsMessage<FtpUntrustedCertificate>(HasSubstr(c.failure)))
            << c.address;
        EXPECT_FALSE(client->connected());
    }
    EXPECT_FALSE(sentLogIn());
    EXPECT_THAT(server.log(), Not(HasSubstr("command: USER")));
}

TEST_F(TlsTest, RefusedAuthTlsEndsTheRunBeforeTheLogIn) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::RefusesAuth);
    auto client = makeClient();
    client->setAccount("ftpes://localhost:" + std::to_string(server.port()), "u", "secret");
    EXPECT_THAT([&] { client->connect(); },
                ThrowsMessage<FtpTlsError>(HasSubstr("refused AUTH TLS: 504")));
    EXPECT_FALSE(client->connected());
    EXPECT_FALSE(sentLogIn());
    // The log comes from the server's own process and can lag behind the client. Waiting for AUTH
    // to appear first gives the two checks below their worth, as an empty log would pass them as
    // well.
    EXPECT_TRUE(WaitUntil([&] { return server.log().find("command: AUTH") != std::string::npos; }));
    EXPECT_THAT(server.log(), Not(HasSubstr("command: USER")));
    EXPECT_THAT(server.log(), Not(HasSubstr("command: PASS")));
}

// The data connection's handshake comes after the server's 150; a server that then
// refuses it says why on the control connection, and that reply is shown.
TEST_F(TlsTest, ARefusedDataHandshakeShowsTheServersReplyAndEndsTheConnection) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::RefusesDataTls);
    auto client = makeClient();
    client->setAccount("ftpes://localhost:" + std::to_string(server.port()), "u", "secret");
    WriteFile(tmp_.path() / "a.jpg", PatternBytes(10'000, 1));
    client->connect();
    client->login();
    EXPECT_THAT([&] { client->store((tmp_.path() / "a.jpg").string(), "a.jpg"); },
                ThrowsMessage<FtpTlsError>(
                    AllOf(HasSubstr("the TLS handshake of the data connection failed"),
                          HasSubstr("the server answered STOR .a.jpg.tmp with 522 SSL connection "
                                    "failed: session reuse required"))));
    // No reply is left over for the next command: the connection starts afresh.
    EXPECT_FALSE(client->connected());
}

TEST_F(TlsTest, AbortDuringATlsTransfer) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::Explicit);
    std::unique_ptr<FtpClient> client;
    // The status text comes again in the second upload at the end of the test; this flag keeps
    // that one from being aborted too.
    bool abortAsked = false;
    FtpOptions options;
    options.replyTimeout = 10s;
    options.abortWait = 2s;
    options.commandTrace = commands_.sink();
    // Built by hand and not by makeClient(), as the callback has to reach the client it reports
    // for. client is captured by reference and is empty until this assignment; the text that
    // triggers the abort comes during store(), when it is set.
    client = std::make_unique<FtpClient>(options, [&](const std::string& text) {
        statuses_.add(text);
        if (text == "Starting FTP transfer" && !abortAsked) {
            abortAsked = true;
            client->requestAbort();
        }
    });
    client->setAccount("ftpes://localhost:" + std::to_string(server.port()), "u", "secret");
    const std::size_t size = 16'000'000;
    WriteFile(tmp_.path() / "big.jpg", PatternBytes(size, 5));
    client->connect();
    client->login();
    EXPECT_THAT([&] { client->store((tmp_.path() / "big.jpg").string(), "big.jpg"); },
                ThrowsMessage<FtpAborted>(HasSubstr("aborted")));
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(commands_.contains("ABOR"));
    EXPECT_TRUE(statuses_.contains("Transfer aborted"));
    EXPECT_TRUE(!fs::exists(server.root() / "big.jpg") ||
                fs::file_size(server.root() / "big.jpg") < size);

    // The next connection starts afresh, in TLS again.
    client->connect();
    uploadAndCompare(*client, server, 100'000);
}

TEST_F(TlsTest, WorkerReconnectsOnceAfterA421OverTls) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::IdleOneSecond);
    UploadShared shared;
    UseServer(shared, "ftpes://localhost:" + std::to_string(server.port()));
    FtpOptions options;
    options.replyTimeout = 10s;
    options.commandTrace = commands_.sink();
    auto worker = MakeFtpWorker(shared, UploadCallbacks{statuses_.sink(), {}}, options);
    ASSERT_TRUE(WaitUntil([&] { return worker->Idle(); }));
    auto send = [&](const std::string& name) {
        record(shared, name, PatternBytes(50'000, 2));
        worker->Start();
        return WaitUntil([&] { return Queued(shared) == 0 && worker->Idle(); });
    };
    ASSERT_TRUE(send("a.jpg"));
    // The server's 421 arrives in TLS on the kept connection while it is idle.
    ASSERT_TRUE(WaitUntil(
        [&] { return server.log().find("Control connection timed out") != std::string::npos; }));
    // Without this the "Secured" line of the first connection would satisfy the check below, and a
    // reconnect would not be proved.
    statuses_.clear();
    ASSERT_TRUE(send("b.jpg"));
    EXPECT_EQ(PatternBytes(50'000, 2), ReadFile(server.root() / "ZIVUD_2010_12_21" / "b.jpg"));
    EXPECT_TRUE(statuses_.contains("Secured with TLS 1.3."));
    EXPECT_FALSE(statuses_.containsPrefix("Upload failed"));
}

TEST_F(TlsTest, WorkerAbortsAStalledTlsTransferFromAnotherThread) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.localhost(), TlsMode::StallsData);
    UploadShared shared;
    UseServer(shared, "ftpes://localhost:" + std::to_string(server.port()));
    FtpOptions options;
    // Far beyond the 20 s allowed below, so a quick end comes from the abort and not from a reply
    // timeout.
    options.replyTimeout = 60s;
    options.commandTrace = commands_.sink();
    auto worker = MakeFtpWorker(shared, UploadCallbacks{statuses_.sink(), {}}, options);
    ASSERT_TRUE(WaitUntil([&] { return worker->Idle(); }));
    record(shared, "big.jpg", PatternBytes(64u * 1024 * 1024, 4));
    worker->Start();
    ASSERT_TRUE(WaitUntil([&] { return statuses_.contains("Starting FTP transfer"); }));
    const auto before = std::chrono::steady_clock::now();
    // Destroying the worker is the request to abort: it has to break off the blocked transfer and
    // end its thread before reset() returns.
    worker.reset();
    // Bounded by the 2 s abort wait, far below the 60 s reply deadline.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    EXPECT_TRUE(commands_.contains("ABOR"));
    EXPECT_TRUE(
        WaitUntil([&] { return server.log().find("command: ABOR") != std::string::npos; }, 10s));
    EXPECT_EQ(1u, Queued(shared));
}

TEST_F(TlsTest, WorkerUploadsOnlyToAPinnedServerAndNeverPinsByItself) {
    PyFtpsServer server(tmp_.path() / "ftp", certs_.selfSigned(), TlsMode::Explicit);
    UploadShared shared;
    UseServer(shared, "ftpes://127.0.0.1:" + std::to_string(server.port()));
    FtpOptions options;
    options.replyTimeout = 10s;
    auto worker = MakeFtpWorker(shared, UploadCallbacks{statuses_.sink(), {}}, options);
    ASSERT_TRUE(WaitUntil([&] { return worker->Idle(); }));
    const std::string bytes = PatternBytes(300'000, 9);
    record(shared, "a.jpg", bytes);
    auto queued = [&] { return Queued(shared); };

    worker->Start();
    EXPECT_TRUE(WaitUntil([&] {
        return statuses_.containsPrefix(
            "Upload failed: the TLS certificate of 127.0.0.1 cannot be "
            "verified");
    }));
    EXPECT_TRUE(WaitUntil([&] { return worker->Idle(); }));
    EXPECT_EQ(1u, queued());
    EXPECT_THAT(server.log(), Not(HasSubstr("command: USER")));

    {
        // The pin is given by the test, standing in for the user, while the worker lives on: it
        // takes up the changed settings with a later run and needs no restart.
        std::lock_guard lock(shared.Upload_Lock);
        shared.Ftp.fingerprint = OpensslFingerprint(certs_.selfSigned().cert);
    }
    ASSERT_TRUE(WaitUntil([&] {
        worker->Start();
        return queued() == 0;
    }));
    EXPECT_EQ(bytes, ReadFile(server.root() / "ZIVUD_2010_12_21" / "a.jpg"));

    // The kept connection is gone with the restart: the next run reconnects in TLS.
    server.restartWith(certs_.selfSigned());
    statuses_.clear();
    record(shared, "b.jpg", bytes);
    ASSERT_TRUE(WaitUntil([&] {
        worker->Start();
        return queued() == 0;
    }));
    EXPECT_EQ(bytes, ReadFile(server.root() / "ZIVUD_2010_12_21" / "b.jpg"));
    EXPECT_TRUE(statuses_.contains("Secured with TLS 1.3."));
}

}  // namespace
}  // namespace vardeno::upload
