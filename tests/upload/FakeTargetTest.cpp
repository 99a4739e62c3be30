// The worker's retries, waits, give-ups and journal against a target in memory,
// registered through the same seam as the FTP target: what the worker does is
// written once, whatever the target.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "fakes/FakeTarget.h"
#include "upload/UploadJournal.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;
using fakes::FakeStore;
using Kind = FailureKind;

// Runs the upload worker against a store in memory and checks what it sends, in which order, and
// what it reports when opens or sends fail. A test scripts failures into the store, starts a
// worker on a shared queue, appends files and then calls Start() over and over in place of the
// frame ticks. The evidence is the list of paths the store took and the status texts. Tests with a
// journal record more files than the window holds, and the last test puts two workers on one queue
// and one journal.
std::vector<std::string> Paths(const std::vector<FakeStore::Sent>& sent) {
    std::vector<std::string> paths;
    for (const auto& s : sent) {
        paths.push_back(s.remotePath);
    }
    return paths;
}

// One target's side: its store, its queue and its worker.
struct Side {
    // Members are destroyed in reverse order, so the worker goes first, before the store, the
    // queue and the status log it was built on.
    FakeStore store;
    UploadShared shared;
    TextLog statuses;
    std::unique_ptr<UploadWorker> worker;

    void start(RetryOptions retry, UploadJournal* journal = nullptr) {
        worker = std::make_unique<UploadWorker>(shared, UploadCallbacks{statuses.sink(), {}},
                                                fakes::FakeWorkerTarget(store), retry, journal);
    }
    std::size_t queued() const { return QueuedEntries(shared).size(); }
    // The texts keep the order in which they were logged, so a test can compare a whole series of
    // waits and not just their number.
    std::vector<std::string> waits() const {
        std::vector<std::string> found;
        for (const auto& t : statuses.all()) {
            if (t.find(", next try in ") != std::string::npos) {
                found.push_back(t);
            }
        }
        return found;
    }
    // Frame ticks until the queue is empty and the last run has ended.
    bool drained() {
        // Start() is passed as the tick for the first wait only. The second wait starts no further
        // run, it just lets the one under way finish.
        return WaitUntil([this] { return WaitingFiles(shared) == 0; }, 30s,
                         [this] { worker->Start(); }) &&
               WaitUntil([this] { return worker->Idle(); });
    }
};

class FakeTargetTest : public ::testing::Test {
  protected:
    void start(RetryOptions retry = {1ms, 8ms, 0ms}) {
        side_.start(retry, journal_.worker.get());
        // Lets the run that finds an empty queue end before the test records anything.
        ASSERT_TRUE(WaitUntil([this] { return side_.worker->Idle(); }));
    }
    // What the recorder does after it has written a file.
    void record(Side& side, const std::string& name, std::size_t size = 1000) {
        const fs::path path = tmp_.path() / "rec" / name;
        // The file has to be complete on disk before its entry is queued, since a running worker
        // may take the entry at once.
        WriteFile(path, std::string(size, 'j'));
        TFichier entry{path.string(), name, "ZIVUD_2010_12_21/"};
        int replaced = 0;
        // As with the real order of things, the journal entry comes first, because the queue entry
        // carries its id. Without a journal the id keeps its default and nothing counts as
        // replaced.
        if (journal_.recorder) {
            const auto added = journal_.recorder->add(entry, 0, false);
            entry.Journal_Id = added.id;
            replaced = added.replaced;
        }
        AppendRecorded(side.shared, std::move(entry), false, replaced);
    }
    void record(const std::string& name, std::size_t size = 1000) { record(side_, name, size); }
    // Call this before start(), which passes on the journal pointer as it is at that moment; a
    // journal opened later would never reach the worker.
    void withJournal() {
        journal_ = OpenJournal((tmp_.path() / "uploads.db").string(), "20101221-165040");
        ASSERT_EQ("", journal_.warning);
        ResetWindow(side_.shared, true, 0, 0);
    }

    // The order matters for teardown: side_ goes first and ends its worker, then the journal that
    // worker points to, and last the folder holding the database and the recorded files.
    TempDir tmp_;
    OpenedJournal journal_;
    Side side_;
};

TEST_F(FakeTargetTest, FilesGoOldestFirstInOneSession) {
    start();
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        record(name);
    }
    ASSERT_TRUE(side_.drained());
    EXPECT_EQ((std::vector<std::string>{"ZIVUD_2010_12_21/a.jpg", "ZIVUD_2010_12_21/b.jpg",
                                        "ZIVUD_2010_12_21/c.jpg"}),
              Paths(side_.store.sent()));
    EXPECT_EQ(1, side_.store.opens());
    EXPECT_TRUE(side_.waits().empty());
}

TEST_F(FakeTargetTest, FailedOpensWaitTwiceAsLongEachTimeUpToTheCap) {
    // Five failures, then the sixth open succeeds. The waits double from 40 ms: 40, 80, then 160
    // cut to the cap of 150, where they stay. The Configuration failure in fourth place waits just
    // as the transient ones do.
    side_.store.failOpens(
        {Kind::Transient, Kind::Transient, Kind::Transient, Kind::Configuration, Kind::Transient});
    start({40ms, 150ms, 0ms});
    record("a.jpg");
    ASSERT_TRUE(side_.drained());
    EXPECT_EQ((std::vector<std::string>{
                  "Store unreachable, next try in 40 ms", "Store unreachable, next try in 80 ms",
                  "Store unreachable, next try in 150 ms", "Store unreachable, next try in 150 ms",
                  "Store unreachable, next try in 150 ms"}),
              side_.waits());
    EXPECT_TRUE(side_.statuses.contains("Upload failed: cannot reach the store"));
    EXPECT_EQ(6, side_.store.opens());
    EXPECT_EQ(1u, side_.store.sent().size());  // nothing taken before the session opened
}

TEST_F(FakeTargetTest, ANewAccountEndsTheWait) {
    side_.store.failOpens({Kind::Configuration});
    // Ten minutes is far longer than any wait in this test, so the queue can only drain if the
    // change of account cuts the wait short.
    start({10min, 10min, 0ms});
    record("a.jpg");
    ASSERT_TRUE(WaitUntil([this] { return side_.waits().size() == 1; }, 30s,
                          [this] { side_.worker->Start(); }));
    EXPECT_EQ("Store unreachable, next try in 600 s", side_.waits().front());
    // About 100 ms of ticks, to show that Start() alone does not end the wait.
    for (int i = 0; i < 20; ++i) {
        side_.worker->Start();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(1u, side_.queued());  // still waiting, though the store would answer now
    side_.store.set(true, "another account");
    ASSERT_TRUE(side_.drained());
    EXPECT_EQ(1u, side_.store.sent().size());
}

TEST_F(FakeTargetTest, FailuresOfOneFileAsTheirKindSays) {
    struct Case {
        const char* name;
        std::vector<Kind> sends;  // how the sends of bad.jpg fail, in turn
        const char* status;       // what the status line said of it
        bool badSentLater;
    };
    const Case cases[] = {
        {"refused for good three times: given up",
         {Kind::FileRefused, Kind::FileRefused, Kind::FileRefused},
         "Given up on bad.jpg: the server refused it 3 times (the store refused bad.jpg)",
         false},
        {"refused twice: sent on the third run",
         {Kind::FileRefused, Kind::FileRefused},
         "Upload failed: the store refused bad.jpg",
         true},
        {"unreadable: given up at once",
         {Kind::FileUnreadable},
         "Given up on bad.jpg: the store refused bad.jpg",
         false},
        {"transient: kept for the next run",
         {Kind::Transient},
         "Upload failed, next try in 1 ms",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh side for each case, so that no leftover failure, status or sent file of one case
        // can satisfy the next.
        Side side;
        side.store.failSends(c.sends);
        side.start({1ms, 8ms, 0ms});
        record(side, "bad.jpg");
        record(side, "ok.jpg");
        ASSERT_TRUE(side.drained());
        EXPECT_TRUE(side.statuses.contains(c.status));
        std::vector<std::string> expected;
        // When bad.jpg does get through it comes before ok.jpg: after a failure it stays at the
        // head of the queue and the next run begins with it again.
        if (c.badSentLater) {
            expected.push_back("ZIVUD_2010_12_21/bad.jpg");
        }
        expected.push_back("ZIVUD_2010_12_21/ok.jpg");
        EXPECT_EQ(expected, Paths(side.store.sent()));
    }
}

TEST_F(FakeTargetTest, AnEmptyRecordingIsGivenUpBeforeTheTargetSeesIt) {
    start();
    // Size 0 makes a file that exists but holds nothing, so it is the missing content that is
    // reported, not a missing file.
    record("empty.jpg", 0);
    record("kept.jpg");
    ASSERT_TRUE(side_.drained());
    EXPECT_TRUE(side_.statuses.containsPrefix("Given up on empty.jpg: local file "));
    EXPECT_EQ((std::vector<std::string>{"ZIVUD_2010_12_21/kept.jpg"}), Paths(side_.store.sent()));
}

TEST_F(FakeTargetTest, SentAndGivenUpFilesLeaveTheJournal) {
    // Has to come before start(), or the worker would run without the journal.
    withJournal();
    // The oldest file goes first and is tried again first, so all three refusals fall on
    // I_1000.jpg and use up its chances.
    side_.store.failSends({Kind::FileRefused, Kind::FileRefused, Kind::FileRefused});
    start();
    // Beyond the window: the worker refills it from the journal.
    const int files = static_cast<int>(kWindow) + 10;
    for (int i = 0; i < files; ++i) {
        record("I_" + std::to_string(1000 + i) + ".jpg");
    }
    ASSERT_TRUE(side_.drained());
    // One less than recorded, for the file that was given up. It must leave the journal as well,
    // or the count of waiting files below would stay at 1.
    EXPECT_EQ(static_cast<std::size_t>(files - 1), side_.store.sent().size());
    EXPECT_TRUE(side_.statuses.containsPrefix("Given up on I_1000.jpg: the server refused it 3"));
    EXPECT_EQ(0, journal_.recorder->waitingCount());
    EXPECT_EQ(0, WaitingFiles(side_.shared));
}

// One worker per target: a target that is down waits on its own while the other
// goes on.
TEST_F(FakeTargetTest, TargetsFailAndWaitIndependently) {
    // This side has a queue of its own as well as a store and a worker, unlike the test after this
    // one, where both workers share a queue.
    Side down;
    down.store.failOpens({Kind::Transient});
    // One failed open followed by a ten-minute wait keeps this side down for the rest of the test.
    down.start({10min, 10min, 0ms});
    start();
    for (const char* name : {"a.jpg", "b.jpg"}) {
        record(name);
        record(down, name);
    }
    ASSERT_TRUE(
        WaitUntil([&] { return down.waits().size() == 1; }, 30s, [&] { down.worker->Start(); }));
    ASSERT_TRUE(side_.drained());
    EXPECT_EQ(2u, side_.store.sent().size());
    EXPECT_TRUE(side_.waits().empty());
    EXPECT_EQ(2u, down.queued());
    EXPECT_TRUE(down.store.sent().empty());
}

// Two targets on one queue and journal, each with its own window: the one that is down
// waits on its own, the other sends the whole backlog, beyond its window too, and each
// file reaches each target once.
TEST_F(FakeTargetTest, ATargetDownHoldsTheOtherBackInNeitherDirection) {
    // Each target takes its turn at being down, so neither may depend on the other's progress.
    for (const std::string down : {"ftp", "s3"}) {
        SCOPED_TRACE(down + " down");
        TempDir tmp;
        OpenedJournal journal = OpenJournal((tmp.path() / "uploads.db").string(), "1");
        ASSERT_EQ("", journal.warning);
        UploadShared shared;
        shared.Use_FTP = true;
        shared.Use_S3 = true;
        ResetWindow(shared, true, 0, 0);
        FakeStore stores[2];  // FTP's, the object store's
        TextLog statuses;
        std::vector<std::unique_ptr<UploadWorker>> workers;
        for (int i = 0; i < 2; ++i) {
            // Index 0 stands for FTP and 1 for the object store throughout. Store, window name and
            // journal handle must belong to the same target, or one worker would work through the
            // other's backlog.
            WorkerTarget target = fakes::FakeWorkerTarget(stores[i]);
            target.window = i == 0 ? "ftp" : "s3";
            if (target.window == down) {
                stores[i].failOpens({Kind::Transient});
            }
            workers.push_back(std::make_unique<UploadWorker>(
                shared, UploadCallbacks{statuses.sink(), {}}, std::move(target),
                RetryOptions{10min, 10min, 0ms}, i == 0 ? journal.worker.get() : journal.s3.get()));
        }
        const int downIndex = down == "ftp" ? 0 : 1;
        FakeStore& up = stores[1 - downIndex];
        // More than two full windows, so the target that is up must refill its own window from the
        // journal while the other's stands still.
        const int files = static_cast<int>(kWindow) * 2 + 5;
        std::vector<std::string> expected;
        for (int i = 0; i < files; ++i) {
            const std::string name = "I_" + std::to_string(1000 + i) + ".jpg";
            const fs::path path = tmp.path() / "rec" / name;
            WriteFile(path, std::string(100, 'j'));
            TFichier entry{path.string(), name, "ZIVUD_2010_12_21/"};
            // One journal entry serves both targets; it stops waiting only when both have had the
            // file.
            entry.Journal_Id = journal.recorder->add(entry, 0, false).id;
            AppendRecorded(shared, std::move(entry), false, 0);
            expected.push_back("ZIVUD_2010_12_21/" + name);
            // Ticks between the recordings let sending and refilling overlap with new files being
            // added, not just follow them.
            for (auto& w : workers) {
                w->Start();
            }
        }
        const auto startAll = [&] {
            for (auto& w : workers) {
                w->Start();
            }
        };
        ASSERT_TRUE(WaitUntil([&] { return up.sent().size() == expected.size(); }, 30s, startAll));
        EXPECT_EQ(expected, Paths(up.sent()));
        EXPECT_TRUE(stores[downIndex].sent().empty());
        // The down target has had none: every file still waits for it.
        EXPECT_EQ(files, journal.recorder->waitingCount());
        // The target that is up has sent them all, yet the count has not dropped, since a file
        // waits as long as one target still needs it.
        EXPECT_EQ(files, WaitingFiles(shared));

        // Up again (its settings changed): it catches up, and the journal empties.
        stores[downIndex].set(true, "fixed");
        // The down worker was in a ten-minute wait, so reaching zero within 30 s shows that the
        // changed settings ended it.
        ASSERT_TRUE(WaitUntil([&] { return WaitingFiles(shared) == 0; }, 30s, startAll));
        ASSERT_TRUE(WaitUntil([&] { return workers[0]->Idle() && workers[1]->Idle(); }));
        EXPECT_EQ(expected, Paths(stores[downIndex].sent()));
        EXPECT_EQ(expected, Paths(up.sent()));
        EXPECT_EQ(0, journal.recorder->waitingCount());
        // Ends both workers while the queue, the journal and the stores they were given still
        // exist.
        workers.clear();
    }
}

}  // namespace
}  // namespace vardeno::upload
