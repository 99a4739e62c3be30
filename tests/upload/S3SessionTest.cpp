// The whole way of a recording to the object store and the FTP server as the program
// runs it: the session records, names and enters each file in the journal, and one
// worker per target sends it, against a private Ceph cluster and pyftpdlib on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "CephEnvironment.h"
#include "app/Session.h"
#include "fakes/CoreFakes.h"
#include "fakes/Fakes.h"
#include "fakes/SessionBuilder.h"

namespace vardeno::upload {
namespace {

using namespace s3test;
using ::testing::HasSubstr;

// Every JPEG under `root`, by file name, with its bytes.
std::map<std::string, std::string> JpegsUnder(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) {
        return files;
    }
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file() && e.path().extension() == ".jpg") {
            files[e.path().filename().string()] = ftptest::ReadFile(e.path());
        }
    }
    return files;
}

class S3Session : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(CephEnvironment::Store()) << "no Ceph cluster: " << CephEnvironment::Why();
        store_ = CephEnvironment::Store().get();
        ftp_ = std::make_unique<ftptest::PyFtpServer>(tmp_.path() / "ftp", "rec", "pw");
    }

    // The settings folder's datas.ini: continuous recording at launch into rec/, and the
    // two targets as switched.
    void writeSettings(bool useFtp, bool useS3, const std::string& bucket = "vardeno") {
        fs::create_directories(appDir());
        ftptest::WriteFile(appDir() / "datas.ini",
                           "[integer]\nRGP_Rec_Launch=1\nCBX_JPEG_Size=0\nCKB_Use_FTP=" +
                               std::to_string(useFtp ? 1 : 0) + "\n[string]\nDED_Dest_Folder=" +
                               dest().string() + "\nEDT_FTP_Server_Name=" + ftp_->address() +
                               "\nEDT_FTP_Login=rec\nEDT_FTP_Password=pw\n[s3]\nUse_S3=" +
                               std::to_string(useS3 ? 1 : 0) + "\nEndpoint=" + store_->endpoint() +
                               "\nBucket=" + bucket + "\nPrefix=" + prefix() + "\nAccess_Key=" +
                               store_->accessKey() + "\nSecret_Key=" + store_->secretKey() + "\n");
    }

    // A session as the program makes one, with short waits after failures.
    void startSession() {
        app::SessionParts parts =
            fakes::SessionBuilder(appDir().string() + "/", source_, ticks_, wall_, protector_)
                .uploadTexts({.onStatus = ftpTexts_.sink(),
                              .onFileName = nullptr,
                              .onUploaded = ftpSent_.sink()})
                .namedInTheTick()
                .build();
        parts.ftp.retryBase = 50ms;
        parts.ftp.retryCap = 200ms;
        parts.s3Texts = {
            .onStatus = s3Texts_.sink(), .onFileName = nullptr, .onUploaded = s3Sent_.sink()};
        parts.s3.connectTimeout = 2s;
        parts.s3.requestTimeout = 5s;
        parts.s3Retry = {50ms, 200ms, 0ms};
        session_ = std::make_unique<app::Session>(std::move(parts));
        session_->FormCreate();
        controls_ = session_->FormActivate().controls;
    }
    void closeSession() {
        session_->FormClose(controls_);
        session_.reset();
    }

    // `count` new pictures, one file each.
    void record(int count) {
        for (int i = 0; i < count; ++i) {
            source_.push(fakes::Pattern(seed_++));
            session_->TMR_Refresh_IMGTimer(controls_);
        }
        session_->finishFiles();
    }
    // Frame ticks without new pictures until `done`; false after the deadline.
    bool tickUntil(const std::function<bool()>& done) {
        return ftptest::WaitUntil(done, 60s, [this] {
            session_->TMR_Refresh_IMGTimer(controls_);
            std::this_thread::sleep_for(5ms);
        });
    }

    // What each place holds, by file name.
    std::map<std::string, std::string> recorded() const { return JpegsUnder(dest()); }
    std::map<std::string, std::string> onFtp() const { return JpegsUnder(tmp_.path() / "ftp"); }
    std::map<std::string, std::string> inBucket() {
        std::map<std::string, std::string> objects;
        for (const auto& [key, size] : store_->list("vardeno", prefix() + "/")) {
            objects[fs::path(key).filename().string()] =
                store_->get("vardeno", key, tmp_.path()).bytes;
        }
        return objects;
    }
    static std::set<std::string> Keys(const std::map<std::string, std::string>& files) {
        std::set<std::string> keys;
        for (const auto& [name, bytes] : files) {
            keys.insert(name);
        }
        return keys;
    }
    // Each file told as sent once only.
    static void ExpectOnceEach(const std::vector<std::string>& sent) {
        EXPECT_EQ(sent.size(), std::set<std::string>(sent.begin(), sent.end()).size());
    }

    fs::path appDir() const { return tmp_.path() / ("config" + std::to_string(run_)); }
    fs::path dest() const { return tmp_.path() / ("rec" + std::to_string(run_)); }
    std::string prefix() const {
        return std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
               std::to_string(run_);
    }

    CephStore* store_ = nullptr;
    ftptest::TempDir tmp_;
    std::unique_ptr<ftptest::PyFtpServer> ftp_;
    fakes::FakeFrameSource source_;
    fakes::FakeTickClock ticks_{100000};
    fakes::FakeWallClock wall_;
    fakes::ClearProtector protector_;
    ftptest::TextLog ftpTexts_, s3Texts_;
    ftptest::TextLog ftpSent_, s3Sent_;
    std::unique_ptr<app::Session> session_;
    settings::Controls controls_;
    int seed_ = 0;
    int run_ = 0;  // a settings folder, destination and prefix of its own per case
};

// Both targets on, one of them down: the other sends every file at once, the backlog
// waits for the one down, and once it is back each file reaches each place whole, once.
TEST_F(S3Session, OneTargetDownHoldsTheOtherBackInNeitherDirection) {
    struct Case {
        std::string name;
        std::function<void()> down, up;
        bool ftpDown;
    };
    const Case cases[] = {
        {"both up", [] {}, [] {}, false},
        {"store down", [&] { store_->stopGateway(); }, [&] { store_->startGateway(); }, false},
        {"ftp down", [&] { ftp_->stop(); }, [&] { ftp_->start(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++run_;
        ftpSent_.clear();
        s3Sent_.clear();
        writeSettings(true, true);
        startSession();
        c.down();
        constexpr int kFiles = 12;
        record(kFiles);
        ASSERT_EQ(static_cast<std::size_t>(kFiles), recorded().size());
        const auto upHasAll = [&] {
            return (c.ftpDown ? s3Sent_ : ftpSent_).all().size() == kFiles;
        };
        ASSERT_TRUE(tickUntil(upHasAll));
        if (c.name != "both up") {
            EXPECT_TRUE((c.ftpDown ? ftpSent_ : s3Sent_).all().empty());
            EXPECT_EQ(kFiles, session_->waitingFiles());
            EXPECT_EQ(kFiles, session_->journal()->waitingCount());
        }
        c.up();
        ASSERT_TRUE(tickUntil([&] { return session_->waitingFiles() == 0; }));
        closeSession();
        EXPECT_EQ(recorded(), onFtp());
        EXPECT_EQ(recorded(), inBucket());
        ExpectOnceEach(ftpSent_.all());
        ExpectOnceEach(s3Sent_.all());
        EXPECT_EQ(static_cast<std::size_t>(kFiles), s3Sent_.all().size());
    }
}

// The backlog of a run is kept across the restart, and a target switched on later gets
// what the journal still holds: not the files every target on had already.
TEST_F(S3Session, ATargetSwitchedOnAfterARestartGetsTheBacklogNotTheHistory) {
    run_ = 1;
    writeSettings(true, false);
    startSession();
    record(3);
    ASSERT_TRUE(tickUntil([&] { return session_->waitingFiles() == 0; }));
    const std::set<std::string> history = Keys(recorded());
    ftp_->stop();
    record(5);
    ASSERT_TRUE(tickUntil([&] { return ftpTexts_.containsPrefix("Upload failed: "); }));
    EXPECT_EQ(5, session_->waitingFiles());
    closeSession();

    // The next run: the store switched on, the FTP server back.
    ftp_->start();
    startSession();
    EXPECT_EQ(5, session_->waitingFiles());
    EXPECT_EQ("", session_->s3Status());
    controls_.Use_S3 = true;
    ASSERT_TRUE(tickUntil([&] { return session_->waitingFiles() == 0; }));
    EXPECT_THAT(session_->healthText(), HasSubstr("; S3: sent I_"));
    closeSession();
    EXPECT_EQ(recorded(), onFtp());
    std::map<std::string, std::string> backlog = recorded();
    for (const std::string& name : history) {
        backlog.erase(name);
    }
    EXPECT_EQ(5u, backlog.size());
    EXPECT_EQ(backlog, inBucket());
    ExpectOnceEach(ftpSent_.all());
    ExpectOnceEach(s3Sent_.all());
}

// The gateway stopped while files go up and started again, recording all along: nothing
// lost, nothing sent twice, the journal empty at the end.
TEST_F(S3Session, TheStoreStoppedMidRunAndStartedAgainLosesNothing) {
    run_ = 1;
    writeSettings(false, true);
    startSession();
    record(30);
    ASSERT_TRUE(tickUntil([&] { return s3Sent_.all().size() >= 5; }));
    store_->stopGateway();
    record(20);
    ASSERT_TRUE(tickUntil([&] { return s3Texts_.containsPrefix("Upload failed: "); }));
    EXPECT_THAT(session_->healthText(), HasSubstr("; S3: Store unreachable, next try in "));
    EXPECT_GT(session_->waitingFiles(), 0);
    store_->startGateway();
    ASSERT_TRUE(tickUntil([&] { return session_->waitingFiles() == 0; }));
    EXPECT_EQ(0, session_->journal()->waitingCount());
    closeSession();
    EXPECT_EQ(50u, recorded().size());
    EXPECT_EQ(recorded(), inBucket());
    EXPECT_EQ(50u, s3Sent_.all().size());
    ExpectOnceEach(s3Sent_.all());
}

// A missing bucket is said once in plain words and the files wait; the settings put
// right, they go at once.
TEST_F(S3Session, AConfigurationFailureIsSaidOnceAndTheBacklogWaitsForTheFix) {
    run_ = 1;
    writeSettings(false, true, "nobucket");
    startSession();
    record(4);
    ASSERT_TRUE(tickUntil([&] { return s3Texts_.containsPrefix("Upload failed: "); }));
    // More runs would come at once if the failure did not wait the longest wait.
    for (int i = 0; i < 50; ++i) {
        session_->TMR_Refresh_IMGTimer(controls_);
        std::this_thread::sleep_for(5ms);
    }
    int said = 0;
    for (const std::string& text : s3Texts_.all()) {
        if (text.starts_with("Upload failed: ")) {
            ++said;
            EXPECT_THAT(text,
                        HasSubstr("the bucket nobucket does not exist at " + store_->endpoint()));
        }
    }
    EXPECT_EQ(1, said);
    EXPECT_THAT(session_->healthText(), HasSubstr("; S3: Bucket missing, next try in 200 ms"));
    EXPECT_EQ(4, session_->waitingFiles());
    controls_.S3_Bucket = "vardeno";
    ASSERT_TRUE(tickUntil([&] { return session_->waitingFiles() == 0; }));
    closeSession();
    EXPECT_EQ(recorded(), inBucket());
}

}  // namespace
}  // namespace vardeno::upload
