/*
 * Runs an upload worker against a test FTP server in a temporary folder and checks the commands it
 * sends, the files that arrive and the status texts it reports. A test writes a local file and
 * queues an entry for it in an UploadShared, then repeated Start calls stand in for frame ticks
 * until the queue is empty. The worker's callbacks and command trace fill text logs, which the
 * tests compare with exact FTP sequences. Queue and settings are shared with the worker and are
 * touched under Upload_Lock. A test that measures new commands first lets the previous run end and
 * notes the log's length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "upload/FtpTarget.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

// Each test gets its own server, queue, logs and logged-out worker. Tests change the settings only
// through shared_, the way the program would, while the worker exists.
class UploadWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings are in place before the worker is made, so its first run already reads
        // them. With the queue still empty that run sends no command, which lets the tests compare
        // the log from its very first entry.
        configure(true, false, "secret");
        worker_ = MakeFtpWorker(shared_, callbacks(), options());
        // The worker's first run finds nothing to do; a start while it is still
        // under way would be ignored.
        ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));
    }
    void TearDown() override { worker_.reset(); }

    FtpOptions options() {
        FtpOptions o;
        o.replyTimeout = 10s;
        // Short waits after failures; the give-up span has tests of its own.
        o.retryBase = 1ms;
        // Doubling from 1 ms gives waits of 1, 2, 4 and then 8 ms, so a test with several failures
        // loses only milliseconds to them. Tests about the waits themselves choose other values
        // through restartWorker.
        o.retryCap = 8ms;
        o.refusalSpan = 0ms;
        o.commandTrace = [this](const std::string& c) { commands_.add(c); };
        return o;
    }
    UploadCallbacks callbacks() {
        UploadCallbacks c;
        c.onStatus = [this](const std::string& text) {
            // The text is logged before the hook runs, so a hook or a test it wakes already finds
            // it in statuses_.
            statuses_.add(text);
            std::function<void(const std::string&)> hook;
            {
                // The hook is copied under the lock and called outside it. CloseDuringAnUpload
                // blocks inside its hook, and holding hookMutex_ for that time would stall every
                // other user of the mutex.
                std::lock_guard lock(hookMutex_);
                hook = statusHook_;
            }
            if (hook) {
                hook(text);
            }
        };
        c.onFileName = files_.sink();
        return c;
    }
    // Replaces the worker but keeps the queue, settings and logs. The old one is destroyed before
    // the new one is made, so two workers never serve the same queue. It returns void because
    // ASSERT_TRUE needs that; a failure leaves this helper only, not the calling test.
    void restartWorker(std::chrono::milliseconds retryBase, std::chrono::milliseconds retryCap) {
        worker_.reset();
        FtpOptions o = options();
        o.retryBase = retryBase;
        o.retryCap = retryCap;
        worker_ = MakeFtpWorker(shared_, callbacks(), o);
        ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));
    }
    // Picks the wait messages out of the status log in the order they came, for example "Server
    // unreachable, next try in 40 ms". Their number tells how many waits were announced since the
    // log was last cleared.
    std::vector<std::string> waits() {
        std::vector<std::string> found;
        for (const auto& t : statuses_.all()) {
            if (t.find(", next try in ") != std::string::npos) {
                found.push_back(t);
            }
        }
        return found;
    }
    void setStatusHook(std::function<void(const std::string&)> hook) {
        std::lock_guard lock(hookMutex_);
        statusHook_ = std::move(hook);
    }
    // Sets the whole group under one lock, so that the worker cannot read a new user with an old
    // password. It also points the host back at server_, undoing a change a test has made there.
    void configure(bool useFtp, bool sameName, const std::string& password) {
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Use_FTP = useFtp;
        shared_.Use_Same_File_Name = sameName;
        shared_.Ftp.host = server_.address();
        shared_.Ftp.user = "u";
        shared_.Ftp.password = password;
    }
    // What the recorder does after it has written a file.
    std::string record(const std::string& dayFolder, const std::string& name,
                       std::size_t size = 40'000) {
        // The seed moves on with each file, so two files of the same size differ. A comparison
        // with the returned bytes therefore also catches the right name holding another file's
        // content.
        const std::string bytes = PatternBytes(size, seed_++);
        const fs::path path = local_ / dayFolder / name;
        WriteFile(path, bytes);
        // The entry is queued only after the file is complete, because a running worker may pick
        // it up at once. The lock covers the push alone and is not held during the disk write.
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Upload_Queue.push_back(TFichier{path.string(), name, dayFolder});
        return bytes;
    }
    // Entries marked Sent are counted too. Zero therefore means that the entries have left the
    // queue, not merely that a run has taken them.
    std::size_t queued() {
        std::lock_guard lock(shared_.Upload_Lock);
        return shared_.Upload_Queue.size();
    }
    // After a failed run this must be false: an entry left marked as Sent would be skipped by
    // later runs and never uploaded.
    bool anyTaken() {
        std::lock_guard lock(shared_.Upload_Lock);
        return std::any_of(shared_.Upload_Queue.begin(), shared_.Upload_Queue.end(),
                           [](const TFichier& e) { return e.Sent; });
    }
    // Frame ticks: one start request every 10 ms until the condition holds.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds t = 60s) {
        return WaitUntil(condition, t, [this] { worker_->Start(); });
    }
    // The wait for Idle matters to callers that note the length of commands_ afterwards or send a
    // single Start: the queue can be empty while the run is still ending. If the queue does not
    // empty in time, the second wait is skipped and the result is false.
    bool drained() {
        // Ticks until the queue is empty, then lets the last run end.
        return tickUntil([this] { return queued() == 0; }) &&
               WaitUntil([this] { return worker_->Idle(); });
    }
    std::string onServer(const std::string& path) { return ReadFile(server_.root() / path); }

    // Members are built in the order they are declared, and server_ and local_ take their paths
    // from tmp_, so it has to come first.
    TempDir tmp_;
    PyFtpServer server_{tmp_.path() / "ftp", "u", "secret"};
    fs::path local_ = tmp_.path() / "rec";
    UploadShared shared_;
    TextLog statuses_, files_, commands_;
    // Guards statusHook_, which the test thread sets while the worker may be reporting a status.
    // The backlog test also borrows it for its list of names.
    std::mutex hookMutex_;
    std::function<void(const std::string&)> statusHook_;
    unsigned seed_ = 1;
    // Declared last so that it is destroyed before the logs, the hook and the shared state that
    // its callbacks and runs use. New members that the worker reaches belong above it.
    std::unique_ptr<UploadWorker> worker_;
};

TEST_F(UploadWorkerTest, FirstAndNextFileOfADay) {
    const auto first = record("ZIVUD_2010_12_21/", "I_16_50_40__00012.jpg");
    ASSERT_TRUE(drained());
    // The folder is not in the listing, so it is made and then entered. The file travels under a
    // hidden temporary name and gets its real name only once it is complete, so a reader on the
    // server does not see half a picture under that name.
    EXPECT_EQ(
        (std::vector<std::string>{"USER u", "PASS ****", "PWD", "LIST", "MKD ZIVUD_2010_12_21",
                                  "CWD ZIVUD_2010_12_21", "STOR .I_16_50_40__00012.jpg.tmp",
                                  "RNFR .I_16_50_40__00012.jpg.tmp", "RNTO I_16_50_40__00012.jpg"}),
        WithoutPassive(commands_.all()));
    EXPECT_EQ(first, onServer("ZIVUD_2010_12_21/I_16_50_40__00012.jpg"));
    EXPECT_TRUE(files_.contains("I_16_50_40__00012.jpg"));

    // Comparing from this position on shows what the second file alone costs: the session is still
    // logged in and still in the day folder, so no USER, LIST or CWD is expected.
    const std::size_t mark = commands_.all().size();
    const auto next = record("ZIVUD_2010_12_21/", "I_16_50_41__00013.jpg");
    ASSERT_TRUE(drained());
    EXPECT_EQ(
        (std::vector<std::string>{"STOR .I_16_50_41__00013.jpg.tmp",
                                  "RNFR .I_16_50_41__00013.jpg.tmp", "RNTO I_16_50_41__00013.jpg"}),
        WithoutPassive(commands_.all(), mark));
    EXPECT_EQ(next, onServer("ZIVUD_2010_12_21/I_16_50_41__00013.jpg"));
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / ".I_16_50_41__00013.jpg.tmp"));
    EXPECT_TRUE(statuses_.contains("Transfer complete"));
}

TEST_F(UploadWorkerTest, MotionEventFolderBesideTheDayFolders) {
    record("ZIVUD_2010_12_21/", "I_16_50_40__00012.jpg");
    // The inner slash becomes an underscore: "ZIVUD_2010_12_21/D0003/" is stored as
    // ZIVUD_2010_12_21_D0003. The day file goes first so that the session stands inside the day
    // folder when the motion folder is needed.
    const auto motion = record("ZIVUD_2010_12_21/D0003/", "I_16_51_00__00020.jpg");
    ASSERT_TRUE(drained());
    EXPECT_EQ(motion, onServer("ZIVUD_2010_12_21_D0003/I_16_51_00__00020.jpg"));
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "ZIVUD_2010_12_21_D0003"));
}

TEST_F(UploadWorkerTest, MidnightMakesTheNewDayFolder) {
    record("ZIVUD_2010_12_21/", "I_23_59_59__00100.jpg");
    ASSERT_TRUE(drained());
    const std::size_t mark = commands_.all().size();
    const auto after = record("ZIVUD_2010_12_22/", "I_00_00_00__00101.jpg");
    ASSERT_TRUE(drained());
    // The session is still in the old day's folder, so it goes back to the log-in folder before it
    // lists and makes the new one. Without that CWD the new day would end up inside the old one.
    EXPECT_EQ(
        (std::vector<std::string>{"CWD /", "LIST", "MKD ZIVUD_2010_12_22", "CWD ZIVUD_2010_12_22",
                                  "STOR .I_00_00_00__00101.jpg.tmp",
                                  "RNFR .I_00_00_00__00101.jpg.tmp", "RNTO I_00_00_00__00101.jpg"}),
        WithoutPassive(commands_.all(), mark));
    EXPECT_EQ(after, onServer("ZIVUD_2010_12_22/I_00_00_00__00101.jpg"));
}

TEST_F(UploadWorkerTest, ListedFolderIsEnteredNotMadeCaseSensitively) {
    fs::create_directories(server_.root() / "ZIVUD_2010_12_20");
    // Differs from the wanted name in case only, so it must not count as found. The test needs a
    // case-sensitive file system below the temporary folder; elsewhere both names would mean the
    // same folder.
    fs::create_directories(server_.root() / "zivud_2010_12_21");
    record("ZIVUD_2010_12_20/", "a.jpg");
    record("ZIVUD_2010_12_21/", "b.jpg");
    ASSERT_TRUE(drained());
    const auto sent = commands_.all();
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), "MKD ZIVUD_2010_12_20"));
    EXPECT_EQ(1, std::count(sent.begin(), sent.end(), "MKD ZIVUD_2010_12_21"));
    EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_20" / "a.jpg"));
    EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "b.jpg"));
}

TEST_F(UploadWorkerTest, SameNameModeOverwritesInTheCurrentFolder) {
    configure(true, true, "secret");
    record("ZIVUD_2010_12_21/", "cam.jpg");
    ASSERT_TRUE(drained());
    const std::size_t mark = commands_.all().size();
    // Both records write the same local path, so the first upload has to be finished before this
    // one replaces the file. The seed gives it other bytes, which shows that the copy on the
    // server was really overwritten.
    const auto last = record("ZIVUD_2010_12_21/", "cam.jpg");
    ASSERT_TRUE(drained());
    EXPECT_EQ((std::vector<std::string>{"STOR .cam.jpg.tmp", "RNFR .cam.jpg.tmp", "RNTO cam.jpg"}),
              WithoutPassive(commands_.all(), mark));
    EXPECT_EQ(last, onServer("cam.jpg"));
    // In this mode the entry's day folder is ignored and the file stays where the log-in put the
    // session.
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21"));
}

TEST_F(UploadWorkerTest, BacklogGoesOldestFirstAndDrainsWhileRecording) {
    configure(false, false, "secret");
    std::vector<std::string> names;
    for (int i = 0; i < 30; ++i) {
        names.push_back("I_" + std::to_string(1000 + i) + ".jpg");
        record("ZIVUD_2010_12_21/", names.back(), 4000);
    }
    for (int i = 0; i < 5; ++i) {
        worker_->Start();
    }
    EXPECT_EQ(30u, queued());  // uploading off: everything stays queued

    configure(true, false, "secret");
    // Recording goes on: one new file per tick while the backlog is sent.
    std::atomic<bool> recording{true};
    // Files 1030 to 1059 are added while the backlog of 1000 to 1029 may still be under way, so
    // pushing and sending overlap. The join below comes before names is read without the lock.
    std::thread recorder([&] {
        for (int i = 30; i < 60 && recording; ++i) {
            const std::string name = "I_" + std::to_string(1000 + i) + ".jpg";
            {
                std::lock_guard lock(hookMutex_);
                names.push_back(name);
            }
            record("ZIVUD_2010_12_21/", name, 4000);
            worker_->Start();
            std::this_thread::sleep_for(5ms);
        }
    });
    recorder.join();
    ASSERT_TRUE(drained());
    // RNTO is the last command of an upload, so these names give the order of completion.
    // Comparing the whole list with the recorded order also catches a file that was sent twice or
    // left out.
    std::vector<std::string> stored;
    for (const auto& c : commands_.all()) {
        if (c.rfind("RNTO ", 0) == 0) {
            stored.push_back(c.substr(5));
        }
    }
    EXPECT_EQ(names, stored);
    for (const auto& name : names) {
        EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / name)) << name;
    }
}

TEST_F(UploadWorkerTest, HeldStartsComeBackAfterAsManyReleases) {
    ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));  // the first, empty run
    record("ZIVUD_2010_12_21/", "a.jpg");
    // Holds are counted: two holds and one release leave one in force, so the starts in the loop
    // must do nothing.
    worker_->HoldStarts();
    worker_->HoldStarts();
    worker_->ReleaseStarts();
    for (int i = 0; i < 20; ++i) {
        worker_->Start();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(worker_->Idle());
    EXPECT_FALSE(commands_.contains("USER u"));
    EXPECT_EQ(1u, queued());

    worker_->ReleaseStarts();
    // The count must stop at zero. If it fell to -1 here, the HoldStarts below would only bring it
    // back to zero and the start of b.jpg would go through.
    worker_->ReleaseStarts();  // one release too many changes nothing
    ASSERT_TRUE(drained());
    worker_->HoldStarts();
    record("ZIVUD_2010_12_21/", "b.jpg");
    worker_->Start();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(1u, queued());
}

TEST_F(UploadWorkerTest, QueueOfTakenEntriesOnlyLogsIn) {
    record("ZIVUD_2010_12_21/", "a.jpg");
    {
        std::lock_guard lock(shared_.Upload_Lock);
        // Marks the entry as already taken by a run. The queue is not empty, so the worker logs
        // in, but it finds nothing it may send and leaves the entry where it is.
        shared_.Upload_Queue.front().Sent = true;
    }
    worker_->Start();
    ASSERT_TRUE(WaitUntil([this] { return commands_.contains("PWD") && worker_->Idle(); }));
    EXPECT_EQ((std::vector<std::string>{"USER u", "PASS ****", "PWD"}),
              WithoutPassive(commands_.all()));
    EXPECT_TRUE(worker_->target().connected());
    EXPECT_EQ(1u, queued());
    EXPECT_FALSE(shared_.Upload_Busy.load());
}

TEST_F(UploadWorkerTest, WrongPasswordLosesNoEntry) {
    configure(true, false, "wrong");
    record("ZIVUD_2010_12_21/", "a.jpg");
    record("ZIVUD_2010_12_21/", "b.jpg");
    // Waits for two log-in attempts, so the checks below also cover a run that was started again
    // after a refusal. The trace masks the password, hence the stars in the text counted here.
    ASSERT_TRUE(tickUntil([this] {
        const auto sent = commands_.all();
        return std::count(sent.begin(), sent.end(), "PASS ****") >= 2;
    }));
    // A refused log-in ends the run: the next tick's start makes a new thread.
    ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));
    EXPECT_EQ(2u, queued());
    EXPECT_FALSE(anyTaken());
    EXPECT_FALSE(worker_->target().connected());  // a refused log-in closes the connection
    EXPECT_FALSE(shared_.Upload_Busy.load());
    EXPECT_TRUE(statuses_.containsPrefix("Upload failed: log-in refused for user 'u'"));
    const auto sent = commands_.all();
    EXPECT_EQ(0, std::count_if(sent.begin(), sent.end(),
                               [](const std::string& c) { return c.rfind("STOR", 0) == 0; }));

    configure(true, false, "secret");
    ASSERT_TRUE(drained());
    EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "a.jpg"));
    EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "b.jpg"));
}

TEST_F(UploadWorkerTest, ServerStoppedAndStartedAgainLosesNothing) {
    record("ZIVUD_2010_12_21/", "a.jpg");
    ASSERT_TRUE(drained());
    server_.stop();
    // The earlier upload leaves the session logged in, so the loss of the server concerns a
    // connection the worker already had, not just a first attempt.
    const auto b = record("ZIVUD_2010_12_21/", "b.jpg");
    const auto c = record("ZIVUD_2010_12_21/", "c.jpg");
    ASSERT_TRUE(
        tickUntil([this] { return statuses_.containsPrefix("Upload failed: cannot connect"); }));
    EXPECT_EQ(2u, queued());
    server_.start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(b, onServer("ZIVUD_2010_12_21/b.jpg"));
    EXPECT_EQ(c, onServer("ZIVUD_2010_12_21/c.jpg"));
}

TEST_F(UploadWorkerTest, FailedConnectionsWaitTwiceAsLongEachTimeUpToTheCap) {
    // Doubling gives 40, 80 and then 160 ms, which the cap cuts to 150; all later waits stay
    // there.
    restartWorker(40ms, 150ms);
    server_.stop();
    record("ZIVUD_2010_12_21/", "a.jpg");
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> attempts;
    setStatusHook([&](const std::string& text) {
        if (text == "Connecting to 127.0.0.1.") {
            std::lock_guard lock(mutex);
            attempts.push_back(std::chrono::steady_clock::now());
        }
    });
    // More waits may be announced before the log is read, so the test asks for at least five and
    // compares just the first five.
    ASSERT_TRUE(tickUntil([this] { return waits().size() >= 5; }));
    const auto shown = waits();
    EXPECT_EQ(
        (std::vector<std::string>{
            "Server unreachable, next try in 40 ms", "Server unreachable, next try in 80 ms",
            "Server unreachable, next try in 150 ms", "Server unreachable, next try in 150 ms",
            "Server unreachable, next try in 150 ms"}),
        std::vector<std::string>(shown.begin(), shown.begin() + 5));
    std::lock_guard lock(mutex);
    ASSERT_GE(attempts.size(), 5u);
    const std::chrono::milliseconds waited[] = {40ms, 80ms, 150ms, 150ms};
    for (std::size_t i = 0; i < 4; ++i) {
        // Only a lower bound is checked, since the next attempt needs a tick after the wait is
        // over and a busy machine may delay it. For i = 0, the second attempt must come at least
        // 40 ms after the first.
        EXPECT_GE(attempts[i + 1] - attempts[i], waited[i]) << "attempt " << i + 2;
    }
    EXPECT_EQ(1u, queued());
}

TEST_F(UploadWorkerTest, NewFtpFieldsOrAConnectionTestEndTheWait) {
    // Ten minutes is far beyond the 60 s limit of tickUntil, so a drain in this test can succeed
    // only if something ended the wait early.
    restartWorker(10min, 10min);
    server_.stop();
    record("ZIVUD_2010_12_21/", "a.jpg");
    ASSERT_TRUE(tickUntil([this] { return waits().size() == 1; }));
    EXPECT_EQ("Server unreachable, next try in 600 s", waits().front());
    server_.start();
    for (int i = 0; i < 20; ++i) {
        worker_->Start();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(1u, queued());  // still waiting, though the server is back
    {
        std::lock_guard lock(shared_.Upload_Lock);
        // Names the same server in another way: the field changes, which is what has to end the
        // wait, while the files still arrive in the same place.
        shared_.Ftp.host = "localhost:" + std::to_string(server_.port());
    }
    ASSERT_TRUE(drained());

    server_.stop();
    record("ZIVUD_2010_12_21/", "b.jpg");
    ASSERT_TRUE(tickUntil([this] { return waits().size() == 2; }));
    server_.start();
    for (int i = 0; i < 20; ++i) {
        worker_->Start();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(1u, queued());
    // No field has changed since the failure, so this call alone has to end the wait.
    worker_->connectionTested("");
    ASSERT_TRUE(drained());
    EXPECT_TRUE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "b.jpg"));
}

// Each of the fields a log-in depends on ends the wait after a refused one: a user or
// password corrected by hand is tried at once.
TEST_F(UploadWorkerTest, ACorrectedUserOrPasswordEndsTheWait) {
    struct Case {
        const char* field;
        std::string FtpSettings::*member;
        std::string wrong, right;
    };
    const Case cases[] = {
        {"user", &FtpSettings::user, "nobody", "u"},
        {"password", &FtpSettings::password, "wrong", "secret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // The connection from the round before is already logged in and would not try the wrong
        // value, so each round needs a new worker.
        restartWorker(10min, 10min);  // a new connection, a new log-in
        // Drops the wait message of the round before; otherwise waits() would already hold one
        // entry and the check for exactly one would not describe this round.
        statuses_.clear();
        {
            std::lock_guard lock(shared_.Upload_Lock);
            shared_.Ftp.*c.member = c.wrong;
        }
        record("ZIVUD_2010_12_21/", std::string(c.field) + ".jpg");
        ASSERT_TRUE(tickUntil([this] { return waits().size() == 1; }));
        EXPECT_EQ("Log-in refused, next try in 600 s", waits().back());
        {
            std::lock_guard lock(shared_.Upload_Lock);
            // Besides ending the wait, this restores the field for the next round, so that the
            // password case starts with a valid user.
            shared_.Ftp.*c.member = c.right;
        }
        // 10 s is ample for an upload and far less than the announced 600 s, so sitting out the
        // wait would fail here.
        ASSERT_TRUE(tickUntil([this] { return queued() == 0; }, 10s));
        ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));
        EXPECT_TRUE(
            fs::exists(server_.root() / "ZIVUD_2010_12_21" / (std::string(c.field) + ".jpg")));
    }
}

TEST_F(UploadWorkerTest, AnUploadOrNewFtpFieldsStartTheWaitAfresh) {
    // With such a high cap, a wait that was not reset would show up as 40 ms after the second
    // failure and 80 ms after the third.
    restartWorker(20ms, 10min);
    server_.stop();
    record("ZIVUD_2010_12_21/", "a.jpg");
    // A single start instead of ticks: it allows one failed run and so one wait message. Ticking
    // on could add a second, doubled wait before the check.
    worker_->Start();
    ASSERT_TRUE(WaitUntil([this] { return waits().size() == 1 && worker_->Idle(); }));
    server_.start();
    ASSERT_TRUE(drained());
    server_.stop();
    record("ZIVUD_2010_12_21/", "b.jpg");
    worker_->Start();
    ASSERT_TRUE(WaitUntil([this] { return waits().size() == 2 && worker_->Idle(); }));
    {
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Ftp.host = "localhost:" + std::to_string(server_.port());
    }
    // One start is enough only because the changed host has already ended the wait; the new
    // failure must then begin at 20 ms again.
    worker_->Start();
    ASSERT_TRUE(WaitUntil([this] { return waits().size() == 3; }));
    EXPECT_EQ((std::vector<std::string>{"Server unreachable, next try in 20 ms",
                                        "Server unreachable, next try in 20 ms",
                                        "Server unreachable, next try in 20 ms"}),
              waits());
}

TEST_F(UploadWorkerTest, ServerKilledInTheMiddleOfATransfer) {
    const auto big = record("ZIVUD_2010_12_21/", "big.jpg", 8'000'000);
    std::atomic<bool> killed{false};
    setStatusHook([&](const std::string& text) {
        const auto sent = commands_.all();
        // The status text does not say which transfer begins, so the last traced command has to
        // show that it is this file's STOR. The exchange makes the kill happen once, so the retry
        // after the restart can go through.
        if (text == "Starting FTP transfer" && !sent.empty() &&
            sent.back() == "STOR .big.jpg.tmp" && !killed.exchange(true)) {
            server_.kill();
        }
    });
    ASSERT_TRUE(tickUntil([&] { return killed.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return worker_->Idle(); }));
    EXPECT_TRUE(
        statuses_.containsPrefix("Upload failed: data connection of STOR .big.jpg.tmp lost"));
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "big.jpg"));  // no torn copy
    // The lost transfer must hand its entry back unmarked, or the run after the restart would have
    // nothing to send.
    EXPECT_EQ(1u, queued());
    EXPECT_FALSE(anyTaken());
    server_.start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(big, onServer("ZIVUD_2010_12_21/big.jpg"));
}

TEST_F(UploadWorkerTest, MissingLocalFileIsGivenUpAndTheRunGoesOn) {
    record("ZIVUD_2010_12_21/", "gone.jpg");
    fs::remove(local_ / "ZIVUD_2010_12_21" / "gone.jpg");
    const auto kept = record("ZIVUD_2010_12_21/", "kept.jpg");
    // This can succeed only if giving up also removes the entry of the missing file; gone.jpg
    // comes first, so keeping it would leave the queue filled.
    ASSERT_TRUE(drained());
    EXPECT_TRUE(statuses_.containsPrefix("Given up on gone.jpg: cannot open local file"));
    EXPECT_EQ(kept, onServer("ZIVUD_2010_12_21/kept.jpg"));
}

TEST_F(UploadWorkerTest, RefusedStorIsRetriedThenGivenUp) {
    record("ZIVUD_2010_12_21/", "refused.jpg");
    // A folder where the file should go: the server refuses STOR of that name.
    fs::create_directories(server_.root() / "ZIVUD_2010_12_21" / "refused.jpg");
    const auto ok = record("ZIVUD_2010_12_21/", "ok.jpg");
    ASSERT_TRUE(drained());
    const auto sent = commands_.all();
    // The comparison is with the whole command, so only attempts under the final name count here,
    // not a STOR of a temporary name.
    EXPECT_EQ(3, std::count(sent.begin(), sent.end(), "STOR refused.jpg"));
    EXPECT_TRUE(statuses_.containsPrefix("Given up on refused.jpg: the server refused it 3 times"));
    EXPECT_TRUE(statuses_.contains("Transfer aborted"));  // the refused transfer command
    EXPECT_EQ(ok, onServer("ZIVUD_2010_12_21/ok.jpg"));
}

TEST_F(UploadWorkerTest, CloseDuringAnUpload) {
    record("ZIVUD_2010_12_21/", "big.jpg", 8'000'000);
    // The two promises fix the order: the hook reports that the transfer has begun and then holds
    // the worker until the close request has been made. FormCloseFtp must therefore return without
    // waiting for the run to end, or both threads would wait for each other.
    std::promise<void> inTransfer, closed;
    std::shared_future<void> closedFuture = closed.get_future().share();
    std::atomic<bool> once{false};
    setStatusHook([&](const std::string& text) {
        const auto sent = commands_.all();
        // As the status text names no file, the last command identifies the transfer. The exchange
        // keeps a second pass out, because set_value throws when it is called twice on one
        // promise.
        if (text == "Starting FTP transfer" && sent.back() == "STOR .big.jpg.tmp" &&
            !once.exchange(true)) {
            inTransfer.set_value();
            closedFuture.wait();  // the UI thread closes while the upload is under way
        }
    });
    worker_->Start();
    ASSERT_EQ(std::future_status::ready, inTransfer.get_future().wait_for(60s));
    ASSERT_TRUE(worker_->Running());
    FormCloseFtp(*worker_);
    closed.set_value();
    ASSERT_TRUE(WaitUntil([this] { return worker_->Idle(); }));
    const auto sent = commands_.all();
    // The run itself has to notice the close request once the hook lets it go: it aborts the
    // transfer, then logs out.
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), "ABOR"));
    EXPECT_NE(sent.end(), std::find(sent.begin(), sent.end(), "QUIT"));
    EXPECT_TRUE(statuses_.contains("Transfer aborted"));
    EXPECT_TRUE(statuses_.contains("Disconnected."));
    EXPECT_FALSE(worker_->target().connected());
    EXPECT_EQ(1u, queued());  // the entry is not lost: a later run may still send it
    EXPECT_FALSE(fs::exists(server_.root() / "ZIVUD_2010_12_21" / "big.jpg"));  // nor torn
    EXPECT_FALSE(worker_->Running());
}

TEST_F(UploadWorkerTest, CloseWhileAsleepSendsNothing) {
    record("ZIVUD_2010_12_21/", "a.jpg");
    ASSERT_TRUE(drained());
    const std::size_t mark = commands_.all().size();
    FormCloseFtp(*worker_);
    worker_.reset();
    // No run is under way, so neither the close nor the destructor may add a command to the log,
    // not even QUIT.
    EXPECT_EQ(mark, commands_.all().size());
}

}  // namespace
}  // namespace vardeno::upload

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

TEST(UploadWorkerLoginFolder, FoldersAreMadeInTheLoginFolderNotAboveIt) {
    TempDir tmp;
    // The last argument puts the log-in folder at /home/u instead of the server's root, so that a
    // return to "/" would be noticed.
    PyFtpServer server(tmp.path() / "ftp", "u", "secret", "/home/u");
    UploadShared shared;
    TextLog commands;
    {
        std::lock_guard lock(shared.Upload_Lock);
        shared.Use_FTP = true;
        shared.Ftp.host = server.address();
        shared.Ftp.user = "u";
        shared.Ftp.password = "secret";
    }
    FtpOptions options;
    options.replyTimeout = 10s;
    options.commandTrace = commands.sink();
    // There is no wait for the first run here: the ticks below repeat the start, so one that is
    // ignored does no harm.
    auto worker = MakeFtpWorker(shared, {}, options);
    const char* days[] = {"ZIVUD_2010_12_21/", "ZIVUD_2010_12_21/D0001/", "ZIVUD_2010_12_22/"};
    for (const char* day : days) {
        const fs::path path = tmp.path() / "rec" / day / "a.jpg";
        // The content is the entry's own folder name, so the reads at the end show for each file
        // that it reached the folder meant for it.
        WriteFile(path, day);
        std::lock_guard lock(shared.Upload_Lock);
        shared.Upload_Queue.push_back(TFichier{path.string(), "a.jpg", day});
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::lock_guard lock(shared.Upload_Lock);
            return shared.Upload_Queue.empty();
        },
        60s, [&] { worker->Start(); }));
    const fs::path home = server.root() / "home" / "u";
    EXPECT_EQ("ZIVUD_2010_12_21/", ReadFile(home / "ZIVUD_2010_12_21" / "a.jpg"));
    EXPECT_EQ("ZIVUD_2010_12_21/D0001/", ReadFile(home / "ZIVUD_2010_12_21_D0001" / "a.jpg"));
    EXPECT_EQ("ZIVUD_2010_12_22/", ReadFile(home / "ZIVUD_2010_12_22" / "a.jpg"));
    const auto sent = commands.all();
    // The session starts there: the first file's folder is entered from it at once.
    EXPECT_EQ(2, std::count(sent.begin(), sent.end(), "CWD /home/u"));
    EXPECT_EQ(0, std::count(sent.begin(), sent.end(), "CDUP"));
}

}  // namespace
}  // namespace vardeno::upload
