#pragma once
// What the upload tests share: a temporary folder, a real FTP server
// (pyftpdlib) on a free loopback port, a small scripted server for faults a
// real one will not make on demand, and a log of what the client said.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/TempFolder.h"

extern char** environ;

namespace vardeno::upload::ftptest {

namespace fs = std::filesystem;
using TempDir = fakes::TempFolder;

// Waits for a condition with a generous deadline instead of a fixed sleep.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      const std::function<void()>& each = {}) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (each) {
            each();
        }
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Bytes that differ from file to file, so a mixed-up upload shows.
inline std::string PatternBytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

// Whether a socket of its own can bind `port` on 127.0.0.1, or connect to it.
enum class PortUse { Bind, Connect };
inline bool TryLoopbackPort(std::uint16_t port, PortUse use) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const auto* address = reinterpret_cast<sockaddr*>(&addr);
    const bool ok = (use == PortUse::Bind ? ::bind(s, address, sizeof addr)
                                          : ::connect(s, address, sizeof addr)) == 0;
    ::close(s);
    return ok;
}

// A loopback port nothing listens on, for a server the test starts (and may start
// again) on it. Taken below the ephemeral range, where no outgoing connection of a
// test running beside this one can be given it meanwhile; each test process starts
// at its own place in that range.
inline std::uint16_t FreePort() {
    constexpr int kFirst = 20000;
    constexpr int kCount = 12000;  // up to 31999, below Linux's ephemeral 32768
    static int next = static_cast<int>(::getpid() * 211 % kCount);
    for (int tries = 0; tries < kCount; ++tries) {
        const auto port = static_cast<std::uint16_t>(kFirst + next);
        next = (next + 1) % kCount;
        if (TryLoopbackPort(port, PortUse::Bind)) {
            return port;
        }
    }
    throw std::runtime_error("no free loopback port");
}

inline bool PortAccepts(std::uint16_t port) {
    return TryLoopbackPort(port, PortUse::Connect);
}

// Starts `args` with stdout and stderr appended to `log`.
inline pid_t SpawnLogged(std::vector<std::string> args, const fs::path& log) {
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string logPath = log.string();
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

// Runs `args` (the first a full path) to its end, its output appended to `log`; true
// when it exited with 0. Throws when it cannot be started.
inline bool RunLogged(std::vector<std::string> args, const fs::path& log) {
    const pid_t pid = SpawnLogged(std::move(args), log);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// pyftpdlib from Debian, importable only by /usr/bin/python3.

class PyFtpServer {
  public:
    // `loginFolder` other than "/": the session starts in that folder below
    // the root, like servers that do not lock users into their home folder.
    PyFtpServer(fs::path root, std::string user, std::string password,
                std::string loginFolder = "/")
        : root_(std::move(root)),
          user_(std::move(user)),
          password_(std::move(password)),
          loginFolder_(std::move(loginFolder)),
          port_(FreePort()) {
        fs::create_directories(root_);
        start();
    }
    ~PyFtpServer() { stop(); }
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    void start() {
        const std::string port = std::to_string(port_);
        const std::string root = root_.string();
        std::vector<std::string> args = {"/usr/bin/python3", "-m",     "pyftpdlib",  "--interface",
                                         "127.0.0.1",        "--port", port,         "--write",
                                         "--directory",      root,     "--username", user_,
                                         "--password",       password_};
        if (loginFolder_ != "/") {
            // The same server, with sessions that start below the root.
            static const char* script = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, port, user, password, folder = sys.argv[1:6]
class Handler(FTPHandler):
    def on_login(self, username):
        self.fs.chdir(self.fs.ftp2fs(folder))
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm='elradfmwMT')
Handler.authorizer = authorizer
FTPServer(('127.0.0.1', int(port)), Handler).serve_forever()
)";
            fs::create_directories(root_ / loginFolder_.substr(1));
            args = {"/usr/bin/python3", "-c", script, root, port, user_, password_, loginFolder_};
        }
        pid_ = SpawnLogged(args, root_.parent_path() / "pyftpdlib.log");
        if (!WaitUntil([this] { return PortAccepts(port_); }, std::chrono::seconds(30))) {
            throw std::runtime_error("pyftpdlib did not open port " + port);
        }
    }

    void stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    void kill() { stop(SIGKILL); }

    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::uint16_t port() const { return port_; }
    const fs::path& root() const { return root_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }

  private:
    fs::path root_;
    std::string user_, password_, loginFolder_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// Collects texts from any thread.
class TextLog {
  public:
    void add(const std::string& text) {
        std::lock_guard lock(mutex_);
        texts_.push_back(text);
    }
    std::vector<std::string> all() const {
        std::lock_guard lock(mutex_);
        return texts_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        texts_.clear();
    }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const auto& t : texts_) {
            if (t == text) {
                return true;
            }
        }
        return false;
    }
    bool containsPrefix(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        for (const auto& t : texts_) {
            if (t.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& t) { add(t); };
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

// The commands from `from` on, without the ones that only set up data
// connections, so a dialogue reads like the upload run.
inline std::vector<std::string> WithoutPassive(const std::vector<std::string>& commands,
                                               std::size_t from = 0) {
    std::vector<std::string> out;
    for (std::size_t i = from; i < commands.size(); ++i) {
        const auto& c = commands[i];
        if (c == "PASV" || c == "EPSV" || c == "TYPE A" || c == "TYPE I") {
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// One connection of the scripted server, as seen from the server.
class ScriptSession {
  public:
    explicit ScriptSession(int fd) : fd_(fd) {}
    // False when the client has gone.
    bool send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // The next command line, or nothing when the client closed or went quiet.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        while (true) {
            const auto eol = buffer_.find("\r\n");
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 2);
                std::lock_guard lock(mutex_);
                commands_.push_back(line);
                return line;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
                return std::nullopt;
            }
            char chunk[4096];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reads commands until one starts with `verb`, answering the others with `otherwise`.
    std::optional<std::string> expect(const std::string& verb) {
        while (auto line = readLine()) {
            if (line->rfind(verb, 0) == 0) {
                return line;
            }
        }
        return std::nullopt;
    }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }
    ~ScriptSession() { close(); }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

  private:
    int fd_;
    std::string buffer_;
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
};

// A listener on 127.0.0.1 that runs one script per accepted connection, in turn.
class Listener {
  public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    // The next connection, or -1 after the timeout.
    int accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
            return -1;
        }
        return ::accept(fd_, nullptr, nullptr);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Runs `script` for each connection in a thread of its own until stopped.
class ScriptedServer {
  public:
    using Script = std::function<void(ScriptSession&, Listener& data, int connection)>;
    explicit ScriptedServer(Script script) : script_(std::move(script)) {
        thread_ = std::thread([this] {
            int n = 0;
            while (!stop_.load()) {
                const int fd = control_.accept(std::chrono::milliseconds(100));
                if (fd < 0) {
                    continue;
                }
                ScriptSession session(fd);
                script_(session, data_, n++);
                std::lock_guard lock(mutex_);
                for (auto& c : session.commands()) {
                    commands_.push_back(c);
                }
                ++sessions_;
            }
        });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(control_.port()); }
    std::uint16_t dataPort() const { return data_.port(); }
    std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    int sessions() const {
        std::lock_guard lock(mutex_);
        return sessions_;
    }

  private:
    Script script_;
    Listener control_, data_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    int sessions_ = 0;
    std::thread thread_;
};

// Greeting and log-in as a real server answers them.
inline bool ScriptLogin(ScriptSession& s) {
    s.send("220 scripted\r\n");
    if (!s.expect("USER")) {
        return false;
    }
    s.send("331 password please\r\n");
    if (!s.expect("PASS")) {
        return false;
    }
    s.send("230 logged in\r\n");
    if (!s.expect("TYPE I")) {
        return false;
    }
    s.send("200 binary\r\n");
    return true;
}

inline std::string PasvReply(const std::string& address, std::uint16_t port) {
    std::string a = address;
    for (auto& c : a) {
        if (c == '.') {
            c = ',';
        }
    }
    return "227 Entering Passive Mode (" + a + "," + std::to_string(port / 256) + "," +
           std::to_string(port % 256) + ")\r\n";
}

}  // namespace vardeno::upload::ftptest
