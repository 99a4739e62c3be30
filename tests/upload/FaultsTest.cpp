// Faults a real server will not make on demand, from a small scripted server.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "FtpTestSupport.h"
#include "upload/FtpClient.h"
#include "upload/FtpErrors.h"
#include "upload/UploadWorker.h"

namespace vardeno::upload {
namespace {

using namespace ftptest;
using namespace std::chrono_literals;

std::string readAllFrom(int fd) {
    std::string bytes;
    char chunk[65536];
    while (true) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return bytes;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
}

// Waits for the client to go away without answering anything.
void stayQuiet(ScriptSession& s) {
    while (s.readLine(5s)) {
    }
}

class FaultTest : public ::testing::Test {
  protected:
    void startWorker(const std::string& address, std::chrono::milliseconds replyTimeout,
                     bool sameName = true) {
        {
            std::lock_guard lock(shared_.Upload_Lock);
            shared_.Use_FTP = true;
            shared_.Use_Same_File_Name = sameName;
            shared_.FTP_Host = address;
            shared_.FTP_User = "u";
            shared_.FTP_Password = "p";
        }
        FtpOptions options;
        options.replyTimeout = replyTimeout;
        options.commandTrace = commands_.sink();
        worker_ =
            std::make_unique<UploadWorker>(shared_, UploadCallbacks{statuses_.sink(), {}}, options);
        // The worker's first run finds nothing to do; a start while it is still
        // under way would be ignored.
        ASSERT_TRUE(waitUntil([&] { return worker_->Idle(); }));
    }
    void record(const std::string& name, std::size_t size = 40'000) {
        const fs::path path = tmp_.path() / name;
        writeFile(path, patternBytes(size, 7));
        std::lock_guard lock(shared_.Upload_Lock);
        shared_.Upload_Queue.push_back(TFichier{path.string(), name, "ZIVUD_2010_12_21/"});
    }
    std::size_t queued() {
        std::lock_guard lock(shared_.Upload_Lock);
        return shared_.Upload_Queue.size();
    }
    void expectRunFailsKeepingTheEntry(const std::string& statusPrefix) {
        record("a.jpg");
        worker_->Start();
        EXPECT_TRUE(waitUntil([&] { return statuses_.containsPrefix(statusPrefix); }))
            << "no status starting with '" << statusPrefix << "'";
        EXPECT_TRUE(waitUntil([&] { return worker_->Idle(); }));
        EXPECT_EQ(1u, queued());
        std::lock_guard lock(shared_.Upload_Lock);
        EXPECT_FALSE(shared_.Upload_Queue.front().Sent);
    }

    TempDir tmp_;
    UploadShared shared_;
    TextLog statuses_, commands_;
    std::unique_ptr<UploadWorker> worker_;
};

TEST_F(FaultTest, SilentServerFailsWithinTheDeadline) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) { stayQuiet(s); });
    startWorker(server.address(), 300ms);
    expectRunFailsKeepingTheEntry("Upload failed: no reply from the server within 300 ms");
    worker_.reset();
}

TEST_F(FaultTest, ReplyCutInHalf) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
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
    const Case cases[] = {
        {std::string(10 * 1024 * 1024, 'x'), "Upload failed: reply from the server is longer"},
        {"HTTP/1.1 400 Bad Request\r\n\r\n", "Upload failed: server sent something that is not"},
    };
    for (const Case& c : cases) {
        ScriptedServer server([&](ScriptSession& s, Listener&, int) {
            s.send(c.bytes);
            stayQuiet(s);
        });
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
        if (!scriptLogin(s) || !s.expect("PASV")) {
            return;
        }
        s.send(pasvReply("10.1.2.3", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);  // only reached through the control peer's address
        if (fd < 0) {
            return;
        }
        s.send("150 go ahead\r\n");
        received = readAllFrom(fd);
        ::close(fd);
        s.send("226 done\r\n");
        stayQuiet(s);
    });
    const std::string bytes = patternBytes(100'000, 3);
    writeFile(tmp_.path() / "f.jpg", bytes);
    FtpClient client(FtpOptions{5s, 2s, {}});
    client.setAccount(server.address(), "u", "p");
    client.connect();
    client.login();
    client.store((tmp_.path() / "f.jpg").string(), "f.jpg");
    EXPECT_EQ(bytes, received);
}

TEST_F(FaultTest, StaleConnectionWith421IsReopenedOnce) {
    ScriptedServer server([](ScriptSession& s, Listener& data, int connection) {
        if (!scriptLogin(s) || !s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\" is current\r\n");
        if (connection == 0) {
            // The server's idle timeout: a 421 left in the buffer, then the close.
            s.send("421 Timeout.\r\n");
            return;
        }
        if (!s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\" is current\r\n");
        if (!s.expect("PASV")) {
            return;
        }
        s.send(pasvReply("127.0.0.1", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);
        s.send("150 go ahead\r\n");
        readAllFrom(fd);
        ::close(fd);
        s.send("226 done\r\n");
        stayQuiet(s);
    });
    startWorker(server.address(), 5s);
    record("a.jpg");
    worker_->Start();
    ASSERT_TRUE(waitUntil([&] { return queued() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return worker_->Idle(); }));
    EXPECT_FALSE(statuses_.containsPrefix("Upload failed"));
    worker_.reset();
    EXPECT_TRUE(waitUntil([&] { return server.sessions() == 2; }));
}

// A server whose listing is not in the Unix long format, and that refuses MKD
// of a folder it already has.
TEST_F(FaultTest, RefusedMkdStillTriesCwd) {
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
                s.send(pasvReply("127.0.0.1", data.port()));
            } else if (verb == "LIST") {
                const int fd = data.accept();
                s.send("150 here\r\n");
                const std::string dos =
                    "12-21-10  04:50PM       <DIR>          ZIVUD_2010_12_21\r\n";
                ::send(fd, dos.data(), dos.size(), MSG_NOSIGNAL);
                ::close(fd);
                s.send("226 done\r\n");
            } else if (verb == "MKD") {
                s.send("550 already exists\r\n");
            } else if (verb == "STOR") {
                const int fd = data.accept();
                s.send("150 go\r\n");
                stored = cwd + "/" + arg;
                readAllFrom(fd);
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
    ASSERT_TRUE(waitUntil([&] { return queued() == 0; }));
    EXPECT_TRUE(waitUntil([&] { return worker_->Idle(); }));
    worker_.reset();
    EXPECT_EQ("/ZIVUD_2010_12_21/a.jpg", stored);
    const auto sent = commands_.all();
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "MKD ZIVUD_2010_12_21") != sent.end());
    EXPECT_TRUE(std::find(sent.begin(), sent.end(), "CWD ZIVUD_2010_12_21") != sent.end());
}

TEST_F(FaultTest, CommandInjectionIsRefused) {
    ScriptedServer server([](ScriptSession& s, Listener&, int) {
        s.send("220 scripted\r\n");
        stayQuiet(s);
    });
    FtpClient client(FtpOptions{5s, 500ms, {}});
    client.setAccount(server.address(), "u\r\nDELE x", "p");
    client.connect();
    EXPECT_THROW(client.login(), FtpBadArgument);
    EXPECT_FALSE(client.connected());
    client.setAccount("bad\nhost", "u", "p");
    EXPECT_THROW(client.connect(), FtpBadArgument);
}

TEST_F(FaultTest, DestructorReturnsSoonWhenTheServerFallsSilentDuringATransfer) {
    TextLog afterStor;
    ScriptedServer server([&](ScriptSession& s, Listener& data, int) {
        if (!scriptLogin(s) || !s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\"\r\n");
        if (!s.expect("PWD")) {
            return;
        }
        s.send("257 \"/\"\r\n");
        if (!s.expect("PASV")) {
            return;
        }
        s.send(pasvReply("127.0.0.1", data.port()));
        if (!s.expect("STOR")) {
            return;
        }
        const int fd = data.accept(5s);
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
    record("big.jpg", 64u * 1024 * 1024);
    worker_->Start();
    ASSERT_TRUE(waitUntil([&] { return statuses_.contains("Starting FTP transfer"); }));
    const auto before = std::chrono::steady_clock::now();
    worker_.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // Bounded by the 2 s abort wait, far below the 60 s reply deadline.
    EXPECT_LT(took, 20s);
    EXPECT_TRUE(waitUntil([&] { return afterStor.contains("QUIT"); }, 10s));
    EXPECT_TRUE(afterStor.contains("ABOR"));
    EXPECT_EQ(1u, queued());
}

}  // namespace
}  // namespace vardeno::upload
