// The upload against the servers users run: vsftpd, ProFTPD and Pure-FTPd,
// plain and with explicit TLS required (session reuse required where the server
// has it), each with a self-signed certificate trusted by its pinned fingerprint,
// as a home NAS has it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "RealFtpServers.h"
#include "app/ConnectionTest.h"
#include "upload/FtpClient.h"
#include "upload/FtpErrors.h"
#include "upload/FtpTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::ThrowsMessage;

struct Setup {
    ServerKind kind;
    Security security;
    Family family = Family::V4;
};

std::string SetupName(const testing::TestParamInfo<Setup>& info) {
    return std::string(ServerName(info.param.kind)) +
           (info.param.security == Security::Plain      ? "_plain"
            : info.param.security == Security::Implicit ? "_implicit"
                                                        : "_tls") +
           (info.param.family == Family::V6 ? "_ipv6" : "");
}

// What ctest shows for each case.
void PrintTo(const Setup& setup, std::ostream* out) {
    *out << SetupName(testing::TestParamInfo<Setup>(setup, 0));
}

// The window's part of the connection test: the FTP fields and what it shows.
class FakeWindow final : public app::ConnectionTestView {
  public:
    explicit FakeWindow(UploadShared& shared) : shared_(shared) {}
    void ApplySettings() override {
        UploadSettings settings = CurrentUploadSettings(shared_);
        settings.ftp = {host, RealFtpServer::kUser, RealFtpServer::kPassword, fingerprint};
        ApplyUploadSettings(shared_, settings);
    }
    void ProcessPendingEvents() override {}
    void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
    void SetFtpFileText(const std::string& text) override { fileText = text; }
    bool OfferToTrustCertificate(const std::string& text) override {
        offers.push_back(text);
        return trustWhenOffered;
    }
    void TrustCertificate(const std::string& trusted) override { fingerprint = trusted; }

    std::string host, fingerprint, fileText;
    bool trustWhenOffered = false;
    std::vector<std::string> offers, errors;

  private:
    UploadShared& shared_;
};

std::size_t Count(const std::vector<std::string>& texts, const std::string& text) {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

class FtpServersTest : public testing::TestWithParam<Setup> {
  protected:
    void SetUp() override {
        server_ = std::make_unique<RealFtpServer>(GetParam().kind, GetParam().security,
                                                  tmp_.path() / "server", certs_.selfSigned(),
                                                  GetParam().family, idleSeconds());
        if (server_->tls()) {
            pin_ = OpensslFingerprint(certs_.selfSigned().cert);
        }
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Use_FTP = true;
        shared_.Ftp = {server_->address(), RealFtpServer::kUser, RealFtpServer::kPassword, pin_};
    }

    // How long the server lets a session sit idle; 0 for its default.
    virtual int idleSeconds() const { return 0; }

    FtpOptions options() {
        FtpOptions options;
        options.replyTimeout = 10s;
        options.retryBase = 100ms;
        options.retryCap = 400ms;
        options.commandTrace = commands_.sink();
        return options;
    }
    std::unique_ptr<UploadWorker> makeWorker(
        std::function<void(const std::string&)> onStatus = {}) {
        UploadCallbacks callbacks;
        callbacks.onStatus = [this, onStatus](const std::string& text) {
            statuses_.add(text);
            if (onStatus) {
                onStatus(text);
            }
        };
        return MakeFtpWorker(shared_, callbacks, options());
    }
    // What the frame tick does after it has written a file: the file, and its entry queued.
    std::string record(const std::string& name, std::size_t size, unsigned seed) {
        const fs::path path = tmp_.path() / "rec" / name;
        std::string bytes = PatternBytes(size, seed);
        WriteFile(path, bytes);
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Upload_Queue.push_back(TFichier{path.string(), name, "ZIVUD_2010_12_21/"});
        return bytes;
    }
    std::size_t queued() {
        std::lock_guard lock(shared_.Upload_Lock);
        return shared_.Upload_Queue.size();
    }
    fs::path dayFolder() const { return server_->home() / "ZIVUD_2010_12_21"; }
    std::vector<std::string> namesOnServer() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dayFolder())) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir tmp_;
    TestCertificates certs_{tmp_.path() / "certs"};
    // Nothing the machine's CA store holds signs the servers' certificates.
    ScopedEnv caStore_{"SSL_CERT_FILE", certs_.ca().string()};
    std::unique_ptr<RealFtpServer> server_;
    std::string pin_;
    UploadShared shared_;
    TextLog statuses_, commands_;
};

// A few seconds of recording, a file every 100 ms, with the server restarted
// in the middle: every file arrives whole under its name, nothing else is left.
TEST_P(FtpServersTest, RecordingUploadsEveryFileWholeAcrossARestart) {
    auto worker = makeWorker();
    std::vector<std::pair<std::string, std::string>> files;
    for (unsigned i = 0; i < 24; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "I_16_50_%02u__%05u.jpg", i / 5, i);
        files.emplace_back(name, record(name, 20'000 + i * 1'777, i));
        worker->Start();
        std::this_thread::sleep_for(100ms);
        if (i == 12) {
            server_->restart();
        }
    }
    ASSERT_TRUE(WaitUntil([&] { return queued() == 0 && worker->Idle(); }, 60s,
                          // A start during a run asks for one more: only while files wait.
                          [&] {
                              if (queued() > 0) {
                                  worker->Start();
                              }
                          }))
        << queued() << " files still waiting; " << server_->log();

    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(bytes, ReadFile(dayFolder() / name)) << name;
        names.push_back(name);
    }
    EXPECT_EQ(names, namesOnServer());
    const auto sent = commands_.all();
    // The listing shows the folder made before the restart, in every server's format.
    EXPECT_EQ(1u, Count(sent, "MKD ZIVUD_2010_12_21"));
    EXPECT_GE(Count(sent, "USER vdftp"), 2u);
    EXPECT_EQ(GetParam().family == Family::V6,
              std::find(sent.begin(), sent.end(), "EPSV") != sent.end());
    if (server_->tls()) {
        EXPECT_TRUE(statuses_.contains("Secured with TLS 1.3."));
        EXPECT_EQ(Count(sent, "USER vdftp"), Count(sent, "PROT P"));
    }
    if (GetParam().kind == ServerKind::Proftpd && server_->tls()) {
        EXPECT_THAT(server_->log(), HasSubstr("client reused TLS session for data connection"));
    }
}

// The close while a file is under way: ABOR, the file stays waiting, and the
// server takes the next connection as ever.
TEST_P(FtpServersTest, AbortAtCloseLeavesTheFileWaiting) {
    std::promise<void> transferStarted, closed;
    std::shared_future<void> closedSeen = closed.get_future().share();
    bool first = true;
    auto worker = makeWorker([&](const std::string& text) {
        // The upload thread holds here, once the file's bytes are about to go, until
        // the close has been asked for: the abort always meets the transfer under way.
        if (text == "Starting FTP transfer" && first && commands_.containsPrefix("STOR ")) {
            first = false;
            transferStarted.set_value();
            closedSeen.wait();
        }
    });
    const std::size_t size = 32u * 1024 * 1024;
    record("big.jpg", size, 7);
    worker->Start();
    ASSERT_EQ(std::future_status::ready, transferStarted.get_future().wait_for(30s));
    FormCloseFtp(*worker);
    closed.set_value();
    const auto before = std::chrono::steady_clock::now();
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);

    EXPECT_TRUE(commands_.contains("ABOR"));
    EXPECT_TRUE(statuses_.contains("Transfer aborted"));
    EXPECT_EQ(1u, queued());
    EXPECT_FALSE(fs::exists(dayFolder() / "big.jpg"));

    FtpClient client(options());
    client.setAccount(server_->address(), RealFtpServer::kUser, RealFtpServer::kPassword);
    client.setTrustedFingerprint(pin_);
    client.connect();
    client.login();
    const std::string bytes = PatternBytes(100'000, 8);
    WriteFile(tmp_.path() / "after.jpg", bytes);
    client.store((tmp_.path() / "after.jpg").string(), "after.jpg");
    client.disconnect();
    EXPECT_EQ(bytes, ReadFile(server_->home() / "after.jpg"));
}

// The "Test connection.." button: the settings file appended to the server's
// datas.ini, twice over two tests. With TLS the self-signed certificate is
// offered for trust first, and a changed one is refused.
TEST_P(FtpServersTest, ConnectionTestAppendsTheSettingsFile) {
    auto worker = makeWorker();
    const fs::path appDir = tmp_.path() / "app";
    const std::string settings = "[string]\nEDT_FTP_Login=vdftp\n";
    WriteFile(appDir / "datas.ini", settings);
    FakeWindow window(shared_);
    window.host = server_->address();
    window.trustWhenOffered = true;
    auto test = [&] { app::BTN_FTP_TestClick(window, *worker, shared_, appDir.string() + "/"); };

    if (server_->tls()) {
        test();
        ASSERT_EQ(1u, window.offers.size());
        EXPECT_THAT(window.offers[0], HasSubstr("cannot be verified: self-signed certificate"));
        EXPECT_EQ(pin_, window.fingerprint);
        EXPECT_FALSE(fs::exists(server_->home() / "datas.ini"));
    }
    test();
    EXPECT_TRUE(window.errors.empty()) << window.errors.front();
    EXPECT_EQ(app::kTestResultText, window.fileText);
    test();
    EXPECT_TRUE(window.errors.empty()) << window.errors.front();
    // ProFTPD does not append to a file that exists: the test stores it whole.
    const std::string onServer =
        GetParam().kind == ServerKind::Proftpd ? settings : settings + settings;
    EXPECT_EQ(onServer, ReadFile(server_->home() / "datas.ini"));

    if (server_->tls()) {
        server_->restartWith(certs_.renewed());
        window.trustWhenOffered = false;
        test();
        ASSERT_EQ(2u, window.offers.size());
        EXPECT_THAT(window.offers[1], HasSubstr("has changed since it was trusted"));
        EXPECT_EQ(pin_, window.fingerprint);
        EXPECT_EQ(onServer, ReadFile(server_->home() / "datas.ini"));
    }
}

// Same-name mode: one file replaced again and again, each time renamed over the
// last one, so a reader never sees half a picture.
TEST_P(FtpServersTest, TheOneFileIsReplacedWholeEachTime) {
    FtpClient client(options(), statuses_.sink());
    client.setAccount(server_->address(), RealFtpServer::kUser, RealFtpServer::kPassword);
    client.setTrustedFingerprint(pin_);
    client.connect();
    client.login();
    for (unsigned i = 0; i < 3; ++i) {
        const std::string bytes = PatternBytes(40'000 + i, i);
        WriteFile(tmp_.path() / "Img_.jpg", bytes);
        client.store((tmp_.path() / "Img_.jpg").string(), "Img_.jpg");
        EXPECT_EQ(bytes, ReadFile(server_->home() / "Img_.jpg")) << i;
    }
    client.disconnect();
    EXPECT_EQ(3u, Count(commands_.all(), "RNTO Img_.jpg"));
    EXPECT_FALSE(statuses_.containsPrefix("The server does not rename files"));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, FtpServersTest,
    testing::Values(
        Setup{ServerKind::Vsftpd, Security::Plain}, Setup{ServerKind::Vsftpd, Security::Tls},
        Setup{ServerKind::Proftpd, Security::Plain}, Setup{ServerKind::Proftpd, Security::Tls},
        Setup{ServerKind::PureFtpd, Security::Plain}, Setup{ServerKind::PureFtpd, Security::Tls},
        // Passive mode by EPSV, as PASV cannot name an IPv6 address.
        Setup{ServerKind::Vsftpd, Security::Tls, Family::V6},
        Setup{ServerKind::Proftpd, Security::Tls, Family::V6},
        Setup{ServerKind::PureFtpd, Security::Tls, Family::V6},
        Setup{ServerKind::Vsftpd, Security::Implicit},
        Setup{ServerKind::Proftpd, Security::Implicit}),
    SetupName);

// Servers that close an idle session after seconds, as they do after minutes:
// the kept connection is found closed (the server's 421 waiting in the buffer,
// in TLS too) and the next file goes over a new connection without a failure.
class IdleServersTest : public FtpServersTest {
  protected:
    // Long enough that no pause inside a run reaches it, on a loaded machine too.
    int idleSeconds() const override { return 3; }
};

TEST_P(IdleServersTest, AConnectionClosedWhileIdleIsMadeAgainWithoutAFailure) {
    auto worker = makeWorker();
    const std::string first = record("a.jpg", 30'000, 1);
    worker->Start();
    ASSERT_TRUE(WaitUntil([&] { return queued() == 0 && worker->Idle(); }))
        << testing::PrintToString(statuses_.all());
    // Neither server logs its idle timeout: its session's processes end with it.
    ASSERT_TRUE(WaitUntil([&] { return server_->sessions() == 0; }, 20s));
    statuses_.clear();
    const std::string second = record("b.jpg", 30'000, 2);
    worker->Start();
    ASSERT_TRUE(WaitUntil([&] { return queued() == 0 && worker->Idle(); }));
    EXPECT_EQ(first, ReadFile(dayFolder() / "a.jpg"));
    EXPECT_EQ(second, ReadFile(dayFolder() / "b.jpg"));
    EXPECT_EQ(2u, Count(commands_.all(), "USER vdftp"));
    EXPECT_FALSE(statuses_.containsPrefix("Upload failed"))
        << testing::PrintToString(statuses_.all());
}

// Pure-FTPd counts idle time in minutes only.
INSTANTIATE_TEST_SUITE_P(Servers, IdleServersTest,
                         testing::Values(Setup{ServerKind::Vsftpd, Security::Plain},
                                         Setup{ServerKind::Vsftpd, Security::Tls},
                                         Setup{ServerKind::Proftpd, Security::Plain},
                                         Setup{ServerKind::Proftpd, Security::Tls}),
                         SetupName);

class TlsVersionsTest : public testing::Test {
  protected:
    std::unique_ptr<FtpClient> makeClient(const RealFtpServer& server) {
        FtpOptions options;
        options.replyTimeout = 10s;
        options.commandTrace = commands_.sink();
        auto client = std::make_unique<FtpClient>(options, statuses_.sink());
        client->setAccount(server.address(), RealFtpServer::kUser, RealFtpServer::kPassword);
        client->setTrustedFingerprint(OpensslFingerprint(certs_.selfSigned().cert));
        return client;
    }

    TempDir tmp_;
    TestCertificates certs_{tmp_.path() / "certs"};
    TextLog statuses_, commands_;
};

TEST_F(TlsVersionsTest, AServerLimitedToTlsOneTwoWorks) {
    RealFtpServer server(ServerKind::Proftpd, Security::Tls12Only, tmp_.path() / "server",
                         certs_.selfSigned());
    auto client = makeClient(server);
    client->connect();
    client->login();
    const std::string bytes = PatternBytes(300'000, 4);
    WriteFile(tmp_.path() / "a.jpg", bytes);
    client->store((tmp_.path() / "a.jpg").string(), "a.jpg");
    const auto listing = client->list();
    client->disconnect();
    EXPECT_TRUE(statuses_.contains("Secured with TLS 1.2."));
    EXPECT_EQ(bytes, ReadFile(server.home() / "a.jpg"));
    ASSERT_EQ(1u, listing.size());
    EXPECT_THAT(listing[0], testing::EndsWith(" a.jpg"));
    EXPECT_THAT(server.log(), HasSubstr("TLSv1.2 data connection accepted"));
}

TEST_F(TlsVersionsTest, AServerOfferingOnlyTlsOneZeroAndOneOneIsRefusedBeforeTheLogIn) {
    RealFtpServer server(ServerKind::Proftpd, Security::Tls10And11Only, tmp_.path() / "server",
                         certs_.selfSigned());
    auto client = makeClient(server);
    EXPECT_THAT([&] { client->connect(); },
                ThrowsMessage<FtpTlsError>(HasSubstr(
                    "the server offers only TLS versions older than 1.2 (TLS 1.0 or 1.1)")));
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(std::vector<std::string>{"AUTH TLS"}, commands_.all());
}

#ifdef VARDENO_PROGRAM
// The program itself, headless with the test camera, recording for a few seconds
// to vsftpd over TLS; a second run without recording sends what the close left
// waiting. Every recorded file is then on the server, byte for byte.
TEST(FtpServersProgramTest, HeadlessRecordingReachesTheServerWhole) {
    TempDir tmp;
    TestCertificates certs(tmp.path() / "certs");
    RealFtpServer server(ServerKind::Vsftpd, Security::Tls, tmp.path() / "server",
                         certs.selfSigned());
    const fs::path config = tmp.path() / "config";
    const fs::path recordings = tmp.path() / "recordings";
    WriteFile(config / "datas.ini",
              "[integer]\nCKB_Use_FTP=1\n[string]\nDED_Dest_Folder=" + recordings.string() +
                  "/\nEDT_FTP_Server_Name=" + server.address() + "\nEDT_FTP_Login=" +
                  RealFtpServer::kUser + "\nEDT_FTP_Password=" + RealFtpServer::kPassword +
                  "\nEDT_FTP_TLS_Fingerprint=" + OpensslFingerprint(certs.selfSigned().cert) +
                  "\n");
    // The password's key file goes to the test's own config folder.
    ScopedEnv home("HOME", tmp.path().string());
    ScopedEnv xdg("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    const fs::path log = tmp.path() / "program.log";
    auto run = [&](const std::string& record, const std::string& seconds) {
        return RunLogged({VARDENO_PROGRAM, "--headless", "--config", config.string(), "--source",
                          "test", "--record", record, "--duration", seconds},
                         log);
    };
    ASSERT_TRUE(run("continuous", "3")) << ReadFile(log);
    ASSERT_TRUE(run("off", "3")) << ReadFile(log);

    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(recordings)) {
        if (entry.path().extension() != ".jpg") {
            continue;
        }
        ++files;
        const fs::path remote =
            server.home() / entry.path().parent_path().filename() / entry.path().filename();
        EXPECT_EQ(ReadFile(entry.path()), ReadFile(remote)) << remote;
    }
    EXPECT_GE(files, 5u) << ReadFile(log);
    EXPECT_THAT(ReadFile(log), HasSubstr("ftp Secured with TLS 1.3."));
}
#endif

}  // namespace
}  // namespace vardeno::upload
