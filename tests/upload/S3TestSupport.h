#pragma once
// What the object-storage tests and benchmarks share: a private Ceph cluster with its S3
// gateway on loopback (ceph_store.py, driven over a pipe, with boto3 as the reader of
// what was written), and a small scripted HTTP server for answers a real store will not
// give on demand.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FtpTestSupport.h"

#ifndef VARDENO_CEPH_STORE_SCRIPT
#error "VARDENO_CEPH_STORE_SCRIPT must name tests/upload/ceph_store.py"
#endif

namespace vardeno::upload::s3test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// libcurl and boto3 both honour the proxy variables: a test environment's proxy must not
// stand between them and loopback.
inline void NoProxies() {
    // This changes the whole process's environment. Both constructors call it first, and the child
    // spawned with `environ` inherits the result.
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

// One private Ceph cluster for as long as the object lives. Every wait has a deadline:
// a daemon that does not come up fails the start with its log's tail (on standard error).
class CephStore {
  public:
    CephStore() {
        NoProxies();
        // The PID separates test processes and the counter separates stores within one: the second
        // store of process 4711 gets vardeno-ceph-4711-1.
        folder_ = fs::temp_directory_path() /
                  ("vardeno-ceph-" + std::to_string(::getpid()) + "-" + std::to_string(next()));
        int toChild[2];
        int fromChild[2];
        // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write
        // end of its own input, closing toChild_ would never reach it as end of file.
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
            throw std::runtime_error("cannot make the pipes to the Ceph fixture");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicates on 0 and 1 do not carry the close-on-exec flag, so they survive the exec.
        // Standard error is left alone and stays the test's own.
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::vector<std::string> args = {"/usr/bin/python3", VARDENO_CEPH_STORE_SCRIPT,
                                         folder_.string()};
        // These pointers lead into the strings of `args`, which must stay unchanged until the
        // spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        // With the parent's copy of the child's write end closed, the child's exit shows up in
        // readLine() as end of input.
        toChild_ = toChild[1];
        fromChild_ = fromChild[0];
        if (rc != 0) {
            pid_ = -1;
            throw std::runtime_error("cannot start " + args[0] + " " + args[1]);
        }
        // radosgw's first start makes its pools: seconds, not minutes.
        const std::string ready = readLine(120s);
        std::istringstream words(ready);
        std::string word;
        words >> word >> endpoint_ >> accessKey_ >> secretKey_;
        if (word != "ready") {
            // The destructor does not run for a constructor that throws, so the child, the pipes
            // and the folder have to be cleared here.
            stop();
            throw std::runtime_error("the Ceph cluster did not start: " + ready);
        }
    }
    ~CephStore() { stop(); }
    CephStore(const CephStore&) = delete;
    CephStore& operator=(const CephStore&) = delete;

    const std::string& endpoint() const { return endpoint_; }
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secretKey() const { return secretKey_; }
    std::string port() const { return endpoint_.substr(endpoint_.rfind(':') + 1); }

    // One command of ceph_store.py; its answer after "ok", or throws with its reason.
    std::string command(const std::string& line, std::chrono::seconds timeout = 60s) {
        // Held from the write to the answer, so that two threads cannot receive each other's
        // answers.
        std::lock_guard lock(mutex_);
        const std::string text = line + "\n";
        if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("the Ceph fixture is gone");
        }
        std::string answer = readLine(timeout);
        if (answer.rfind("ok", 0) != 0) {
            throw std::runtime_error(line + ": " + answer);
        }
        // Skips "ok" and the blank after it: "ok 12" gives "12", and a bare "ok" gives an empty
        // string.
        return answer.size() > 3 ? answer.substr(3) : std::string();
    }

    void makeBucket(const std::string& name) { command("bucket " + name); }

    // Every key under `prefix` with its size, as boto3 lists them.
    std::map<std::string, std::uint64_t> list(const std::string& bucket,
                                              const std::string& prefix = "") {
        const std::string count = command("list " + bucket + (prefix.empty() ? "" : " " + prefix));
        std::map<std::string, std::uint64_t> keys;
        std::lock_guard lock(mutex_);
        for (long n = std::stol(count); n > 0; --n) {
            const std::string line = readLine(30s);
            // The last tab is the separator, so a key may itself contain tabs. A "failed:" line
            // without a number after it makes stoull throw instead of adding a key.
            const auto tab = line.rfind('\t');
            keys[line.substr(0, tab)] = std::stoull(line.substr(tab + 1));
        }
        return keys;
    }

    struct Object {
        std::string bytes;
        std::string contentType;
        std::string recordedAt;
    };
    // An object as boto3 reads it.
    Object get(const std::string& bucket, const std::string& key, const fs::path& scratch) {
        // The pipe carries only lines, so the script writes the object's bytes to this file and
        // answers with two words about it.
        const fs::path file = scratch / "got";
        std::istringstream answer(command("get " + bucket + " " + key + " " + file.string()));
        Object o;
        answer >> o.contentType >> o.recordedAt;
        o.bytes = ftptest::ReadFile(file);
        fs::remove(file);
        return o;
    }

    // Removes every object under `prefix`, so that a long benchmark stays within the
    // OSD's memory.
    void removeAll(const std::string& bucket, const std::string& prefix) {
        command("delete " + bucket + " " + prefix);
    }

    void stopGateway() { command("stop-gateway"); }
    // endpoint_ is not read again after a restart; clients go on with the address from the ready
    // line.
    void startGateway() { command("start-gateway"); }

  private:
    static int next() {
        static std::atomic<int> count{0};
        return count++;
    }

    // Never reports failure by throwing: it returns a "failed:" line, which callers tell apart by
    // its first word. The timeout covers the whole line, not each read.
    std::string readLine(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // Looked at before the clock, since one read may bring several lines, as for a
            // listing; the rest wait here for later calls.
            const auto eol = buffer_.find('\n');
            if (eol != std::string::npos) {
                std::string line = buffer_.substr(0, eol);
                buffer_.erase(0, eol + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fromChild_, POLLIN, 0};
            // The time left shrinks with each chunk: 50 s into a 120 s wait, poll gets 70000 ms.
            // The check for zero or less must come first, because poll takes a negative timeout as
            // no limit.
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return "failed: no answer from the Ceph fixture within " +
                       std::to_string(timeout.count()) + " ms";
            }
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) {
                return "failed: the Ceph fixture ended";
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The end of its input stops the daemons by PID and removes the folder; a fixture
    // that does not end within the deadline is killed, and its daemons die with it.
    void stop() {
        // Must come before the wait, since end of input is what tells the child to finish.
        // Resetting each member to -1 lets stop() run again without harm.
        if (toChild_ >= 0) {
            ::close(toChild_);
            toChild_ = -1;
        }
        if (pid_ > 0) {
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + 30s;
            while (::waitpid(pid_, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > end) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(20ms);
            }
            pid_ = -1;
        }
        // Closed only after the child has ended, so its last output still has a reader.
        if (fromChild_ >= 0) {
            ::close(fromChild_);
            fromChild_ = -1;
        }
        // The non-throwing overload is needed because the destructor calls this, and an exception
        // leaving it would end the test program.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    std::mutex mutex_;
    std::string endpoint_, accessKey_, secretKey_;
};

// One HTTP request as the scripted server read it.
struct HttpRequest {
    std::string method;
    std::string target;
    // A header sent twice keeps only its last value.
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A loopback HTTP server that answers each request with what `answer` writes to the
// connection; the connection is kept while `answer` returns true.
class FakeHttpStore {
  public:
    class Connection {
      public:
        // Does not take ownership of the descriptor; serve() closes it.
        explicit Connection(int fd) : fd_(fd) {}
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client
        // that has gone into a false result instead of a SIGPIPE.
        bool send(const std::string& bytes) {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n =
                    ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    return false;
                }
                sent += static_cast<std::size_t>(n);
            }
            return true;
        }
        // Returns nothing when the client closes, fails or stays silent too long. Bytes beyond
        // this request stay in buffer_ for the next call on the same connection.
        std::optional<HttpRequest> read() {
            HttpRequest r;
            std::size_t end;
            while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
                if (!fill()) {
                    return std::nullopt;
                }
            }
            std::istringstream head(buffer_.substr(0, end));
            buffer_.erase(0, end + 4);
            std::string line;
            std::getline(head, line);
            std::istringstream first(line);
            first >> r.method >> r.target;
            while (std::getline(head, line)) {
                const auto colon = line.find(':');
                if (colon == std::string::npos) {
                    continue;
                }
                std::string name = line.substr(0, colon);
                for (auto& c : name) {
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                }
                std::string value = line.substr(colon + 1);
                // " text/xml\r" becomes "text/xml". The last header has no '\r', because the head
                // was cut before the blank line's "\r\n\r\n".
                value.erase(0, value.find_first_not_of(' '));
                if (!value.empty() && value.back() == '\r') {
                    value.pop_back();
                }
                r.headers[name] = value;
            }
            const auto length = r.headers.find("content-length");
            // Only Content-Length gives the body's size; without it the body is left empty.
            const std::size_t size = length == r.headers.end() ? 0 : std::stoul(length->second);
            while (buffer_.size() < size) {
                if (!fill()) {
                    return std::nullopt;
                }
            }
            r.body = buffer_.substr(0, size);
            buffer_.erase(0, size);
            return r;
        }

      private:
        bool fill() {
            pollfd p{fd_, POLLIN, 0};
            // Ten seconds for each wait, not for the whole request.
            if (::poll(&p, 1, 10'000) <= 0) {
                return false;
            }
            char chunk[65536];
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) {
                return false;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
            return true;
        }
        int fd_;
        std::string buffer_;
    };

    using Answer = std::function<bool(const HttpRequest&, Connection&)>;

    // The callback runs on the server thread, so whatever it shares with the test needs its own
    // synchronisation.
    explicit FakeHttpStore(Answer answer) : answer_(std::move(answer)) {
        NoProxies();
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHttpStore() {
        // An idle server notices this within about 50 ms; one waiting on a quiet open connection
        // may need the full ten seconds of fill().
        stop_ = true;
        thread_.join();
    }
    FakeHttpStore(const FakeHttpStore&) = delete;
    FakeHttpStore& operator=(const FakeHttpStore&) = delete;

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
    std::uint16_t port() const { return listener_.port(); }
    std::vector<HttpRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Fewer connections than requests means the client reused one.
    int connections() const { return connections_.load(); }

    // "HTTP/1.1 <status>" with the headers and body given and a Content-Length.
    static std::string Reply(const std::string& status, const std::string& headers = "",
                             const std::string& body = "") {
        // Each line in `headers` must end in "\r\n" and none may be a Content-Length, which is
        // added here even for an empty body.
        return "HTTP/1.1 " + status + "\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string ErrorBody(const std::string& code, const std::string& message = "") {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code +
               "</Code><Message>" + message + "</Message></Error>";
    }

  private:
    // Serves one connection at a time: a second client waits until the first connection is
    // finished.
    void serve() {
        while (!stop_.load()) {
            const int fd = listener_.accept(std::chrono::milliseconds(50));
            if (fd < 0) {
                continue;
            }
            ++connections_;
            Connection c(fd);
            while (!stop_.load()) {
                auto request = c.read();
                if (!request) {
                    break;
                }
                {
                    // Recorded before the answer, so a client that has its reply finds the request
                    // in requests(). The lock ends before answer_ runs, so the callback may call
                    // requests() itself.
                    std::lock_guard lock(mutex_);
                    requests_.push_back(*request);
                }
                // Returning false without sending anything lets a test play a server that drops
                // the connection.
                if (!answer_(*request, c)) {
                    break;
                }
            }
            ::close(fd);
        }
    }

    Answer answer_;
    ftptest::Listener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<HttpRequest> requests_;
    std::thread thread_;
};

}  // namespace vardeno::upload::s3test
