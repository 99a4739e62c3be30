// The object-storage target against a real store: a private Ceph cluster with its S3
// gateway on loopback, started once for every test here. What the target wrote is
// read back with boto3, a client nobody here wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "CephEnvironment.h"
#include "upload/S3Target.h"
#include "upload/TargetFailure.h"

namespace vardeno::upload {
namespace {

using namespace s3test;
using ::testing::HasSubstr;

// Registered while globals are initialised, before the tests run, so GoogleTest sets the cluster
// up once ahead of the first test and tears it down after the last. GoogleTest owns and deletes
// the object; the pointer kept here only gives the call a place at namespace scope.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CephEnvironment);

// Gives each test the shared store, settings with its own prefix and a temporary folder for the
// files it uploads. Tests write through S3Target but read back through store_, so a mistake in the
// target's own view of the bucket cannot hide itself.
class S3Ceph : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use
        // store_ without checking it for null.
        ASSERT_TRUE(CephEnvironment::Store()) << "no Ceph cluster: " << CephEnvironment::Why();
        store_ = CephEnvironment::Store().get();
    }
    // Each test writes under a prefix of its own.
    S3Settings Settings() const {
        S3Settings s;
        s.endpoint = store_->endpoint();
        s.bucket = "vardeno";
        // The bucket is shared, so the running test's name keeps its objects out of the other
        // tests' listings.
        s.prefix = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        s.accessKey = store_->accessKey();
        s.secretKey = store_->secretKey();
        return s;
    }
    // Writes the file locally and describes it for the target: path, name, day folder and time in
    // milliseconds since 1970. The fixed time is 2026-12-23T14:50:40.312Z, which the first test
    // expects back as recordedAt; it is not derived from the day folder.
    UploadItem Recorded(const std::string& name, const std::string& bytes,
                        const std::string& dayFolder = "ZIVUD_2026_12_22/") {
        const fs::path path = tmp_.path() / "rec" / dayFolder / name;
        ftptest::WriteFile(path, bytes);
        return {path.string(), name, dayFolder, 1'798'037'440'312};
    }
    // Every key under the prefix with the bytes boto3 reads from it.
    std::map<std::string, std::string> Bucket(const std::string& prefix) {
        std::map<std::string, std::string> objects;
        // The added slash stops a prefix from also matching a longer one that begins the same way,
        // as "host1" would match "host10".
        for (const auto& [key, size] : store_->list("vardeno", prefix + "/")) {
            objects[key] = store_->get("vardeno", key, tmp_.path()).bytes;
            EXPECT_EQ(size, objects[key].size()) << key;
        }
        return objects;
    }
    // Tries open and send together, because a refusal may come from either. Success is returned as
    // Aborted with the message "sent", so a caller expecting Configuration fails with a telling
    // text. Exceptions other than TargetFailure pass through to GoogleTest.
    FailureKind FailureOf(S3Target& target, const UploadItem& item, std::string& message,
                          std::string& state) {
        try {
            target.open();
            target.send(item, false);
        } catch (const TargetFailure& e) {
            message = e.what();
            state = e.state();
            return e.kind();
        }
        message = "sent";
        return FailureKind::Aborted;
    }

    // Borrowed from CephEnvironment, not owned by the fixture.
    CephStore* store_ = nullptr;
    ftptest::TempDir tmp_;
};

TEST_F(S3Ceph, FilesReachTheBucketByteForByteUnderTheirFolders) {
    const S3Settings s = Settings();
    S3Target target(s);
    target.open();
    // The sizes include an empty file and a single byte, and the folders include a nested one and
    // a second day.
    const std::vector<UploadItem> items = {
        Recorded("I_16_50_40__00007.jpg", ftptest::PatternBytes(40'000, 1)),
        Recorded("I_16_50_41__00008.jpg", ftptest::PatternBytes(1, 2)),
        Recorded("I_16_51_02__00042.jpg", ftptest::PatternBytes(300'000, 3),
                 "ZIVUD_2026_12_22/D0003/"),
        Recorded("I_00_00_01__00043.jpg", "", "ZIVUD_2026_12_23/"),
        // Above 1 MB libcurl asks the store's go-ahead (100-continue) first.
        Recorded("I_00_00_02__00044.jpg", ftptest::PatternBytes(2'500'000, 4), "ZIVUD_2026_12_23/"),
    };
    for (const auto& item : items) {
        target.send(item, false);
    }
    // All five files must share one connection, even across the empty body and the 100-continue
    // exchange.
    EXPECT_EQ(1, target.connectionsMade());

    const std::string p = s.prefix;
    const std::map<std::string, std::string> expected = {
        {p + "/ZIVUD_2026_12_22/I_16_50_40__00007.jpg", ftptest::PatternBytes(40'000, 1)},
        {p + "/ZIVUD_2026_12_22/I_16_50_41__00008.jpg", ftptest::PatternBytes(1, 2)},
        {p + "/ZIVUD_2026_12_22/D0003/I_16_51_02__00042.jpg", ftptest::PatternBytes(300'000, 3)},
        {p + "/ZIVUD_2026_12_23/I_00_00_01__00043.jpg", ""},
        {p + "/ZIVUD_2026_12_23/I_00_00_02__00044.jpg", ftptest::PatternBytes(2'500'000, 4)},
    };
    // Comparing whole maps catches an extra object as well as a missing or altered one.
    EXPECT_EQ(expected, Bucket(p));
    const auto object =
        store_->get("vardeno", p + "/ZIVUD_2026_12_22/I_16_50_40__00007.jpg", tmp_.path());
    EXPECT_EQ("image/jpeg", object.contentType);
    EXPECT_EQ("2026-12-23T14:50:40.312Z", object.recordedAt);
}

TEST_F(S3Ceph, VirtualHostedStyleReachesTheSameBucket) {
    S3Settings s = Settings();
    // With pathStyle off the bucket moves from the path into the host name, as in
    // vardeno.localhost. That needs a named host, since an IP address cannot take a label in
    // front.
    s.endpoint = "http://localhost:" + store_->port();
    s.pathStyle = false;
    S3Target target(s);
    target.open();
    target.send(Recorded("I_1.jpg", ftptest::PatternBytes(5000, 9)), false);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {s.prefix + "/ZIVUD_2026_12_22/I_1.jpg", ftptest::PatternBytes(5000, 9)}}),
              Bucket(s.prefix));
}

TEST_F(S3Ceph, SameNameModeReplacesTheOneObject) {
    const S3Settings s = Settings();
    S3Target target(s);
    target.open();
    target.send(Recorded("Img_.jpg", ftptest::PatternBytes(20'000, 1), ""), true);
    // The second file is shorter, 10,000 bytes after 20,000, so remains of the first would show.
    // The empty day folder puts the object directly under the prefix.
    target.send(Recorded("Img_.jpg", ftptest::PatternBytes(10'000, 2), ""), true);
    EXPECT_EQ((std::map<std::string, std::string>{
                  {s.prefix + "/Img_.jpg", ftptest::PatternBytes(10'000, 2)}}),
              Bucket(s.prefix));
}

TEST_F(S3Ceph, WrongKeysAndAMissingBucketAreSaidInPlainWords) {
    struct Case {
        std::string name;
        std::function<void(S3Settings&)> change;
        std::string message;
        std::string state;
    };
    // Each change spoils one setting of an otherwise working set. The first and last messages stop
    // before the endpoint, which is known only at run time and is checked separately below.
    const Case cases[] = {
        {"wrong secret", [](S3Settings& s) { s.secretKey += "x"; },
         "the secret key does not fit the access key at ", "Keys refused"},
        {"unknown access key", [](S3Settings& s) { s.accessKey = "NOSUCHKEY0000000000"; },
         "does not know the access key (403 InvalidAccessKeyId)", "Keys refused"},
        {"missing bucket", [](S3Settings& s) { s.bucket = "nobucket"; },
         "the bucket nobucket does not exist at ", "Bucket missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S3Settings s = Settings();
        c.change(s);
        S3Target target(s);
        std::string message;
        std::string state;
        EXPECT_EQ(FailureKind::Configuration,
                  FailureOf(target, Recorded("I_1.jpg", "x"), message, state));
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_EQ(c.state, state);
        EXPECT_THAT(message, HasSubstr(store_->endpoint()));
        // The wrong secret is the real one plus "x", so searching for the real one finds either of
        // them in the message.
        EXPECT_THAT(message, ::testing::Not(HasSubstr(store_->secretKey())));
    }
    EXPECT_THAT(store_->list("vardeno", Settings().prefix + "/"), ::testing::IsEmpty());
}

// The gateway takes the region from the request's own signature and checks it against
// nothing; AWS refuses a wrong one (the scripted server's AuthorizationHeaderMalformed).
TEST_F(S3Ceph, TheGatewaySignsWithAnyRegion) {
    S3Settings s = Settings();
    s.region = "eu-central-1";
    S3Target target(s);
    target.open();
    target.send(Recorded("I_1.jpg", "abc"), false);
    EXPECT_EQ(1u, store_->list("vardeno", s.prefix + "/").size());
}

TEST_F(S3Ceph, TheProbeLeavesNothingBehind) {
    const S3Settings s = Settings();
    S3Target target(s);
    target.probe();
    EXPECT_THAT(store_->list("vardeno", s.prefix + "/"), ::testing::IsEmpty());
    S3Settings wrong = s;
    wrong.bucket = "nobucket";
    S3Target failing(wrong);
    try {
        // A probe that returns normally has to be reported here; otherwise the test would pass
        // with nothing thrown and nothing checked.
        failing.probe();
        ADD_FAILURE() << "probed";
    } catch (const TargetError& e) {
        EXPECT_EQ(FailureKind::Configuration, e.kind());
        EXPECT_THAT(e.what(), HasSubstr("the bucket nobucket does not exist at "));
    }
}

// The gateway killed while files go up and started again: each file that failed is sent
// again, as the worker does, and every one arrives whole.
TEST_F(S3Ceph, TheStoreStoppedMidRunAndStartedAgainLosesNothing) {
    const S3Settings s = Settings();
    S3Options options;
    // Short limits make a request caught by the outage fail soon, so that the loop below can send
    // the file again.
    options.connectTimeout = 2s;
    options.requestTimeout = 5s;
    S3Target target(s, options);
    target.open();
    constexpr int kFiles = 60;
    std::vector<UploadItem> items;
    std::map<std::string, std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "I_" + std::to_string(10000 + i) + ".jpg";
        items.push_back(Recorded(name, ftptest::PatternBytes(40'000, static_cast<unsigned>(i))));
        expected[s.prefix + "/ZIVUD_2026_12_22/" + name] =
            ftptest::PatternBytes(40'000, static_cast<unsigned>(i));
    }
    std::atomic<int> sent{0};
    std::atomic<bool> restarted{false};
    // Waiting for ten finished files puts the outage in the middle of the run, with up to 50 still
    // to go. If ten are not reached, WaitUntil gives up after its default 30 seconds and the
    // outage goes ahead, so this wait cannot block the join for good.
    std::thread outage([&] {
        ftptest::WaitUntil([&] { return sent.load() >= 10; });
        store_->stopGateway();
        // The condition is never true, so this is simply a pause of 500 ms with the gateway down.
        ftptest::WaitUntil([&] { return false; }, 500ms);
        store_->startGateway();
        restarted = true;
    });
    int transient = 0;
    for (const UploadItem& item : items) {
        // Stays on one file until it goes through. open() is called on every attempt, also right
        // after a success, so it has to cope with a target that is already open.
        while (true) {
            try {
                target.open();
                target.send(item, false);
                ++sent;
                break;
            } catch (const TargetError& e) {
                ASSERT_EQ(FailureKind::Transient, e.kind()) << e.what();
                ++transient;
                ASSERT_LT(transient, 1000) << e.what();
                // The pause keeps quick refusals from using up the 1000 attempts while the gateway
                // starts: at 50 ms each they last for about 50 seconds.
                std::this_thread::sleep_for(50ms);
            }
        }
    }
    outage.join();
    EXPECT_TRUE(restarted);
    // Shows that the outage really hit an upload; without a failed attempt the run would say
    // nothing about recovery.
    EXPECT_GT(transient, 0);
    // A file that was stored but whose answer was lost goes up again under the same key, so it
    // still counts once.
    EXPECT_EQ(expected, Bucket(s.prefix));
}

TEST_F(S3Ceph, EightRecordersShareOneBucketWithoutCollisions) {
    constexpr int kRecorders = 8;
    constexpr int kFiles = 10;
    std::vector<std::thread> recorders;
    // One slot per thread, sized before the threads start. Each thread writes only its own slot,
    // so no lock is needed, and the vector is read after the joins.
    std::vector<std::string> errors(kRecorders);
    const std::string base = Settings().prefix;
    for (int r = 0; r < kRecorders; ++r) {
        // The recorder number is captured by value, because the loop changes r while the threads
        // run.
        recorders.emplace_back([&, r] {
            S3Settings s = Settings();
            s.prefix = base + "/host" + std::to_string(r);
            // An exception leaving a thread's function would end the whole test program, so it is
            // kept as text and compared after the joins.
            try {
                S3Target target(s);
                target.open();
                for (int i = 0; i < kFiles; ++i) {
                    // The same names on every recorder: only the prefix tells them apart.
                    const std::string name = "I_" + std::to_string(i) + ".jpg";
                    const fs::path path = tmp_.path() / ("rec" + std::to_string(r)) / name;
                    // The seed is unique per recorder and file, as i stays below 100: recorder 3,
                    // file 7 gets 307. An object stored under another recorder's key would
                    // therefore have the wrong bytes.
                    ftptest::WriteFile(
                        path, ftptest::PatternBytes(10'000, static_cast<unsigned>(r * 100 + i)));
                    target.send({path.string(), name, "ZIVUD_2026_12_22/", 0}, false);
                }
            } catch (const std::exception& e) {
                errors[static_cast<std::size_t>(r)] = e.what();
            }
        });
    }
    for (auto& t : recorders) {
        t.join();
    }
    // Eight empty strings are expected; on a mismatch GoogleTest prints the texts, and the
    // position tells which recorder failed.
    EXPECT_EQ(std::vector<std::string>(kRecorders), errors);
    const auto objects = Bucket(base);
    EXPECT_EQ(static_cast<std::size_t>(kRecorders * kFiles), objects.size());
    for (int r = 0; r < kRecorders; ++r) {
        for (int i = 0; i < kFiles; ++i) {
            const std::string key = base + "/host" + std::to_string(r) + "/ZIVUD_2026_12_22/I_" +
                                    std::to_string(i) + ".jpg";
            const auto found = objects.find(key);
            ASSERT_NE(objects.end(), found) << key;
            EXPECT_EQ(ftptest::PatternBytes(10'000, static_cast<unsigned>(r * 100 + i)),
                      found->second);
        }
    }
}

#ifdef VARDENO_PROGRAM
// The program's own connection test, from a settings file as a user writes it.
TEST_F(S3Ceph, TheProgramsUploadTestSaysOneLinePerTarget) {
    struct Case {
        std::string name;
        std::string s3;  // the [s3] section's keys beyond the store's own
        bool passes;
        std::string line;
    };
    // The newline at the end makes a match prove that the line stops after the endpoint.
    const std::string at = " at " + store_->endpoint() + "\n";
    std::string closedFtp;
    {
        // The system picks a free port, and the listener closes at the end of this block, so a
        // connection to that port is then refused.
        ftptest::Listener closed;
        closedFtp = "127.0.0.1:" + std::to_string(closed.port());
    }
    const Case cases[] = {
        {"passes", "Use_S3=1\nBucket=vardeno\n", true,
         "s3: ok, wrote and removed a test object in the bucket vardeno" + at},
        {"missing bucket", "Use_S3=1\nBucket=nobucket\n", false,
         "s3: failed, the bucket nobucket does not exist" + at},
        {"nothing on", "Use_S3=0\nBucket=vardeno\n", false, "no upload target is on"},
        // Both on, the FTP server down: a line each, and the run fails.
        {"ftp down",
         "Use_S3=1\nBucket=vardeno\n[integer]\nCKB_Use_FTP=1\n[string]\nEDT_FTP_Server_Name=" +
             closedFtp + "\n",
         false, "s3: ok, wrote and removed a test object in the bucket vardeno" + at},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row's index names the folder, config-0 to config-3. A log of its own for each run
        // matters because RunLogged appends.
        const fs::path config = tmp_.path() / ("config-" + std::to_string(&c - cases));
        // The row's text must come last: it continues the [s3] section, and the "ftp down" row
        // then opens the [integer] and [string] sections, which would otherwise swallow the S3
        // keys.
        ftptest::WriteFile(config / "datas.ini",
                           "[s3]\nEndpoint=" + store_->endpoint() + "\nPrefix=" +
                               Settings().prefix + "\nAccess_Key=" + store_->accessKey() +
                               "\nSecret_Key=" + store_->secretKey() + "\n" + c.s3);
        const fs::path log = config / "out.log";
        EXPECT_EQ(c.passes,
                  ftptest::RunLogged(
                      {VARDENO_PROGRAM, "--test-upload", "--config", config.string()}, log));
        EXPECT_THAT(ftptest::ReadFile(log), HasSubstr(c.line));
        // The table holds one expected line per row, so the second line of this run, the one for
        // FTP, is checked here.
        if (c.name == "ftp down") {
            EXPECT_THAT(ftptest::ReadFile(log), HasSubstr("ftp: failed, "));
        }
        EXPECT_THAT(ftptest::ReadFile(log), ::testing::Not(HasSubstr(store_->secretKey())));
    }
    // Two of the runs wrote a test object under this prefix, and both must have removed it.
    EXPECT_THAT(store_->list("vardeno", Settings().prefix + "/"), ::testing::IsEmpty());
}
#endif

}  // namespace
}  // namespace vardeno::upload
