/*
 * Picks a port, spawns the script on it and polls by connecting until something answers, so a
 * constructed CameraServer already accepts connections or the constructor has thrown. stop() kills
 * and reaps the child but leaves the port and arguments, which is what lets start() bring it back
 * at the same address. Call start() again only after stop(), because it overwrites the one pid
 * kept.
 */
#pragma once
// A network camera of our own on loopback: one of the Python servers next to
// this file, run by /usr/bin/python3 on a free port. Stopping it and starting
// it again on the same port is a camera that goes away and comes back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vardeno::capture::testing {

inline std::uint16_t FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The port in addr is still 0, so bind lets the kernel choose one and getsockname reads it
    // back into addr.
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        throw std::runtime_error("no free loopback port");
    }
    ::close(s);
    return ntohs(addr.sin_port);
}

inline bool LoopbackPortAccepts(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

class CameraServer {
  public:
    // Runs `script` (a path) with the port first, then `args`.
    CameraServer(std::string script, std::vector<std::string> args)
        : script_(std::move(script)), args_(std::move(args)), port_(FreeLoopbackPort()) {
        start();
    }
    ~CameraServer() { stop(); }
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    std::uint16_t port() const { return port_; }

    void start() {
        std::vector<std::string> args = {"/usr/bin/python3", script_, std::to_string(port_)};
        args.insert(args.end(), args_.begin(), args_.end());
        // These pointers reach into the strings of args, so args must stay unchanged until
        // posix_spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            throw std::runtime_error("cannot start /usr/bin/python3 " + script_);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!LoopbackPortAccepts(port_)) {
            int status = 0;
            // WNOHANG makes this return 0 while the child runs. Once it returns the pid the child
            // is reaped, so pid_ is cleared to keep stop() from signalling a pid that may be
            // reused.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("/usr/bin/python3 " + script_ +
                                         " ended at once (run scripts/bootstrap)");
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // A constructor that throws gets no destructor call, so the child has to be ended
                // here.
                stop();
                throw std::runtime_error(script_ + " did not open port " + std::to_string(port_));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    void stop() {
        // Lets stop() be called twice, such as by the destructor after a test has stopped the
        // camera itself.
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

  private:
    std::string script_;
    std::vector<std::string> args_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace vardeno::capture::testing
