/*
 * Exercises the window's FTP connection test against local servers, with a fake view for the
 * controls and a real UploadWorker for the transfers. Each click runs on the test's own thread;
 * the view writes its fields into the shared upload settings, which the worker also uses. Results
 * come back through the view as an error text, a file label or an offer to trust a certificate.
 * Status texts and sent commands are logged as well, so the tests can check the order of events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/ConnectionTest.h"
#include "upload/FtpTarget.h"
#include "upload/FtpTestSupport.h"
#include "upload/FtpTlsSupport.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

// The window's parts: the controls as the user left them, the error box, the label.
class FakeWindow final : public app::ConnectionTestView {
  public:
    explicit FakeWindow(UploadShared& shared) : shared_(shared) {}
    void ApplySettings() override {
        // Starts from the current settings, so whatever the window does not hold keeps its value.
        // The braces below fill settings.ftp by position, and four strings in the wrong order
        // would still compile.
        UploadSettings settings = CurrentUploadSettings(shared_);
        settings.Use_FTP = useFtpTicked;
        settings.ftp = {host, user, password, fingerprint};
        ApplyUploadSettings(shared_, settings);
    }
    void ProcessPendingEvents() override {
        // Counts before calling the hook, so onEvents sees the number of the round it is in,
        // beginning with 1.
        ++eventRounds;
        if (onEvents) {
            onEvents();
        }
    }
    void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
    void SetFtpFileText(const std::string& text) override { fileText = text; }
    bool OfferToTrustCertificate(const std::string& text) override {
        offers.push_back(text);
        return trustWhenOffered;
    }
    // Changes only the control. The worker's settings follow when ApplySettings runs next.
    void TrustCertificate(const std::string& trusted) override { fingerprint = trusted; }

    bool useFtpTicked = false;
    std::string host, user = "u", password = "secret", fingerprint;
    bool trustWhenOffered = false;
    std::vector<std::string> offers;
    int eventRounds = 0;
    std::function<void()> onEvents;
    std::vector<std::string> errors;
    std::string fileText = std::string(67, '*');

  private:
    UploadShared& shared_;
};

class ConnectionTestTest : public ::testing::Test {
  protected:
    void SetUp() override {
        window_.host = server_.address();
        WriteFile(appDir_ / "datas.ini", settings_);
        FtpOptions options;
        options.replyTimeout = 10s;
        options.commandTrace = commands_.sink();
        UploadCallbacks callbacks;
        callbacks.onStatus = [this](const std::string& text) {
            statuses_.add(text);
            std::function<void(const std::string&)> hook;
            {
                // The hook is copied under the lock but called after it is released, because a
                // hook may block for a long time, as the one in the waiting test does.
                std::lock_guard lock(hookMutex_);
                hook = hook_;
            }
            if (hook) {
                hook(text);
            }
        };
        worker_ = MakeFtpWorker(shared_, callbacks, options);
    }
    // The callbacks reach the logs and the hook through `this`, so the worker must go before those
    // members do.
    void TearDown() override { worker_.reset(); }
    void test() { app::BTN_FTP_TestClick(window_, *worker_, shared_, appDir_.string() + "/"); }
    bool useFtp() { return CurrentSwitches(shared_).Use_FTP; }
    std::size_t queued() { return QueuedEntries(shared_).size(); }
    // What the recorder does after it has written a file.
    void record(const std::string& name) {
        // Only queues the entry. The test has to write the file under rec itself and start the
        // worker.
        AppendRecorded(shared_,
                       TFichier{(tmp_.path() / "rec" / name).string(), name, "ZIVUD_2010_12_21/"},
                       false, 0);
    }

    // The order of these members matters: server_ and appDir_ are built from tmp_, and window_
    // keeps a reference to shared_.
    TempDir tmp_;
    PyFtpServer server_{tmp_.path() / "ftp", "u", "secret"};
    fs::path appDir_ = tmp_.path() / "app";
    const std::string settings_ = "[string]\nEDT_FTP_Login=u\n";
    UploadShared shared_;
    FakeWindow window_{shared_};
    TextLog statuses_, commands_;
    std::mutex hookMutex_;
    std::function<void(const std::string&)> hook_;
    std::unique_ptr<UploadWorker> worker_;
};

// Positions of `wanted` in `texts`, in this order, or empty when they are not all there.
bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
    // Each search begins just after the last match, so other texts may lie in between, but one
    // entry never serves two wanted texts: asking for "APPE datas.ini" twice needs two of them. An
    // empty wanted list gives true.
    auto at = texts.begin();
    for (const auto& w : wanted) {
        at = std::find(at, texts.end(), w);
        if (at == texts.end()) {
            return false;
        }
        ++at;
    }
    return true;
}

TEST_F(ConnectionTestTest, TwoTestsAppendTheSettingsFileTwice) {
    // A name instead of the numeric address, so that the resolving step shows up in the statuses.
    window_.host = "localhost:" + std::to_string(server_.port());
    test();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(window_.errors.empty()) << window_.errors.front();
    EXPECT_EQ("file tranfered : datas.ini ...", window_.fileText);
    EXPECT_TRUE(
        InOrder(statuses_.all(), {"Resolving hostname localhost.", "Connecting to 127.0.0.1.",
                                  "Connected.", "Starting FTP transfer", "Transfer complete"}));
    EXPECT_FALSE(useFtp());  // the box is unticked: still false afterwards

    // Only the statuses are cleared. The command log runs on over both tests, which is why the
    // list below can begin with the first APPE and end with the second.
    statuses_.clear();
    test();
    EXPECT_TRUE(window_.errors.empty());
    // The client was connected: ABOR and QUIT first, then a new connection.
    EXPECT_TRUE(InOrder(statuses_.all(),
                        {"Disconnecting.", "Disconnected.", "Connected.", "Transfer complete"}));
    const auto sent = commands_.all();
    EXPECT_TRUE(InOrder(sent, {"APPE datas.ini", "ABOR", "QUIT", "USER u", "APPE datas.ini"}));
    // APPE adds to the end of the remote file, so two tests leave the text there twice.
    EXPECT_EQ(settings_ + settings_, ReadFile(server_.root() / "datas.ini"));
}

TEST_F(ConnectionTestTest, OffersToTrustASelfSignedServerAndTrustsItOnlyWhenAsked) {
    TestCertificates certs(tmp_.path() / "certs");
    ScopedEnv caStore("SSL_CERT_FILE", certs.ca().string());
    PyFtpsServer tlsServer(tmp_.path() / "ftps", certs.selfSigned(), TlsMode::Explicit);
    window_.host = "ftpes://127.0.0.1:" + std::to_string(tlsServer.port());
    const std::string fingerprint = OpensslFingerprint(certs.selfSigned().cert);

    // Declined: nothing pinned, no error box besides the offer.
    test();
    ASSERT_EQ(1u, window_.offers.size());
    EXPECT_THAT(window_.offers[0], testing::HasSubstr("CN = nas.local"));
    EXPECT_THAT(window_.offers[0], testing::HasSubstr(fingerprint));
    EXPECT_TRUE(window_.errors.empty());
    EXPECT_EQ("", window_.fingerprint);
    EXPECT_FALSE(fs::exists(tlsServer.root() / "datas.ini"));

    // Accepted: pinned in the controls and applied, so the next test gets through.
    window_.trustWhenOffered = true;
    test();
    EXPECT_EQ(fingerprint, window_.fingerprint);
    EXPECT_EQ(fingerprint, CurrentUploadSettings(shared_).ftp.fingerprint);
    test();
    // Two offers for three tests: one declined, one accepted, none once the fingerprint was
    // pinned. The single copy of the settings below shows that the accepting click sent no file
    // itself.
    EXPECT_EQ(2u, window_.offers.size());
    EXPECT_TRUE(window_.errors.empty()) << window_.errors.front();
    EXPECT_EQ("file tranfered : datas.ini ...", window_.fileText);
    EXPECT_EQ(settings_, ReadFile(tlsServer.root() / "datas.ini"));

    // A changed certificate is refused with its own text.
    tlsServer.restartWith(certs.renewed());
    window_.trustWhenOffered = false;
    test();
    ASSERT_EQ(3u, window_.offers.size());
    EXPECT_THAT(window_.offers[2], testing::HasSubstr("has changed since it was trusted"));
    EXPECT_EQ(fingerprint, window_.fingerprint);
}

TEST_F(ConnectionTestTest, FailuresShowTheirTextAndReleaseTheWorker) {
    struct Case {
        const char* name;
        // Runs after the loop has restored working values, so each case breaks just one thing.
        std::function<void()> arrange;
        std::string errorStart;
    };
    const Case cases[] = {
        {"empty host", [&] { window_.host = ""; }, "no FTP server name given"},
        {"wrong password", [&] { window_.password = "wrong"; }, "log-in refused for user 'u'"},
        {"no settings file", [&] { fs::remove(appDir_ / "datas.ini"); },
         "cannot open local file " + (appDir_ / "datas.ini").string()},
        {"nobody listening", [&] { window_.host = "127.0.0.1:" + std::to_string(FreePort()); },
         "cannot connect to 127.0.0.1"},
    };
    // With the box ticked, the check of useFtp() at the end of each round proves that a failed
    // test puts the switch back to true.
    window_.useFtpTicked = true;
    for (const Case& c : cases) {
        window_.host = server_.address();
        window_.password = "secret";
        WriteFile(appDir_ / "datas.ini", settings_);
        window_.errors.clear();
        window_.fileText = "unchanged";
        c.arrange();
        test();
        ASSERT_EQ(1u, window_.errors.size()) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test; the rest of
        // the error text may vary.
        EXPECT_EQ(0u, window_.errors.front().rfind(c.errorStart, 0))
            << c.name << ": " << window_.errors.front();
        EXPECT_EQ("unchanged", window_.fileText) << c.name;
        EXPECT_TRUE(statuses_.containsPrefix("Connection test failed: " + c.errorStart)) << c.name;
        EXPECT_TRUE(useFtp()) << c.name;  // equal to the check box again
    }
    // Starts were released: the next ticks upload as usual.
    window_.host = server_.address();
    window_.password = "secret";
    // The last case left a dead port in the shared settings, and changing the controls alone does
    // not reach the worker.
    window_.ApplySettings();
    WriteFile(tmp_.path() / "rec" / "a.jpg", "jpeg");
    record("a.jpg");
    EXPECT_TRUE(WaitUntil([&] { return queued() == 0; }, 60s, [&] { worker_->Start(); }));
}

TEST_F(ConnectionTestTest, ServerTextsReachTheErrorBoxEscaped) {
    struct Case {
        std::string greeting, error;
    };
    // Control bytes must arrive as visible text: the byte 0x1b becomes the four characters \x1b,
    // and a carriage return inside the line becomes \r, while the closing line end is dropped.
    const Case cases[] = {
        {"554 no\x1b[2J\r\n", "FTP server 127.0.0.1 refused the connection: 554 no\\x1b[2J"},
        {"421 bye\rnow\x07\r\n", "server closed the connection: 421 bye\\rnow\\x07"},
    };
    for (const Case& c : cases) {
        ScriptedServer hostile([&](ScriptSession& s, Listener&, int) {
            s.send(c.greeting);
            // Reads on without answering, so the server does not hang up right after its greeting.
            while (s.readLine(5s)) {
            }
        });
        window_.host = hostile.address();
        window_.errors.clear();
        test();
        ASSERT_EQ(1u, window_.errors.size());
        EXPECT_EQ(c.error, window_.errors.front());
        EXPECT_TRUE(statuses_.contains("Connection test failed: " + c.error));
    }
}

TEST_F(ConnectionTestTest, WaitsForTheRunningUploadWithTheWindowResponsive) {
    window_.useFtpTicked = true;
    window_.ApplySettings();
    WriteFile(tmp_.path() / "rec" / "a.jpg", PatternBytes(1'000'000, 1));
    WriteFile(tmp_.path() / "rec" / "b.jpg", PatternBytes(1'000, 2));
    record("a.jpg");
    record("b.jpg");
    // inTransfer tells the test that the worker is in the middle of a.jpg; release lets the worker
    // go on.
    std::promise<void> inTransfer;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> once{false};
    {
        std::lock_guard lock(hookMutex_);
        hook_ = [&](const std::string& text) {
            const auto sent = commands_.all();
            // The same status comes with other transfers too, so the last command sent tells which
            // file this is. The exchange lets one call through, as setting a promise twice throws.
            if (text == "Starting FTP transfer" && sent.back() == "STOR .a.jpg.tmp" &&
                !once.exchange(true)) {
                inTransfer.set_value();
                released.wait();
            }
        };
    }
    worker_->Start();
    // The click must come only after this, or it might find no upload running and have nothing to
    // wait for.
    ASSERT_EQ(std::future_status::ready, inTransfer.get_future().wait_for(60s));
    // The frame tick keeps asking for runs while the test waits.
    window_.onEvents = [&] {
        worker_->Start();
        // Equality, not "at least": the promise may be set once only, and the round count passes
        // 20 once.
        if (window_.eventRounds == 20) {
            release.set_value();
        }
    };
    test();
    EXPECT_TRUE(window_.errors.empty());
    EXPECT_GE(window_.eventRounds, 20);
    const auto sent = commands_.all();
    // The run finished its file, took no other while starts were held, then the test ran.
    EXPECT_TRUE(InOrder(sent, {"RNTO a.jpg", "USER u", "APPE datas.ini"}));
    // b.jpg was queued and Start was called in every round, so a count of zero shows those calls
    // were held back. The wait below then shows it is uploaded after all.
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), "STOR .b.jpg.tmp"));
    EXPECT_TRUE(WaitUntil([&] { return queued() == 0; }, 60s, [&] { worker_->Start(); }));
}

}  // namespace
}  // namespace vardeno::upload
