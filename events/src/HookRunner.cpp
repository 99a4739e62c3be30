/*
 * Runs queued commands as child processes and logs how they ended. run() queues a job under mutex_
 * and writes a byte to the wake pipe; one thread in loop() takes jobs out, spawns them through
 * start(), reads their standard error, reaps them and stops those over their time. The children
 * belong to that thread alone, so the mutex guards just the queue, the counters and stop_. The
 * destructor sets stop_, wakes the thread and joins it, which lasts until the remaining commands
 * have ended.
 */
#include "events/HookRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <utility>

#include "util/Text.h"

extern char** environ;  // NOLINT(readability-identifier-naming): the system's name

namespace vardeno::events {
namespace {

using Clock = std::chrono::steady_clock;

// The first line of standard error is kept up to this; the rest is read and dropped.
constexpr std::size_t kFirstLineMax = 300;
// While a command runs its pipe and its end are looked at this often.
constexpr int kPollMs = 50;
// At the close a command that got SIGTERM gets SIGKILL this much later.
constexpr std::chrono::milliseconds kCloseKillAfter{1000};

// Cut to a tenth, not rounded: 1290 ms is 12 tenths and gives "1.2 s".
std::string Seconds(std::chrono::milliseconds ms) {
    const auto tenths = ms.count() / 100;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The -1 makes a second call do nothing, so a number the system has handed out again is not closed
// by mistake.
void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// One spawned command, kept on the hooks' thread until waitpid() reports its end.
struct HookRunner::Child {
    HookJob job;
    pid_t pid = -1;
    int err = -1;  // read end of its standard error; -1 once closed
    std::string firstLine;
    bool lineDone = false;
    Clock::time_point started;
    // killAfter counts from here; once set, it also keeps SIGTERM from being sent twice.
    std::optional<Clock::time_point> termSent;
    bool killSent = false;
    bool overTime = false;  // stopped for its time, not by the close

    // Reads what standard error holds now; false at its end.
    bool drain() {
        std::array<char, 4096> buffer{};
        // Reads on even when the first line is complete: a pipe left full would block a command
        // that writes much to standard error.
        while (err >= 0) {
            const ssize_t n = ::read(err, buffer.data(), buffer.size());
            if (n > 0) {
                for (ssize_t i = 0; i < n && !lineDone; ++i) {
                    const char c = buffer[static_cast<std::size_t>(i)];
                    // The length is tested before adding, so a line of 301 characters keeps its
                    // first 300. A newline as the very first character leaves the line empty.
                    if (c == '\n' || firstLine.size() >= kFirstLineMax) {
                        lineDone = true;
                    } else {
                        firstLine += c;
                    }
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return true;
            }
            CloseFd(err);
            return false;
        }
        return false;
    }
};

HookRunner::HookRunner(LogSink log, HookLimits limits) : log_(std::move(log)), limits_(limits) {
    // Both ends are non-blocking: the loop can empty the pipe without hanging, and a byte that
    // finds the pipe full is not missed, as those already in it wake the poll.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error(std::string("cannot start the hooks: ") + std::strerror(errno));
    }
    thread_ = std::thread(&HookRunner::loop, this);
}

HookRunner::~HookRunner() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // poll() does not watch stop_, so a byte has to end its wait. The pipe is closed only after
    // the join, since the thread uses it until then.
    const char byte = 0;
    static_cast<void>(::write(wake_[1], &byte, 1));
    thread_.join();
    CloseFd(wake_[0]);
    CloseFd(wake_[1]);
}

void HookRunner::run(HookJob job) {
    std::string told;
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return;
        }
        if (queue_.size() >= limits_.queued) {
            // Only the first drop in a row is logged at once; the total follows with the next job
            // accepted. Five refused jobs give one warning now and "5 commands were dropped"
            // later.
            if (dropped_++ == 0) {
                told = job.hook + ": " + std::to_string(limits_.queued) +
                       " commands wait already: this one is dropped, and so is each next one "
                       "until there is room";
            }
        } else {
            if (dropped_ > 0) {
                told = std::to_string(dropped_) +
                       (dropped_ == 1 ? " command was" : " commands were") +
                       " dropped while the queue was full";
                dropped_ = 0;
            }
            queue_.push_back(std::move(job));
        }
    }
    // Logged with the lock released, so that a slow sink does not hold up the hooks' thread.
    if (!told.empty()) {
        tell(LogLevel::Warning, told);
    }
    const char byte = 0;
    static_cast<void>(::write(wake_[1], &byte, 1));
}

std::uint64_t HookRunner::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

// The count is a total since construction, not a number still to come. Commands that failed to
// spawn are in it; jobs refused by run() are not.
bool HookRunner::waitFinished(std::uint64_t count, std::chrono::milliseconds within) const {
    std::unique_lock lock(mutex_);
    return finishedChanged_.wait_for(lock, within, [&] { return finished_ >= count; });
}

void HookRunner::tell(LogLevel level, const std::string& text) {
    if (log_) {
        log_(level, "hook", text);
    }
}

void HookRunner::start(HookJob job, std::vector<Child>& children) {
    const std::string name = util::EscapeControls(job.argv.front());
    // Counts the job as finished too, for there will be no child to reap. It reads job, so it must
    // be called before the job is moved into a child.
    const auto failed = [&](int error) {
        std::string text = job.hook + ": cannot run " + name + ": " + std::strerror(error);
        if (error == ENOENT && job.argv.front().find('/') == std::string::npos) {
            text += " (not found in PATH)";
        }
        tell(LogLevel::Warning, text);
        std::lock_guard lock(mutex_);
        ++finished_;
        finishedChanged_.notify_all();
    };
    int errPipe[2] = {-1, -1};
    // Non-blocking mode is set on the read end alone, so the command gets an ordinary blocking
    // standard error.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        failed(errno);
        return;
    }
    ::fcntl(errPipe[0], F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    // Nothing of the recorder's (its lock, its sockets) reaches the command.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The recorder ignores SIGPIPE; the command starts with every signal as usual.
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A group of its own, so that a stop reaches what a script started too.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<char*> argv;
    argv.reserve(job.argv.size() + 1);
    // The pointers lead into job.argv, which must stay unchanged until the spawn returns; the list
    // ends with a null.
    for (std::string& word : job.argv) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        ::posix_spawnp(&pid, argv.front(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While this copy of the write end is open, the read end cannot come to its end of file.
    CloseFd(errPipe[1]);
    if (error != 0) {
        CloseFd(errPipe[0]);
        failed(error);
        return;
    }
    Child& child = children.emplace_back();
    child.job = std::move(job);
    child.pid = pid;
    child.err = errPipe[0];
    child.started = Clock::now();
}

// Runs on the hooks' thread until the close has let every command end.
void HookRunner::loop() noexcept {
    std::vector<Child> children;
    std::optional<Clock::time_point> closeBy;
    while (true) {
        std::vector<HookJob> starting;
        bool stopping = false;
        std::size_t droppedAtClose = 0;
        {
            std::lock_guard lock(mutex_);
            stopping = stop_;
            // Set once, in the first round that sees stop_. Queued commands may still start until
            // closeGrace has passed.
            if (stopping && !closeBy) {
                closeBy = Clock::now() + limits_.closeGrace;
            }
            if (closeBy && Clock::now() >= *closeBy) {
                droppedAtClose = queue_.size();
                finished_ += queue_.size();
                queue_.clear();
            }
            // In order, but past a job whose lane is busy: its lane waits, the others go.
            std::vector<std::string> busy;
            for (const Child& child : children) {
                busy.push_back(child.job.lane);
            }
            for (auto it = queue_.begin();
                 it != queue_.end() && children.size() + starting.size() < limits_.parallel;) {
                const bool waits = !it->lane.empty() &&
                                   std::find(busy.begin(), busy.end(), it->lane) != busy.end();
                // Noted whether the job starts or waits, so that a later one of its lane cannot
                // overtake it. With nothing running, room for three and the lanes event, event and
                // none queued, the first and third start and the second stays. A job without a
                // lane is not held back by others.
                busy.push_back(it->lane);
                if (waits) {
                    ++it;
                    continue;
                }
                starting.push_back(std::move(*it));
                it = queue_.erase(it);
            }
        }
        if (droppedAtClose > 0) {
            tell(LogLevel::Warning,
                 std::to_string(droppedAtClose) + " commands did not start before the close");
        }
        // Spawned with the lock released: start() takes mutex_ itself when a spawn fails.
        for (HookJob& job : starting) {
            try {
                start(std::move(job), children);
            } catch (const std::exception& e) {
                tell(LogLevel::Warning, std::string("cannot start a command: ") + e.what());
            }
        }
        // A spawn that failed can leave no child while jobs behind it are still queued, so the
        // thread ends only once the queue is empty too.
        if (stopping && children.empty()) {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                break;
            }
            continue;
        }

        // A command's exit need not show on these descriptors: it may close its standard error
        // early, or leave it open in a process it started. That is why the wait is timed while
        // children run.
        std::vector<pollfd> fds;
        fds.push_back({wake_[0], POLLIN, 0});
        for (const Child& child : children) {
            if (child.err >= 0) {
                fds.push_back({child.err, POLLIN, 0});
            }
        }
        ::poll(fds.data(), fds.size(), children.empty() ? -1 : kPollMs);
        std::array<char, 64> bytes{};
        while (::read(wake_[0], bytes.data(), bytes.size()) > 0) {
        }

        const auto now = Clock::now();
        for (auto it = children.begin(); it != children.end();) {
            Child& child = *it;
            child.drain();
            int status = 0;
            const pid_t ended = ::waitpid(child.pid, &status, WNOHANG);
            // ECHILD means there is no such child left to wait for, so the command is taken as
            // ended with an unknown status.
            if (ended == child.pid || (ended < 0 && errno == ECHILD)) {
                // Gets what was written between the first drain and the exit. The pipe is then
                // closed even if a process left behind still holds its other end.
                child.drain();
                CloseFd(child.err);
                const std::string name = util::EscapeControls(child.job.argv.front());
                const std::string line = child.firstLine.empty()
                                             ? std::string()
                                             : ": " + util::EscapeControls(child.firstLine);
                const auto took =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - child.started);
                if (ended < 0) {
                    tell(LogLevel::Warning,
                         child.job.hook + ": " + name + " ended, its exit status is unknown");
                } else if (WIFEXITED(status)) {
                    const int code = WEXITSTATUS(status);
                    tell(code == 0 ? LogLevel::Info : LogLevel::Warning,
                         child.job.hook + ": " + name + " exited with " + std::to_string(code) +
                             " after " + Seconds(took) + line);
                } else if (WIFSIGNALED(status)) {
                    const int signal = WTERMSIG(status);
                    tell(LogLevel::Warning, child.job.hook + ": " + name + " ended by signal " +
                                                std::to_string(signal) + " (" +
                                                ::strsignal(signal) + ") after " + Seconds(took) +
                                                (child.overTime ? ", over its time" : "") + line);
                }
                {
                    std::lock_guard lock(mutex_);
                    ++finished_;
                }
                finishedChanged_.notify_all();
                it = children.erase(it);
                continue;
            }
            auto deadline = child.started + limits_.timeout;
            // The earlier limit wins: with a timeout of 30 s, a command started 10 s ago and
            // closeBy 5 s ahead, it is stopped in 5 s, not 20.
            if (closeBy && *closeBy < deadline) {
                deadline = *closeBy;
            }
            if (!child.termSent && now >= deadline) {
                // During the close this tells a command past its own timeout from one cut short.
                // The negative pid then addresses the whole group, whose number is the command's
                // pid.
                child.overTime = !closeBy || child.started + limits_.timeout <= now;
                ::kill(-child.pid, SIGTERM);
                child.termSent = now;
                tell(LogLevel::Warning,
                     child.job.hook + ": " + util::EscapeControls(child.job.argv.front()) +
                         (child.overTime ? " ran over " + Seconds(limits_.timeout)
                                         : " still runs at the close") +
                         ": stopping it (SIGTERM, then SIGKILL)");
            } else if (child.termSent && !child.killSent &&
                       now >= *child.termSent + (closeBy
                                                     ? std::min(limits_.killAfter, kCloseKillAfter)
                                                     : limits_.killAfter)) {
                ::kill(-child.pid, SIGKILL);
                child.killSent = true;
            }
            ++it;
        }
    }
}

}  // namespace vardeno::events
