// Faults a real server will not make on demand, from a small scripted server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestSupport.h"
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

// Drives the FTP client and the upload worker against scripted servers that fall silent, cut
// replies short, refuse commands or send nonsense. Some tests walk through a fixed dialogue with a
// ScriptedServer; others use MemoryFtp, a small working server with a hook that can replace the
// answer to a chosen command. Worker tests queue files through the fixture, call Start() as the
// frame ticks would, and then look at the queue, the status texts, the traced commands and the
// files that arrived. The server is local to the test while the worker belongs to the fixture, so
// each such test ends the worker itself.
std::string ReadAllFrom(int fd) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 means the client closed the data connection, which is how a transfer marks its end; a
        // negative value is an error. Either way the bytes so far are the result.
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

// Waits for the client to go away without answering anything.
void StayQuiet(ScriptSession& s) {
    // Lines that do arrive are read and dropped. The loop ends when readLine has nothing to give,
    // and each line received starts a new wait of 5 s.
    while (s.readLine(5s)) {
    }
}

// The rename that puts an uploaded file in place.
void AnswerRename(ScriptSession& s) {
    // The order is fixed: RNFR names the file as it was uploaded, and RNTO gives the name it is to
    // have.
    if (s.expect("RNFR")) {
        s.send("350 ready\r\n");
    }
    if (s.expect("RNTO")) {
        s.send("250 renamed\r\n");
    }
}

// A small FTP server that keeps its files in memory, for faults on chosen
// commands: `fault` sees every command line first and answers it instead (a
// reply without CRLF, or "" to drop the session), or lets the server serve it.
class MemoryFtp {
  public:
    using Fault = std::function<std::optional<std::string>(const std::string& line)>;
    // server_ is also built last, so the hook, the lock and the maps exist before the first
    // session can call serve().
    explicit MemoryFtp(Fault fault = {})
        : fault_(std::move(fault)),
          server_([this](ScriptSession& s, Listener& data, int) { serve(s, data); }) {}

    std::string address() const { return server_.address(); }
    int sessions() const { return server_.sessions(); }
    // Returns a copy made under the lock, so a test can look through it while a session is still
    // running.
    std::map<std::string, std::string> files() const {
        std::lock_guard lock(mutex_);
        return files_;
    }

  private:
    // The current folder and a rename that was begun belong to one session; files and folders
    // belong to the server and are still there after a reconnect.
    void serve(ScriptSession& s, Listener& data) {
        s.send("220 scripted\r\n");
        std::string cwd = "/", renameFrom;
        while (auto line = s.readLine()) {
            if (fault_) {
                // The hook is asked before the lock is taken and before the line is parsed, so it
                // can fail any command, log-in included, and may take locks of its own.
                if (const auto answer = fault_(*line)) {
                    // The client opened the data connection before it sent the
                    // command: close it, or the next transfer would get it.
                    if (line->starts_with("STOR") || line->starts_with("LIST")) {
                        ::close(data.accept(1s));
                    }
                    // Returning ends the session without a reply, which the client sees as a
                    // broken connection.
                    if (answer->empty()) {
                        return;
                    }
                    s.send(*answer + "\r\n");
                    continue;
                }
            }
            // "CWD ZIVUD_2010_12_21" splits at index 3 into "CWD" and the folder. In "QUIT" there
            // is no blank, find gives npos and the whole line is the verb.
            const std::string verb = line->substr(0, line->find(' '));
            // The size check is needed for commands without an argument: substr one past the end
            // of the line would throw.
            const std::string arg = line->size() > verb.size() ? line->substr(verb.size() + 1) : "";
            // Files are kept under absolute paths, the keys the tests look up. In "/" the argument
            // a.jpg becomes "/a.jpg"; in "/ZIVUD_2010_12_21" it becomes "/ZIVUD_2010_12_21/a.jpg".
            // An argument that starts with a slash is taken as it is.
            const std::string path =
                arg.starts_with('/') ? arg : (cwd == "/" ? "/" : cwd + "/") + arg;
            // Held until the command is answered, data transfer included, so files() never shows a
            // file that is half stored. It is released before the next line is read.
            std::lock_guard lock(mutex_);
            if (verb == "USER") {
                s.send("331 password\r\n");
            } else if (verb == "PASS") {
                s.send("230 in\r\n");
            } else if (verb == "TYPE") {
                s.send("200 ok\r\n");
            } else if (verb == "PWD") {
                s.send("257 \"" + cwd + "\" is current\r\n");
            } else if (verb == "CWD") {
                // Any folder is accepted, whether it was made or not, so a test that cares about
                // MKD has to look at the traced commands.
                cwd = path;
                s.send("250 ok\r\n");
            } else if (verb == "MKD") {
                folders_.push_back(arg);
                s.send("257 made\r\n");
            } else if (verb == "PASV") {
                s.send(PasvReply("127.0.0.1", data.port()));
            } else if (verb == "LIST") {
                // The connection is accepted before the 150 goes out, since the client opens it
                // ahead of the command.
                const int fd = data.accept();
                s.send("150 here\r\n");
                std::string listing;
                for (const auto& f : folders_) {
                    // The Unix long format, in which the leading d marks a folder. The client has
                    // to recognise it here to know that the folder exists.
                    listing += "drwxr-xr-x 2 u u 4096 Dec 21 16:50 " + f + "\r\n";
                }
                ::send(fd, listing.data(), listing.size(), MSG_NOSIGNAL);
                ::close(fd);
                s.send("226 done\r\n");
            } else if (verb == "STOR") {
                const int fd = data.accept();
                s.send("150 go\r\n");
                // Returns only when the client has closed the data connection, so the 226 below is
                // sent for a complete file. An older file of that name is replaced.
                files_[path] = ReadAllFrom(fd);
                ::close(fd);
                s.send("226 done\r\n");
            } else if (verb == "RNFR") {
                // Remembered even when the file does not exist. RNTO therefore looks it up again
                // and does not rely on the name being set.
                renameFrom = path;
                s.send(files_.contains(path) ? "350 ready\r\n" : "550 no such file\r\n");
            } else if (verb == "RNTO") {
                // As real servers: RNTO only right after an accepted RNFR.
                if (renameFrom.empty() || !files_.contains(renameFrom)) {
                    s.send("503 RNFR first\r\n");
                } else {
                    files_[path] = files_[renameFrom];
                    files_.erase(renameFrom);
                    s.send("250 renamed\r\n");
                }
                // One RNFR is good for one RNTO; a second RNTO is answered with 503.
                renameFrom.clear();
            } else if (verb == "DELE") {
                // Also answered with 250 when there is no such file.
                files_.erase(path);
                s.send("250 deleted\r\n");
            } else if (verb == "QUIT") {
                s.send("221 bye\r\n");
                return;
            } else {
                s.send("502 not here\r\n");
            }
        }
    }

    Fault fault_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> files_;
    std::vector<std::string> folders_;
    ScriptedServer server_;  // last: its thread stops before the rest goes
};

class FaultTest : public ::testing::Test {
  protected:
    void startWorker(const std::string& address, std::chrono::milliseconds replyTimeout,
                     bool sameName = true) {
        {
            // The lock is confined to this block: the worker made below uses the same shared
            // state, and the wait for it must not hold the lock.
            std::lock_guard lock(shared_.Upload_Lock);
            shared_.Use_FTP = true;
            // With true, files land in the folder the session starts in, as "/a.jpg". With false,
            // the day folder is looked for, made if needed and entered first.
            shared_.Use_Same_File_Name = sameName;
            shared_.Ftp.host = address;
            shared_.Ftp.user = "u";
            shared_.Ftp.password = "p";
        }
        // A copy is handed over, so a test that wants other retry times has to change options_
        // before it calls this.
        FtpOptions options = options_;
        options.replyTimeout = replyTimeout;
        options.commandTrace = commands_.sink();
        worker_ = MakeFtpWorker(shared_, UploadCallbacks{statuses_.sink(), {}}, options);
        // The worker's first run finds nothing to do; a start while it is still
        // under way would be ignored.
        ASSERT_TRUE(WaitUntil([&] { return worker_->Idle(); }));
    }
    // `refusals`: the refusals an earlier run counted, as the journal hands them over.
    void record(const std::string& name, std::size_t size = 40'000, int refusals = 0) {
        const fs::path path = tmp_.path() / name;
        // Written before the lock is taken, so that a large file does not hold up the worker, and
        // before the entry is queued, so that the entry never points to a missing file.
        WriteFile(path, PatternBytes(size, 7));
        std::lock_guard lock(shared_.Upload_Lock);
        TFichier entry{path.string(), name, "ZIVUD_2010_12_21/"};
        entry.Refusals = refusals;
        shared_.Upload_Queue.push_back(std::move(entry));
    }
    std::size_t queued() {
        std::lock_guard lock(shared_.Upload_Lock);
        return shared_.Upload_Queue.size();
    }
    void expectRunFailsKeepingTheEntry(const std::string& statusPrefix) {
        record("a.jpg");
        worker_->Start();
        EXPECT_TRUE(WaitUntil([&] { return statuses_.containsPrefix(statusPrefix); }))
            << "no status starting with '" << statusPrefix << "'";
        // The status may be out before the run has ended. Only an idle worker leaves the queue in
        // its final state for the checks that follow.
        EXPECT_TRUE(WaitUntil([&] { return worker_->Idle(); }));
        EXPECT_EQ(1u, queued());
        std::lock_guard lock(shared_.Upload_Lock);
        EXPECT_FALSE(shared_.Upload_Queue.front().Sent);
    }

    std::vector<std::string> sent(const std::string& verb) {
        std::vector<std::string> lines;
        for (const auto& c : commands_.all()) {
            // True only for a match at position 0. The blank belongs to the prefix, so only
            // commands with an argument are found: "PASS " matches a password line, but a bare
            // LIST would never match.
            if (c.rfind(verb + " ", 0) == 0) {
                lines.push_back(c);
            }
        }
        return lines;
    }
    // Frame ticks until the queue is empty and the last run has ended.
    bool drained() {
        return WaitUntil([&] { return queued() == 0; }, 60s, [&] { worker_->Start(); }) &&
               WaitUntil([&] { return worker_->Idle(); });
    }

    TempDir tmp_;
    UploadShared shared_;
    TextLog statuses_, commands_;
    // Short waits after failures unless a test needs others.
    FtpOptions options_{.retryBase = 1ms, .retryCap = 8ms, .refusalSpan = 0ms, .commandTrace = {}};
    // Declared last and so destroyed first, while the queue, the logs and the recorded files still
    // exist.
    std::unique_ptr<UploadWorker> worker_;
};

TEST_F(FaultTest, SilentServerFailsWithinTheDeadline) {
    // Not even the greeting is sent, so the very first wait for a reply has to run into the 300
    // ms.
    ScriptedServer server([](ScriptSession& s, Listener&, int) { StayQuiet(s); });
    startWorker(server.address(), 300ms);
    expectRunFailsKeepingTheEntry("Upload failed: no reply from the server within 300 ms");
    // Without this the local server would be destroyed first, with the fixture's worker still
    // there to use it.
    worker_.reset();
}

TEST_F(FaultTest, ReplyCutInHalf) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
        // "220-" opens a reply of several lines that ends with a line starting "220 ". That line
        // is begun but never gets its line end, so the reply stays incomplete, and the client must
        // report the close and not accept the greeting.
        s.send("220-Welcome\r\n220 Rea");
        s.close();
    });
    startWorker(server.address(), 5s);
    expectRunFailsKeepingTheEntry("Upload failed: server closed the connection");
    worker_.reset();
}

TEST_F(FaultTest, EndlessLineAndGarbage) {
    struct Case {
        std::string bytes, status;
    };
    // The first case is 10 MiB without a line end, which has to be stopped by a limit on length
    // and not be collected to the end. The second is well-formed text, but its lines do not start
    // with a three-digit reply code.
    const Case cases[] = {
        {std::string(10 * 1024 * 1024, 'x'), "Upload failed: reply from the server is longer"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "Upload failed: server sent something that is not"},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](ScriptSession& s, Listener&, int) {
            s.send(c.bytes);
            StayQuiet(s);
        });
        // A status left by the case before could satisfy the check at once, and the entry that run
        // kept would make the queue hold two.
        statuses_.clear();
        {
            std::lock_guard lock(shared_.Upload_Lock);
            shared_.Upload_Queue.clear();
        }
        startWorker(server.address(), 5s);
        expectRunFailsKeepingTheEntry(c.status);
        worker_.reset();
    }
}

TEST_F(FaultTest, ForeignPasvAddressIsNotFollowed) {
    std::string received;
    ScriptedServer server([&](ScriptSession& s, Listener& data, int) {
        if (!ScriptLogin(s) || !s.expect("PASV")) {
            return;
        }
        // The port is right but the address is foreign. The client has to take the port and
        // connect to the host of its control connection, or accept() below gets nothing.
        s.send(PasvReply("10.1.2.3", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);  // only reached through the control peer's address
        if (fd < 0) {
            return;
        }
        s.send("150 go ahead\r\n");
        // Filled before the 226 goes out, and store() waits for that reply, so the test reads it
        // only after the server thread is done with it.
        received = ReadAllFrom(fd);
        ::close(fd);
        s.send("226 done\r\n");
        AnswerRename(s);
        StayQuiet(s);
    });
    const std::string bytes = PatternBytes(100'000, 3);
    WriteFile(tmp_.path() / "f.jpg", bytes);
    FtpClient client(FtpOptions{.replyTimeout = 5s, .abortWait = 2s, .commandTrace = {}});
    client.setAccount(server.address(), "u", "p");
    client.connect();
    client.login();
    client.store((tmp_.path() / "f.jpg").string(), "f.jpg");
    EXPECT_EQ(bytes, received);
}

TEST_F(FaultTest, StaleConnectionWith421IsReopenedOnce) {
    std::atomic<bool> timedOut{false};
    ScriptedServer server([&](ScriptSession& s, Listener& data, int connection) {
        if (!ScriptLogin(s) || !s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\" is current\r\n");
        // The first session has number 0 and is ended by the server; the second one goes on to
        // take the file.
        if (connection == 0) {
            // The server's idle timeout: a 421 left in the buffer, then the close.
            s.send("421 Timeout.\r\n");
            // Set only after the 421 is on its way, so the test cannot go on to its real upload
            // before the session has been ended.
            timedOut = true;
            return;
        }
        if (!s.expect("PASV")) {
            return;
        }
        s.send(PasvReply("127.0.0.1", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);
        s.send("150 go ahead\r\n");
        ReadAllFrom(fd);
        ::close(fd);
        s.send("226 done\r\n");
        AnswerRename(s);
        StayQuiet(s);
    });
    startWorker(server.address(), 5s);
    // A run with nothing to send only logs in: the session is then idle when the
    // server ends it.
    record("taken.jpg");
    {
        std::lock_guard lock(shared_.Upload_Lock);
        // An entry marked as sent is passed over, which gives the worker a run that opens the
        // session but transfers nothing.
        shared_.Upload_Queue.front().Sent = true;
    }
    worker_->Start();
    ASSERT_TRUE(WaitUntil([&] { return timedOut.load() && worker_->Idle(); }));
    {
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Upload_Queue.clear();
    }
    record("a.jpg");
    worker_->Start();
    ASSERT_TRUE(WaitUntil([&] { return queued() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return worker_->Idle(); }));
    // The lost session must be replaced within the same run. A reported failure would mean that
    // the file had to wait for a retry.
    EXPECT_FALSE(statuses_.containsPrefix("Upload failed"));
    worker_.reset();
    // Two sessions in all: the one that timed out and a single new one.
    EXPECT_TRUE(WaitUntil([&] { return server.sessions() == 2; }));
}

// A server whose listing is not in the Unix long format, and that refuses MKD
// of a folder it already has.
TEST_F(FaultTest, RefusedMkdStillTriesCwd) {
    // RNFR is answered with 502 here, so the upload under a temporary name cannot be completed and
    // the file is sent again under its own name. This keeps the path of the last STOR.
    std::string stored;
    ScriptedServer server([&](ScriptSession& s, Listener& data, int) {
        s.send("220 scripted\r\n");
        std::string cwd = "/";
        while (auto line = s.readLine()) {
            const std::string verb = line->substr(0, line->find(' '));
            const std::string arg = line->size() > verb.size() ? line->substr(verb.size() + 1) : "";
            if (verb == "USER") {
                s.send("331 password\r\n");
            } else if (verb == "PASS") {
                s.send("230 in\r\n");
            } else if (verb == "TYPE") {
                s.send("200 ok\r\n");
            } else if (verb == "PWD") {
                s.send("257 \"" + cwd + "\" is current\r\n");
            } else if (verb == "CWD") {
                cwd = arg.front() == '/' ? arg : "/" + arg;
                s.send("250 ok\r\n");
            } else if (verb == "PASV") {
                s.send(PasvReply("127.0.0.1", data.port()));
            } else if (verb == "LIST") {
                const int fd = data.accept();
                s.send("150 here\r\n");
                // The folder is in the listing, but in the DOS layout. The client does not
                // recognise it and so asks for a folder that already exists.
                const std::string dos =
                    "12-21-10  04:50PM       <DIR>          ZIVUD_2010_12_21\r\n";
                ::send(fd, dos.data(), dos.size(), MSG_NOSIGNAL);
                ::close(fd);
                s.send("226 done\r\n");
            } else if (verb == "MKD") {
                // Refused although the folder is there. The client may not take this as the end,
                // since the CWD that follows works.
                s.send("550 already exists\r\n");
            } else if (verb == "STOR") {
                const int fd = data.accept();
                s.send("150 go\r\n");
                stored = cwd + "/" + arg;
                ReadAllFrom(fd);
                ::close(fd);
                s.send("226 done\r\n");
            } else if (verb == "QUIT") {
                s.send("221 bye\r\n");
                return;
            } else {
                s.send("502 not here\r\n");
            }
        }
    });
    startWorker(server.address(), 5s, false);
    record("a.jpg");
    worker_->Start();
    ASSERT_TRUE(WaitUntil([&] { return queued() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return worker_->Idle(); }));
    // Ends the worker before the path is read, so that no further STOR can change it meanwhile.
    worker_.reset();
    EXPECT_EQ("/ZIVUD_2010_12_21/a.jpg", stored);
    const auto sent = commands_.all();
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "MKD ZIVUD_2010_12_21") != sent.end());
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "CWD ZIVUD_2010_12_21") != sent.end());
}

TEST_F(FaultTest, CommandInjectionIsRefused) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
        s.send("220 scripted\r\n");
        StayQuiet(s);
    });
    FtpClient client(FtpOptions{.replyTimeout = 5s, .abortWait = 500ms, .commandTrace = {}});
    // Sent as it stands, this name would reach the server as two commands, USER u and DELE x.
    client.setAccount(server.address(), "u\r\nDELE x", "p");
    client.connect();
    // The server never answers USER, so a client that did send it would fail with a timeout and
    // not with FtpBadArgument.
    EXPECT_THAT([&] { client.login(); },
                ThrowsMessage<FtpBadArgument>(HasSubstr("refused to send USER")));
    EXPECT_FALSE(client.connected());
    // The host name is checked too, and already in connect(), before any log-in.
    client.setAccount("bad\nhost", "u", "p");
    EXPECT_THAT([&] { client.connect(); },
                ThrowsMessage<FtpBadArgument>(HasSubstr("holds blanks or line breaks")));
}

TEST_F(FaultTest, DestructorReturnsSoonWhenTheServerFallsSilentDuringATransfer) {
    TextLog afterStor;
    ScriptedServer server([&](ScriptSession& s, Listener& data, int) {
        if (!ScriptLogin(s) || !s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\"\r\n");
        if (!s.expect("PASV")) {
            return;
        }
        s.send(PasvReply("127.0.0.1", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);
        // The client is told to go ahead, but its data is never read. Once the socket buffers are
        // full it can send no more.
        s.send("150 go ahead\r\n");
        // Never reads the data, never answers again.
        while (auto line = s.readLine(5s)) {
            afterStor.add(*line);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    });
    startWorker(server.address(), 60s);
    // 64 MiB is far more than the socket buffers take, so the transfer is certain to be under way
    // when the worker is destroyed.
    record("big.jpg", 64u * 1024 * 1024);
    worker_->Start();
    ASSERT_TRUE(WaitUntil([&] { return statuses_.contains("Starting FTP transfer"); }));
    const auto before = std::chrono::steady_clock::now();
    worker_.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // Bounded by the 2 s abort wait, far below the 60 s reply deadline.
    EXPECT_LT(took, 20s);
    // The server thread may read the last lines only after the destructor has returned, hence the
    // wait.
    EXPECT_TRUE(WaitUntil([&] { return afterStor.contains("QUIT"); }, 10s));
    EXPECT_TRUE(afterStor.contains("ABOR"));
    // The transfer was broken off, so the file must stay queued for a later run.
    EXPECT_EQ(1u, queued());
}

// A quota or a disk full for a while: the files wait, none is given up. A 4xx
// never counts against a file; a 5xx counts, but three of them within the
// span are not enough.
TEST_F(FaultTest, RefusalsForAWhileLoseNoFile) {
    // Each reply is paired with the span that makes it telling. For the 452 the span is 0 ms, so a
    // refusal that counted would soon lead to a give-up; for the 552, which does count, only the
    // ten minutes hold the give-up back.
    struct Case {
        const char* reply;
        std::chrono::milliseconds span;
    };
    const Case cases[] = {{"452 insufficient storage", 0ms}, {"552 quota exceeded", 10min}};
    for (const Case& c : cases) {
        std::atomic<int> refused{0};
        MemoryFtp server([&](const std::string& line) -> std::optional<std::string> {
            // Six refusals are twice the three that can be enough to give a file up. After them
            // the server accepts everything, so all three files must arrive.
            if (line.starts_with("STOR") && refused < 6) {
                ++refused;
                return c.reply;
            }
            return std::nullopt;
        });
        // Must be set before startWorker(), which copies the options.
        options_.refusalSpan = c.span;
        statuses_.clear();
        startWorker(server.address(), 5s);
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
            record(name);
        }
        ASSERT_TRUE(drained()) << c.reply;
        EXPECT_EQ(6, refused.load());
        const auto files = server.files();
        EXPECT_EQ(3u, files.size()) << c.reply;
        EXPECT_TRUE(files.contains("/c.jpg")) << c.reply;
        EXPECT_FALSE(statuses_.containsPrefix("Given up")) << c.reply;
        // The first three characters are the reply code, so "452 insufficient storage" gives
        // "452".
        const std::string code = std::string(c.reply).substr(0, 3);
        EXPECT_TRUE(statuses_.containsPrefix("Server refused STOR (" + code + "), next try in"));
        worker_.reset();
    }
}

// Also for a file whose earlier refusals an earlier run counted: when they came is not
// known, so the span starts with the first refusal of this run.
TEST_F(FaultTest, PermanentRefusalIsGivenUpOnlyAfterTheSpan) {
    // With 2 refusals carried over, the first one of this run is already the third. The count is
    // then reached at once, and only the span can keep the file from being given up too early.
    for (const int earlier : {0, 2}) {
        SCOPED_TRACE(earlier);
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> refusals;
        MemoryFtp server([&](const std::string& line) -> std::optional<std::string> {
            // Files are uploaded under a temporary name first, so this is the line that carries
            // bad.jpg. Everything else is served, ok.jpg included.
            if (line == "STOR .bad.jpg.tmp") {
                std::lock_guard lock(mutex);
                refusals.push_back(std::chrono::steady_clock::now());
                return "550 not allowed";
            }
            return std::nullopt;
        });
        // The waits go 10, 20, 40, 40 ms and so on, so several refusals fit into the span of 300
        // ms.
        options_.retryBase = 10ms;
        options_.retryCap = 40ms;
        options_.refusalSpan = 300ms;
        statuses_.clear();
        startWorker(server.address(), 5s);
        record("bad.jpg", 40'000, earlier);
        record("ok.jpg");
        ASSERT_TRUE(drained());
        EXPECT_TRUE(statuses_.containsPrefix("Given up on bad.jpg: the server refused it"));
        EXPECT_TRUE(server.files().contains("/ok.jpg"));
        std::lock_guard lock(mutex);
        // Stops the test before front() and back() are used on an empty list, and makes sure that
        // the difference is taken between two refusals.
        ASSERT_GE(refusals.size(), 2u);
        // Measured at the server, from the first to the last refused STOR. After a give-up no more
        // STOR comes, so the last one is the refusal that decided it.
        EXPECT_GE(refusals.back() - refusals.front(), 300ms);
        worker_.reset();
    }
}

// The retry rules: what does not count against a file.
TEST_F(FaultTest, FailuresThatAreNotTheFilesOwnNeverGiveItUp) {
    // Each case fails a step that belongs to the session or is refused only for now, so the
    // failure says nothing about the file itself.
    struct Case {
        const char* name;
        std::string command;  // the start of the line that fails
        std::string answer;   // "" drops the session
        bool sameName;        // without folders, the transfer's own PASV is the only one
    };
    const Case cases[] = {
        {"connection broken at STOR", "STOR", "", true},
        {"PASV refused", "PASV", "502 no passive mode", true},
        {"TYPE refused before the listing", "TYPE A", "504 no ASCII", false},
        {"RNFR refused for now", "RNFR", "450 busy", true},
    };
    for (const Case& c : cases) {
        std::atomic<int> failed{0};
        MemoryFtp server([&](const std::string& line) -> std::optional<std::string> {
            // Four failures are one more than the three refusals that can be enough, and the
            // fixture's span is 0 ms. A failure wrongly held against the file would therefore show
            // up as a give-up.
            if (line.starts_with(c.command) && failed < 4) {
                ++failed;
                return c.answer;
            }
            return std::nullopt;
        });
        statuses_.clear();
        startWorker(server.address(), 5s, c.sameName);
        record("a.jpg");
        ASSERT_TRUE(drained()) << c.name;
        EXPECT_EQ(4, failed.load()) << c.name;
        EXPECT_TRUE(server.files().contains(c.sameName ? "/a.jpg" : "/ZIVUD_2010_12_21/a.jpg"))
            << c.name;
        EXPECT_FALSE(statuses_.containsPrefix("Given up")) << c.name;
        worker_.reset();
    }
}

TEST_F(FaultTest, SessionsDroppedAfterLogInEndTheRunAfterOneReconnect) {
    // Each session logs in and drops when the file's folder is looked for.
    MemoryFtp server([&](const std::string& line) -> std::optional<std::string> {
        // This comes after the log-in has worked, so a rule that only counted failed log-ins would
        // go on reconnecting without end.
        if (line == "LIST") {
            return "";
        }
        return std::nullopt;
    });
    // Both values have to be raised, since the fixture's cap of 8 ms would cut the first wait
    // short.
    options_.retryBase = 10min;
    options_.retryCap = 10min;
    startWorker(server.address(), 5s, false);
    record("a.jpg");
    worker_->Start();
    ASSERT_TRUE(
        WaitUntil([&] { return statuses_.contains("Server unreachable, next try in 600 s"); }));
    // Two sessions: the first, and the one reconnect allowed within the run.
    ASSERT_TRUE(WaitUntil([&] { return worker_->Idle() && server.sessions() == 2; }));
    // The frame ticks go on; the wait holds them off.
    for (int i = 0; i < 20; ++i) {
        worker_->Start();
        std::this_thread::sleep_for(5ms);
    }
    // Still two log-ins after some 100 ms of ticks, so none of them started a new run.
    EXPECT_EQ(2u, sent("PASS").size());
    EXPECT_EQ(1u, queued());
    const auto texts = statuses_.all();
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
                  return t.find("next try in") != std::string::npos;
              }));
    worker_.reset();
}

TEST_F(FaultTest, PwdWithoutAQuotedFolderMeansTheRoot) {
    MemoryFtp server([](const std::string& line) -> std::optional<std::string> {
        if (line == "PWD") {
            // A valid 257, but without the quoted path that the client reads the folder from.
            return "257 current folder is the home folder";
        }
        return std::nullopt;
    });
    startWorker(server.address(), 5s, false);
    record("a.jpg");
    ASSERT_TRUE(drained());
    // The session starts in the root, so the day folder is entered from there.
    EXPECT_EQ(std::vector<std::string>{"CWD ZIVUD_2010_12_21"}, sent("CWD"));
    EXPECT_TRUE(server.files().contains("/ZIVUD_2010_12_21/a.jpg"));
    worker_.reset();
}

TEST_F(FaultTest, ServerThatRefusesRenamesGetsFilesUnderTheirNamesAndIsToldOnce) {
    MemoryFtp server([](const std::string& line) -> std::optional<std::string> {
        if (line.starts_with("RNFR")) {
            return "502 RNFR not implemented";
        }
        return std::nullopt;
    });
    startWorker(server.address(), 5s);
    record("a.jpg");
    record("b.jpg");
    ASSERT_TRUE(drained());
    std::vector<std::string> transfer;
    // Left are the commands that store, rename and delete, in the order they were sent. The first
    // file pays for finding out: stored, rename refused, deleted, stored again. The second goes
    // straight to its own name.
    for (const auto& c : WithoutPassive(commands_.all())) {
        if (c.starts_with("STOR") || c.starts_with("RN") || c.starts_with("DELE")) {
            transfer.push_back(c);
        }
    }
    // RNTO goes with RNFR in one round trip, and is refused without it.
    EXPECT_EQ((std::vector<std::string>{"STOR .a.jpg.tmp", "RNFR .a.jpg.tmp", "RNTO a.jpg",
                                        "DELE .a.jpg.tmp", "STOR a.jpg", "STOR b.jpg"}),
              transfer);
    const auto files = server.files();
    // The contents are taken from the same map, so what this checks is the names: exactly these
    // two files, with no temporary one left behind.
    EXPECT_EQ((std::map<std::string, std::string>{{"/a.jpg", files.at("/a.jpg")},
                                                  {"/b.jpg", files.at("/b.jpg")}}),
              files);
    const auto texts = statuses_.all();
    EXPECT_EQ(1, std::count_if(texts.begin(), texts.end(), [](const std::string& t) {
                  return t.starts_with("The server does not rename files");
              }));
    worker_.reset();
}

TEST_F(FaultTest, EndlessPreliminaryRepliesMeetTheDeadline) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
        const auto end = std::chrono::steady_clock::now() + 20s;
        // A reply comes every 20 ms, far inside the 300 ms, so a deadline renewed by each reply
        // would never pass. It has to cover the whole wait for the final one. The loop stops when
        // the client is gone, or after 20 s at the latest.
        while (s.send("120 ready in a moment\r\n") && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);
        }
    });
    FtpClient client(FtpOptions{.replyTimeout = 300ms, .abortWait = 300ms, .commandTrace = {}});
    client.setAccount(server.address(), "u", "p");
    EXPECT_THAT([&] { client.connect(); },
                ThrowsMessage<FtpConnectionError>(
                    HasSubstr("no reply from the server within 300 ms to the greeting")));
}

TEST_F(FaultTest, ServerTextsAreShownEscaped) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
        // An escape sequence, a bell and a lone carriage return inside one reply. Shown as they
        // are, they could change the display or break the line.
        s.send("554 go\x1b]0;owned\x07 away\rnow\r\n");
        StayQuiet(s);
    });
    startWorker(server.address(), 5s);
    record("a.jpg");
    worker_->Start();
    ASSERT_TRUE(WaitUntil([&] { return statuses_.containsPrefix("Upload failed"); }));
    EXPECT_TRUE(statuses_.containsPrefix(
        "Upload failed: FTP server 127.0.0.1 refused the connection: 554 go\\x1b]0;owned\\x07 "
        "away\\rnow"));
    for (const auto& text : statuses_.all()) {
        EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) {
            // The cast is needed where char is signed: bytes from 0x80 up would be negative there
            // and count as control characters.
            return static_cast<unsigned char>(c) < 0x20;
        })) << text;
    }
    worker_.reset();
}

// A listing that takes most of the reply deadline to arrive: the final reply gets a
// deadline of its own from the end of the data, as every step does.
TEST_F(FaultTest, ASlowListingRenewsTheDeadlineForItsFinalReply) {
    // The reply timeout is 1 s. The pause of 700 ms within the data and the one of 600 ms before
    // the 226 each stay below it, but together they do not.
    ScriptedServer server([](ScriptSession& s, Listener& data, int) {
        if (!ScriptLogin(s) || !s.expect("TYPE A")) {
            return;
        }
        s.send("200 ascii\r\n");
        if (!s.expect("PASV")) {
            return;
        }
        s.send(PasvReply("127.0.0.1", data.port()));
        if (!s.expect("LIST")) {
            return;
        }
        const int fd = data.accept(5s);
        s.send("150 here it comes\r\n");
        const std::string first = "drwxr-xr-x 2 u u 4096 Dec 21 16:50 ZIVUD_2010_12_21\r\n";
        static_cast<void>(::send(fd, first.data(), first.size(), MSG_NOSIGNAL));
        std::this_thread::sleep_for(700ms);
        const std::string second = "-rw-r--r-- 1 u u 10 Dec 21 16:50 notes.txt\r\n";
        static_cast<void>(::send(fd, second.data(), second.size(), MSG_NOSIGNAL));
        ::close(fd);
        std::this_thread::sleep_for(600ms);  // 1.3 s after LIST, 0.6 s after the data
        s.send("226 done\r\n");
        // After the listing the client goes back to binary, so the server has to answer once more
        // before list() can return.
        if (s.expect("TYPE I")) {
            s.send("200 binary\r\n");
        }
        StayQuiet(s);
    });
    FtpClient client(FtpOptions{.replyTimeout = 1s, .abortWait = 300ms, .commandTrace = {}});
    client.setAccount(server.address(), "u", "p");
    client.connect();
    client.login();
    // The folder and the plain file both count, so the part sent after the pause has arrived too.
    EXPECT_EQ(2u, client.list().size());
}

// An abort waits for the server's answer to ABOR and QUIT, but only as long as its own
// wait, however long the reply deadline.
TEST_F(FaultTest, AnAbortWaitsForTheAnswerOnlyAsLongAsItsOwnWait) {
    // The answered case has to end after about 400 ms, well before its 5 s are up, and the silent
    // one after its 1 s, well before the 20 s reply timeout. The two bounds tell these apart and
    // leave room for a slow machine.
    struct Case {
        const char* what;
        std::optional<std::chrono::milliseconds> answerAfter;  // none: never answers
        std::chrono::milliseconds abortWait;
        std::chrono::milliseconds atLeast, below;
    };
    const Case cases[] = {
        {"answered", 400ms, 5s, 400ms, 4s},
        {"silent", std::nullopt, 1s, 1s, 8s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TextLog seen;
        ScriptedServer server([&](ScriptSession& s, Listener&, int) {
            if (!ScriptLogin(s) || !s.expect("PWD")) {
                return;
            }
            // No answer to PWD: the client waits until it is aborted.
            while (auto line = s.readLine(10s)) {
                seen.add(*line);
                // Two replies at once, the 226 for ABOR and the 221 for QUIT, so the client has an
                // answer to each command and need not wait any longer.
                if (*line == "QUIT" && c.answerAfter) {
                    std::this_thread::sleep_for(*c.answerAfter);
                    s.send("226 aborted\r\n221 bye\r\n");
                }
            }
        });
        FtpClient client(
            FtpOptions{.replyTimeout = 20s, .abortWait = c.abortWait, .commandTrace = {}});
        client.setAccount(server.address(), "u", "p");
        client.connect();
        client.login();
        // currentFolder() blocks the test's own thread, so the abort has to come from another one.
        std::thread aborter([&] {
            std::this_thread::sleep_for(200ms);
            client.requestAbort();
        });
        const auto before = std::chrono::steady_clock::now();
        EXPECT_THROW(client.currentFolder(), FtpAborted);
        // Takes off the 200 ms before the abort was asked for, which leaves the time the abort
        // itself took.
        const auto took = std::chrono::steady_clock::now() - before - 200ms;
        // The check above is an EXPECT and does not leave the test when it fails. Leaving before
        // the join would destroy a running thread and end the program.
        aborter.join();
        EXPECT_GE(took, c.atLeast);
        EXPECT_LT(took, c.below);
        EXPECT_FALSE(client.connected());
        EXPECT_TRUE(WaitUntil([&] { return seen.contains("QUIT"); }, 5s));
        EXPECT_TRUE(seen.contains("ABOR"));
    }
}

// An abort asked for while no operation runs ends the next one before it sends anything.
TEST_F(FaultTest, AnAbortPostedBeforeAnOperationEndsItBeforeItsCommand) {
    TextLog seen;
    ScriptedServer server([&](ScriptSession& s, Listener&, int) {
        if (!ScriptLogin(s)) {
            return;
        }
        while (auto line = s.readLine(5s)) {
            seen.add(*line);
            if (*line == "QUIT") {
                s.send("221 bye\r\n");
            } else if (*line == "PWD") {
                // PWD would be answered if it came, so a client that forgot the abort would return
                // normally and fail the EXPECT_THROW.
                s.send("257 \"/\"\r\n");
            }
        }
    });
    FtpClient client(FtpOptions{.replyTimeout = 5s, .abortWait = 1s, .commandTrace = {}});
    client.setAccount(server.address(), "u", "p");
    client.connect();
    client.login();
    // Nothing is running at this point, so the request has to be remembered until the next
    // operation begins.
    client.requestAbort();
    EXPECT_THROW(client.currentFolder(), FtpAborted);
    EXPECT_FALSE(client.connected());
    // The server reads lines in the order they were sent. Once QUIT is there, a PWD sent ahead of
    // it would have been seen as well, which gives the last check its meaning.
    EXPECT_TRUE(WaitUntil([&] { return seen.contains("QUIT"); }, 5s));
    EXPECT_TRUE(seen.contains("ABOR"));
    EXPECT_FALSE(seen.contains("PWD"));
}

}  // namespace
}  // namespace vardeno::upload
