#pragma once
// The FTP servers users run, from Debian's own packages: vsftpd, ProFTPD with
// mod_tls and Pure-FTPd, unpacked by scripts/fetch-ftp-servers (they conflict as
// installed packages). Each starts on a free loopback port with a config of its
// own in the test's folder, in a process group of its own, and is stopped by its
// PID: the group's signal ends its sessions too, as a restart of the service does.
//
// Each has one user, "vdftp", whose home is the server's folder, under uid 65534
// (nobody), and nothing of the machine changes for it:
// - ProFTPD: a password file of its own (AuthUserFile, mod_auth_file), no PAM.
// - Pure-FTPd: a virtual user in a PureDB file made with pure-pw, no PAM.
// - vsftpd knows no virtual users without a PAM module and a PAM service file
//   (pam_userdb). It runs instead in a mount namespace of its own where
//   /etc/passwd and /etc/shadow are copies with the user added: PAM's default
//   service ("other", pam_unix) checks the password there. So no account is made
//   on the machine, and none is left behind when a test is killed.
//
// All three run as root here and in CI, as their packages run them: they change
// to the user after the log-in (and chroot). Without root, the namespace needs
// `unshare --user --map-root-user --mount`, ProFTPD and vsftpd would have to keep
// the launching user (vsftpd `run_as_launching_user=YES`, ProFTPD without `User`
// and with the password file naming the launching uid) and lose chroot, and
// Pure-FTPd needs `--chrooteveryone` off and the launching uid for its user.

#include <spawn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "upload/FtpTestSupport.h"
#include "upload/FtpTlsSupport.h"

#ifndef VARDENO_FTP_SERVERS_DIR
#define VARDENO_FTP_SERVERS_DIR ""
#endif

namespace vardeno::upload::ftptest {

enum class ServerKind { Vsftpd, Proftpd, PureFtpd };

enum class Family { V4, V6 };  // the server listens on 127.0.0.1, or on ::1

enum class Security {
    Plain,
    Tls,             // explicit TLS required for the log-in and every data connection
    Tls12Only,       // as Tls, at most TLS 1.2 (ProFTPD)
    Tls10And11Only,  // as Tls, TLS 1.0 and 1.1 only (ProFTPD)
    Implicit,        // TLS from the first byte (vsftpd, ProFTPD; Pure-FTPd has none)
};

inline const char* ServerName(ServerKind kind) {
    switch (kind) {
        case ServerKind::Vsftpd:
            return "vsftpd";
        case ServerKind::Proftpd:
            return "proftpd";
        case ServerKind::PureFtpd:
            return "pureftpd";
    }
    return "?";
}

// Where scripts/fetch-ftp-servers unpacked the packages; throws, naming the
// fix, when it has not.
inline fs::path UnpackedServers() {
    const char* fromEnv = std::getenv("VARDENO_FTP_SERVERS");
    const fs::path folder = fromEnv != nullptr && *fromEnv != '\0'
                                ? fs::path(fromEnv)
                                : fs::path(VARDENO_FTP_SERVERS_DIR);
    if (!fs::exists(folder / "unpacked")) {
        throw std::runtime_error("the test FTP servers are not unpacked in '" + folder.string() +
                                 "': run scripts/bootstrap (it calls scripts/fetch-ftp-servers)");
    }
    return folder / "root";
}

// Runs a shell command line and returns what it printed; throws when it fails.
inline std::string Output(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string out;
    char chunk[256];
    while (pipe && std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) {
        out += chunk;
    }
    if (!pipe || ::pclose(pipe.release()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// The parent of process `pid` and its state letter, from /proc; none when it has gone.
inline std::optional<std::pair<pid_t, char>> ProcessStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    // "pid (name) S ppid ...": the name may hold spaces and parentheses.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    char state = '?';
    long parent = 0;
    rest >> state >> parent;
    return std::pair{static_cast<pid_t>(parent), state};
}

inline bool Alive(pid_t pid) {
    const auto stat = ProcessStat(pid);
    return stat && stat->second != 'Z';
}

// Every process below `root`. vsftpd's sessions lead sessions of their own, out of
// reach of a signal to the server's process group.
inline std::vector<pid_t> Descendants(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (const auto stat = ProcessStat(pid)) {
            parents.emplace_back(pid, stat->first);
        }
    }
    std::vector<pid_t> found;
    std::vector<pid_t> queue = {root};
    while (!queue.empty()) {
        const pid_t parent = queue.back();
        queue.pop_back();
        for (const auto& [pid, itsParent] : parents) {
            if (itsParent == parent) {
                found.push_back(pid);
                queue.push_back(pid);
            }
        }
    }
    return found;
}

class RealFtpServer {
  public:
    static constexpr const char* kUser = "vdftp";
    static constexpr const char* kPassword = "Secret-4-test";
    static constexpr int kUid = 65534;

    RealFtpServer(ServerKind kind, Security security, fs::path folder, CertificateFiles cert,
                  Family family = Family::V4, int idleSeconds = 0)
        : kind_(kind),
          security_(security),
          family_(family),
          idleSeconds_(idleSeconds),
          folder_(std::move(folder)),
          cert_(std::move(cert)),
          servers_(UnpackedServers()),
          port_(FreePort()) {
        fs::create_directories(home());
        // The user reaches its home through the test's folders (made for root only).
        for (fs::path p = folder_; p.has_relative_path() && p != p.parent_path();
             p = p.parent_path()) {
            if (p == fs::temp_directory_path()) {
                break;
            }
            fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec,
                            fs::perm_options::add);
        }
        Run("chown " + std::to_string(kUid) + ":" + std::to_string(kUid) + " '" + home().string() +
            "'");
        writeAccounts();
        start();
    }
    ~RealFtpServer() { stop(); }
    RealFtpServer(const RealFtpServer&) = delete;
    RealFtpServer& operator=(const RealFtpServer&) = delete;

    void start() {
        writeConfig();
        pid_ = spawn(commandLine());
        if (!WaitUntil([this] { return accepts() || exited(); }, std::chrono::seconds(20)) ||
            pid_ <= 0) {
            const char* needs = kind_ == ServerKind::Vsftpd
                                    ? " (vsftpd runs in a mount namespace of its own: "
                                      "unshare --mount needs root with CAP_SYS_ADMIN)"
                                    : "";
            throw std::runtime_error(std::string(ServerName(kind_)) + " did not open port " +
                                     std::to_string(port_) + needs + ": " + ReadFile(output()));
        }
    }
    // The server and its sessions, as a restart of the service ends them all.
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        const std::vector<pid_t> sessions = Descendants(pid_);
        ::kill(pid_, SIGTERM);
        for (const pid_t session : sessions) {
            ::kill(session, SIGTERM);
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        WaitUntil(
            [&] {
                return std::none_of(sessions.begin(), sessions.end(),
                                    [](pid_t session) { return Alive(session); });
            },
            std::chrono::seconds(5));
        for (const pid_t session : sessions) {
            ::kill(session, SIGKILL);
        }
    }
    void restart() {
        stop();
        start();
    }
    // Restarts showing `cert` from now on.
    void restartWith(CertificateFiles cert) {
        stop();
        cert_ = std::move(cert);
        start();
    }

    // The processes of the server's sessions that are still running.
    std::size_t sessions() const {
        const std::vector<pid_t> all = pid_ > 0 ? Descendants(pid_) : std::vector<pid_t>{};
        return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), Alive));
    }

    ServerKind kind() const { return kind_; }
    bool tls() const { return security_ != Security::Plain; }
    std::uint16_t port() const { return port_; }
    // As typed into the FTP Server Name field.
    std::string address() const {
        const char* scheme = security_ == Security::Implicit ? "ftps://" : tls() ? "ftpes://" : "";
        return std::string(scheme) + (v6() ? "[::1]:" : "127.0.0.1:") + std::to_string(port_);
    }
    // The user's login folder (chroot) as the server's disk holds it.
    fs::path home() const { return folder_ / "home"; }
    // What the server wrote to its logs: commands, transfers, TLS.
    std::string log() const {
        std::string text;
        for (const char* name : {"server.log", "tls.log", "commands.log", "transfers.log"}) {
            if (fs::exists(folder_ / name)) {
                text += ReadFile(folder_ / name);
            }
        }
        return text;
    }

  private:
    fs::path output() const { return folder_ / "output.log"; }
    std::string at(const char* name) const { return (folder_ / name).string(); }
    std::string program(const char* path) const { return (servers_ / path).string(); }

    bool v6() const { return family_ == Family::V6; }
    const char* loopback() const { return v6() ? "::1" : "127.0.0.1"; }

    bool accepts() const {
        if (!v6()) {
            return PortAccepts(port_);
        }
        const int s = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_addr = in6addr_loopback;
        addr.sin6_port = htons(port_);
        const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(s);
        return ok;
    }

    bool exited() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
        }
        return false;
    }

    void writeAccounts() {
        const std::string hash = Output("openssl passwd -6 '" + std::string(kPassword) + "'");
        const std::string id = std::to_string(kUid);
        const std::string home = this->home().string();
        switch (kind_) {
            case ServerKind::Vsftpd:
                // The machine's own entries stay visible: vsftpd and PAM look up
                // "nobody" and root too.
                WriteFile(folder_ / "passwd", ReadFile("/etc/passwd") + kUser + ":x:" + id + ":" +
                                                  id + "::" + home + ":/bin/sh\n");
                WriteFile(folder_ / "shadow",
                          ReadFile("/etc/shadow") + kUser + ":" + hash + ":19000:0:99999:7:::\n");
                fs::permissions(folder_ / "shadow", fs::perms::owner_read | fs::perms::owner_write);
                fs::create_directories(folder_ / "empty");
                break;
            case ServerKind::Proftpd:
                WriteFile(folder_ / "passwd", std::string(kUser) + ":" + hash + ":" + id + ":" +
                                                  id + "::" + home + ":/bin/sh\n");
                fs::permissions(folder_ / "passwd", fs::perms::owner_read | fs::perms::owner_write);
                WriteFile(folder_ / "group", std::string(kUser) + ":x:" + id + ":\n");
                break;
            case ServerKind::PureFtpd:
                // pure-pw's own hash (argon2id, 1023 passes) costs the server about
                // 5 s per log-in; the same entry with a SHA-512 crypt hash, which
                // Pure-FTPd checks as well, keeps the tests quick.
                WriteFile(folder_ / "pureftpd.passwd", std::string(kUser) + ":" + hash + ":" + id +
                                                           ":" + id + "::" + home +
                                                           "/./::::::::::::\n");
                Run(program("usr/bin/pure-pw") + " mkdb '" + at("pureftpd.pdb") + "' -f '" +
                    at("pureftpd.passwd") + "'");
                break;
        }
    }

    // Passive ports from the kernel's ephemeral range, where FreePort never looks,
    // so a passive listener cannot take the port a server is restarted on.
    void writeConfig() const {
        const std::string port = std::to_string(port_);
        const std::string cert = cert_.cert.string();
        const std::string key = cert_.key.string();
        std::vector<std::string> lines;
        auto add = [&lines](std::initializer_list<std::string> more) {
            lines.insert(lines.end(), more);
        };
        switch (kind_) {
            case ServerKind::Vsftpd:
                add({v6() ? "listen_ipv6=YES" : "listen=YES",
                     std::string(v6() ? "listen_address6=" : "listen_address=") + loopback(),
                     "listen_port=" + port, "anonymous_enable=NO", "local_enable=YES",
                     "write_enable=YES", "local_umask=022", "chroot_local_user=YES",
                     "allow_writeable_chroot=YES", "secure_chroot_dir=" + at("empty"),
                     // No such service file: PAM's "other", pam_unix on the copies.
                     "pam_service_name=vardeno-test-vsftpd", "pasv_min_port=32768",
                     "pasv_max_port=60999", "xferlog_enable=YES", "log_ftp_protocol=YES",
                     "vsftpd_log_file=" + at("server.log")});
                if (idleSeconds_ > 0) {
                    add({"idle_session_timeout=" + std::to_string(idleSeconds_)});
                }
                if (tls()) {
                    add({"ssl_enable=YES", "rsa_cert_file=" + cert, "rsa_private_key_file=" + key,
                         "require_ssl_reuse=YES", "force_local_logins_ssl=YES",
                         "force_local_data_ssl=YES", "ssl_ciphers=HIGH",
                         // An upload must end with TLS's close_notify, not a bare close.
                         "strict_ssl_read_eof=YES", "strict_ssl_write_shutdown=YES"});
                    if (security_ == Security::Implicit) {
                        add({"implicit_ssl=YES"});
                    }
                }
                break;
            case ServerKind::Proftpd:
                add({"ServerType standalone", std::string("DefaultAddress ") + loopback(),
                     "SocketBindTight on", "Port " + port, v6() ? "UseIPv6 on" : "UseIPv6 off",
                     "User nobody", "Group nogroup", "PidFile " + at("proftpd.pid"),
                     "ScoreboardFile " + at("proftpd.scoreboard"), "DelayTable none", "WtmpLog off",
                     "UseReverseDNS off", "PassivePorts 32768 60999", "AuthOrder mod_auth_file.c",
                     "AuthUserFile " + at("passwd"), "AuthGroupFile " + at("group"),
                     "RequireValidShell off", "DefaultRoot ~",
                     // As Debian's proftpd.conf has them; AllowStoreRestart stays off.
                     "AllowOverwrite on", "Umask 022 022", "SystemLog " + at("server.log"),
                     "ExtendedLog " + at("commands.log") + " ALL"});
                if (idleSeconds_ > 0) {
                    add({"TimeoutIdle " + std::to_string(idleSeconds_)});
                }
                if (tls()) {
                    // Data connections must resume the control connection's session:
                    // ProFTPD's default, unless TLSOptions says NoSessionReuseRequired.
                    add({"ModulePath " + program("usr/lib/proftpd"), "LoadModule mod_tls.c",
                         "TLSEngine on", "TLSLog " + at("tls.log"), "TLSRequired on",
                         "TLSVerifyClient off",
                         security_ == Security::Implicit ? "TLSOptions EnableDiags UseImplicitSSL"
                                                         : "TLSOptions EnableDiags",
                         "TLSECCertificateFile " + cert, "TLSECCertificateKeyFile " + key});
                    switch (security_) {
                        case Security::Tls12Only:
                            add({"TLSProtocol TLSv1.2"});
                            break;
                        case Security::Tls10And11Only:
                            // OpenSSL 3 allows TLS below 1.2 only at security level 0.
                            add({"TLSProtocol TLSv1 TLSv1.1",
                                 "TLSCipherSuite DEFAULT:@SECLEVEL=0"});
                            break;
                        default:
                            add({"TLSProtocol TLSv1.2 TLSv1.3"});
                            break;
                    }
                }
                break;
            case ServerKind::PureFtpd:
                return;  // all on its command line
        }
        std::string text;
        for (const auto& line : lines) {
            text += line + "\n";
        }
        WriteFile(folder_ / (kind_ == ServerKind::Vsftpd ? "vsftpd.conf" : "proftpd.conf"), text);
    }

    std::vector<std::string> commandLine() const {
        switch (kind_) {
            case ServerKind::Vsftpd:
                return {"/usr/bin/unshare",
                        "--mount",
                        "--propagation",
                        "private",
                        "/bin/sh",
                        "-c",
                        "mount --bind \"$1\" /etc/passwd && mount --bind \"$2\" /etc/shadow && "
                        "exec \"$3\" \"$4\"",
                        "sh",
                        at("passwd"),
                        at("shadow"),
                        program("usr/sbin/vsftpd"),
                        at("vsftpd.conf")};
            case ServerKind::Proftpd:
                return {program("usr/sbin/proftpd"), "--nodaemon", "--quiet", "--config",
                        at("proftpd.conf")};
            case ServerKind::PureFtpd: {
                std::vector<std::string> args = {program("usr/sbin/pure-ftpd"),
                                                 "--bind",
                                                 loopback() + ("," + std::to_string(port_)),
                                                 "--login",
                                                 "puredb:" + at("pureftpd.pdb"),
                                                 "--noanonymous",
                                                 "--chrooteveryone",
                                                 "--dontresolve",
                                                 "--passiveportrange",
                                                 "32768:60999",
                                                 "--altlog",
                                                 "clf:" + at("transfers.log")};

                if (tls()) {
                    args.insert(args.end(), {"--tls=3", "--certfile=" + cert_.cert.string() + "," +
                                                            cert_.key.string()});
                }
                return args;
            }
        }
        return {};
    }

    // In a process group of its own, with the unpacked libraries found first.
    pid_t spawn(std::vector<std::string> args) const {
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).rfind("LD_LIBRARY_PATH=", 0) != 0) {
                env.emplace_back(*e);
            }
        }
        env.push_back("LD_LIBRARY_PATH=" + program("usr/lib/x86_64-linux-gnu") + ":" +
                      program("lib/x86_64-linux-gnu"));
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = output().string();
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
        }
        return pid;
    }

    ServerKind kind_;
    Security security_;
    Family family_;
    int idleSeconds_;  // vsftpd and ProFTPD close a session idle that long; 0: their default
    fs::path folder_;
    CertificateFiles cert_;
    fs::path servers_;
    std::uint16_t port_;
    pid_t pid_ = -1;
};

}  // namespace vardeno::upload::ftptest
