// Several FTP sessions at once while a backlog waits, against a threaded pyftpdlib
// whose transfers are slow enough for files to wait: every file arrives once, whole,
// renamed into place; sessions beyond the limit never open, and the further ones
// close again once the backlog is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FtpTestSupport.h"
#include "upload/FtpTarget.h"
#include "upload/TargetSessions.h"
#include "upload/UploadJournal.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

// Each session's log-in and end as a line in `events`; a STOR sleeps first. At most
// `perAddress` sessions from one address, as servers that limit them do (421 beyond).
constexpr char kServer[] = R"(
import sys, time, threading
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import ThreadedFTPServer
root, port, events, per_address = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
lock = threading.Lock()
def note(text):
    with lock:
        with open(events, 'a') as f:
            f.write(text + '\n')
class Handler(FTPHandler):
    def on_login(self, username):
        self.logged_in = True
        note('open')
    def on_disconnect(self):
        if getattr(self, 'logged_in', False):
            note('close')
    def ftp_STOR(self, file, mode='w'):
        time.sleep(0.05)
        return FTPHandler.ftp_STOR(self, file, mode)
authorizer = DummyAuthorizer()
authorizer.add_user('u', 'secret', root, perm='elradfmwMT')
Handler.authorizer = authorizer
server = ThreadedFTPServer(('127.0.0.1', port), Handler)
server.max_cons_per_ip = per_address
server.serve_forever()
)";

class SlowServer {
  public:
    SlowServer(const fs::path& dir, int perAddress) : root_(dir / "ftp"), events_(dir / "events") {
        fs::create_directories(root_);
        pid_ = SpawnLogged({"/usr/bin/python3", "-c", kServer, root_.string(),
                            std::to_string(port_), events_.string(), std::to_string(perAddress)},
                           dir / "server.log");
        if (!WaitUntil([this] { return PortAccepts(port_); })) {
            throw std::runtime_error("the threaded pyftpdlib did not open its port");
        }
    }
    ~SlowServer() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    SlowServer(const SlowServer&) = delete;
    SlowServer& operator=(const SlowServer&) = delete;

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    const fs::path& root() const { return root_; }
    // The most sessions logged in at once, and how many are logged in now.
    std::pair<int, int> sessions() const {
        std::istringstream in(ReadFile(events_));
        int open = 0;
        int most = 0;
        for (std::string line; std::getline(in, line);) {
            open += line == "open" ? 1 : -1;
            most = std::max(most, open);
        }
        return {most, open};
    }

  private:
    fs::path root_, events_;
    std::uint16_t port_ = FreePort();
    pid_t pid_ = -1;
};

std::string Joined(const TextLog& log) {
    std::string all;
    for (const std::string& text : log.all()) {
        all += text + '\n';
    }
    return all;
}

struct Case {
    const char* name;
    int limit;
    bool sameName;
    int serverAllows;  // sessions from one address
    int fewest, most;  // sessions logged in at once at the busiest
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class TargetSessionsTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        journal_ = OpenJournal((tmp_.path() / "uploads.db").string(), "20101221-165040");
        ASSERT_EQ("", journal_.warning);
        ResetWindow(shared_, true, 0, 0);
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Use_FTP = true;
        shared_.Use_Same_File_Name = GetParam().sameName;
        shared_.Max_Connections = GetParam().limit;
        shared_.Ftp = {server_.address(), "u", "secret", ""};
    }

    // What the recorder does after it has written a file.
    std::string record(const std::string& name) {
        const std::string bytes = PatternBytes(20'000, seed_++);
        const fs::path path = tmp_.path() / "rec" / name;
        WriteFile(path, bytes);
        TFichier entry{path.string(), name, "ZIVUD_2010_12_21/"};
        const auto added = journal_.recorder->add(entry, 0, GetParam().sameName);
        entry.Journal_Id = added.id;
        AppendRecorded(shared_, std::move(entry), GetParam().sameName, added.replaced);
        return bytes;
    }

    TempDir tmp_;
    SlowServer server_{tmp_.path(), GetParam().serverAllows};
    UploadShared shared_;
    OpenedJournal journal_;
    TextLog statuses_, uploaded_, commands_;
    unsigned seed_ = 1;
};

TEST_P(TargetSessionsTest, ABacklogIsSharedOutOnceAndTheFurtherSessionsCloseWhenItIsGone) {
    FtpOptions options;
    options.replyTimeout = 10s;
    options.retryBase = 1ms;
    options.retryCap = 8ms;
    options.commandTrace = [this](const std::string& c) { commands_.add(c); };
    UploadCallbacks callbacks;
    callbacks.onStatus = statuses_.sink();
    callbacks.onUploaded = uploaded_.sink();
    // Opened after a short wait here; the program waits a few seconds.
    auto sessions = MakeFtpSessions(shared_, callbacks, options, journal_.worker.get(),
                                    journal_.worker->path(), 100ms);

    std::map<std::string, std::string> sent;
    constexpr int kFiles = 40;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name =
            GetParam().sameName ? "Img_.jpg" : "I_" + std::to_string(i) + ".jpg";
        sent[name] = record(name);
    }
    ASSERT_TRUE(
        WaitUntil([&] { return WaitingFiles(shared_) == 0; }, 60s, [&] { sessions->Start(); }))
        << Joined(statuses_);

    // Same-name mode keeps its one file in the login folder: the last picture.
    const fs::path folder =
        GetParam().sameName ? server_.root() : server_.root() / "ZIVUD_2010_12_21";
    for (const auto& [name, bytes] : sent) {
        EXPECT_TRUE(ReadFile(folder / name) == bytes) << name;
    }
    EXPECT_EQ(0, journal_.recorder->waitingCount());
    EXPECT_FALSE(UploadFailing(shared_)) << Joined(statuses_);
    if (!GetParam().sameName) {
        // Each file went over exactly one session.
        EXPECT_EQ(static_cast<std::size_t>(kFiles), uploaded_.all().size()) << Joined(uploaded_);
        std::vector<std::string> names = uploaded_.all();
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names.end(), std::adjacent_find(names.begin(), names.end()));
    }
    const auto [most, open] = server_.sessions();
    EXPECT_GE(most, GetParam().fewest);
    EXPECT_LE(most, GetParam().most);
    // The further sessions said QUIT once nothing was left; the first stays for the next file.
    EXPECT_TRUE(WaitUntil([&] { return server_.sessions().second <= 1; }, 10s))
        << server_.sessions().second << " sessions still open";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TargetSessionsTest,
    ::testing::Values(Case{"three", 3, false, 10, 2, 3}, Case{"one", 1, false, 10, 1, 1},
                      Case{"sameName", 3, true, 10, 1, 1},
                      // The server turns the second session away: the first sends everything.
                      Case{"serverAllowsOne", 3, false, 1, 1, 1}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace vardeno::upload
