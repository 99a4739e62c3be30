/*
 * Runs the external MQTT programs as child processes and reads back what they write to files. The
 * broker writes its config, starts the server and returns once the port accepts connections, so
 * clients can be started right after it. Subscribers write into a file that is read anew on each
 * question, which is why tests ask repeatedly until a line appears. Each process is stopped and
 * reaped by the object that owns it, and those objects cannot be copied, so no process is
 * signalled by two owners.
 */
#pragma once
// What the MQTT tests share: a real mosquitto broker on a free loopback port with a
// config of its own (plain or TLS with certificates made by openssl, anonymous or
// with a password file), and mosquitto_sub as the client, its lines in a file.

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "upload/FtpTestSupport.h"
#include "upload/FtpTlsSupport.h"

namespace vardeno::events::mqtttest {

namespace fs = std::filesystem;
using upload::ftptest::FreePort;
using upload::ftptest::PortAccepts;
using upload::ftptest::ReadFile;
using upload::ftptest::RunLogged;
using upload::ftptest::SpawnLogged;
using upload::ftptest::TestCertificates;
using upload::ftptest::WaitUntil;
using upload::ftptest::WriteFile;

struct BrokerOptions {
    bool tls = false;
    std::string user;  // with a password file holding this user only
    std::string password;
};

// The pid is taken by reference and set to -1, so a second call does nothing. The check matters
// because kill takes zero or a negative pid as a whole group of processes. waitpid blocks until
// the child has really ended.
inline void StopProcess(pid_t& pid, int signal = SIGTERM) {
    if (pid > 0) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
}

// A process the test started, killed when the test ends however it ends.
class ProcessGuard {
  public:
    explicit ProcessGuard(pid_t pid) : pid_(pid) {}
    ~ProcessGuard() { StopProcess(pid_, SIGKILL); }
    ProcessGuard(const ProcessGuard&) = delete;
    ProcessGuard& operator=(const ProcessGuard&) = delete;
    // A reference, so that a test can end the process early with StopProcess; the pid is then -1
    // and the destructor has nothing left to do.
    pid_t& pid() { return pid_; }

  private:
    pid_t pid_;
};

class Broker {
  public:
    Broker(fs::path dir, BrokerOptions options = {}) : dir_(std::move(dir)), port_(FreePort()) {
        fs::create_directories(dir_);
        // Without persistence a restart forgets the retained messages. `user root` keeps a broker
        // started as root from changing to another user, who might not be able to read the files
        // here. Logging all types writes the lines that subscribed() counts.
        std::string conf = "listener " + std::to_string(port_) + " 127.0.0.1\n" +
                           "persistence false\nuser root\n" + "log_type all\n";
        if (options.user.empty()) {
            conf += "allow_anonymous true\n";
        } else {
            const std::string file = (dir_ / "passwords").string();
            if (!RunLogged(
                    {"/usr/bin/mosquitto_passwd", "-c", "-b", file, options.user, options.password},
                    dir_ / "mosquitto_passwd.log")) {
                throw std::runtime_error("mosquitto_passwd failed: " +
                                         ReadFile(dir_ / "mosquitto_passwd.log"));
            }
            conf += "allow_anonymous false\npassword_file " + file + "\n";
        }
        if (options.tls) {
            certificates_.emplace(dir_ / "certs");
            const auto server = certificates_->localhost();
            conf += "cafile " + certificates_->ca().string() + "\ncertfile " +
                    server.cert.string() + "\nkeyfile " + server.key.string() + "\n";
        }
        WriteFile(dir_ / "mosquitto.conf", conf);
        start();
    }
    ~Broker() { stop(); }
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    void start() {
        pid_ = SpawnLogged({"/usr/sbin/mosquitto", "-c", (dir_ / "mosquitto.conf").string()},
                           dir_ / "mosquitto.log");
        // The process exists before it listens, so clients started without this wait could be
        // refused.
        if (!WaitUntil([this] { return PortAccepts(port_); })) {
            throw std::runtime_error("mosquitto did not open port " + std::to_string(port_) + ": " +
                                     ReadFile(dir_ / "mosquitto.log"));
        }
    }
    void stop() { StopProcess(pid_); }

    std::uint16_t port() const { return port_; }
    // Only for a broker made with `tls`: without it there are no certificates to point to.
    fs::path ca() const { return certificates_->ca(); }
    std::string log() const { return ReadFile(dir_ / "mosquitto.log"); }
    // Waits until the broker has taken `count` subscriptions in all.
    bool subscribed(std::size_t count) const {
        // Counts lines in the broker's log, not topics, and goes on from the start of the log each
        // time, so `count` is a total and not the number since the last call.
        return WaitUntil([&] {
            const std::string text = log();
            std::size_t seen = 0;
            for (auto at = text.find("Received SUBSCRIBE"); at != std::string::npos;
                 at = text.find("Received SUBSCRIBE", at + 1)) {
                ++seen;
            }
            return seen >= count;
        });
    }

  private:
    fs::path dir_;
    std::uint16_t port_;
    std::optional<TestCertificates> certificates_;
    pid_t pid_ = -1;
};

// mosquitto_sub printing "topic payload" lines (or, with `raw`, the payloads alone,
// no line ends) into `out`.
class Subscriber {
  public:
    Subscriber(const Broker& broker, fs::path out, std::vector<std::string> args)
        : out_(std::move(out)) {
        std::vector<std::string> argv = {"/usr/bin/mosquitto_sub", "-h", "127.0.0.1", "-p",
                                         std::to_string(broker.port())};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_ = SpawnLogged(argv, out_);
    }
    ~Subscriber() { StopProcess(pid_); }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(out_));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    bool has(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }
    // The payload of the last line for `topic`; empty when none came.
    std::string last(const std::string& topic) const {
        std::string payload;
        for (const std::string& line : lines()) {
            // The blank after the topic keeps cam/one/state from matching a longer topic that
            // begins the same way. Each match replaces the one before, so the newest payload
            // stays. This needs a subscriber started with -v, which prints the topic.
            if (line.starts_with(topic + " ")) {
                payload = line.substr(topic.size() + 1);
            }
        }
        return payload;
    }
    std::string bytes() const { return ReadFile(out_); }

  private:
    fs::path out_;
    pid_t pid_ = -1;
};

inline bool Publish(const Broker& broker, const std::string& topic,
                    std::vector<std::string> payloadArgs, const fs::path& log) {
    // With quality of service 1 the program waits for the broker's acknowledgement, so success
    // means that the broker has the message.
    std::vector<std::string> argv = {"/usr/bin/mosquitto_pub",
                                     "-h",
                                     "127.0.0.1",
                                     "-p",
                                     std::to_string(broker.port()),
                                     "-q",
                                     "1",
                                     "-t",
                                     topic};
    argv.insert(argv.end(), payloadArgs.begin(), payloadArgs.end());
    return RunLogged(argv, log);
}

}  // namespace vardeno::events::mqtttest
