#pragma once
// Runs the hooks' commands on a thread of its own, never through a shell: at most a
// few at once, the rest queued up to a limit and then dropped with a warning; each
// with standard input from /dev/null, standard output to /dev/null (a flood costs
// nothing), standard error read for its first line, and a time limit after which it
// gets SIGTERM and, a few seconds later, SIGKILL (its whole process group). How each
// ended goes to the log. POSIX only.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "events/Log.h"

namespace vardeno::events {

struct HookJob {
    std::string hook;               // its key, for the log: "On_File"
    std::vector<std::string> argv;  // the program (looked for in PATH) and its arguments
    // Jobs of one lane run one after the other, in the order given (an event's start
    // before its end); those without a lane run side by side.
    std::string lane;
};

struct HookLimits {
    std::size_t parallel = 4;
    std::size_t queued = 100;
    std::chrono::milliseconds timeout{30000};
    std::chrono::milliseconds killAfter{5000};  // from the SIGTERM to the SIGKILL
    // At the close: what is queued still starts, and what runs has this long in all.
    std::chrono::milliseconds closeGrace{5000};
};

class HookRunner {
  public:
    explicit HookRunner(LogSink log, HookLimits limits = {});
    // The close: see HookLimits::closeGrace; joins.
    ~HookRunner();
    HookRunner(const HookRunner&) = delete;
    HookRunner& operator=(const HookRunner&) = delete;

    // Any thread; never waits for a command.
    void run(HookJob job);

    // For the tests: commands started and finished so far (spawn failures count as both).
    std::uint64_t finished() const;
    // Waits until `count` have finished or the time is up; true when they have.
    bool waitFinished(std::uint64_t count, std::chrono::milliseconds within) const;

  private:
    struct Child;
    void loop() noexcept;
    void start(HookJob job, std::vector<Child>& children);
    void tell(LogLevel level, const std::string& text);

    LogSink log_;
    HookLimits limits_;
    int wake_[2] = {-1, -1};  // a byte written wakes the thread

    mutable std::mutex mutex_;
    mutable std::condition_variable finishedChanged_;
    std::deque<HookJob> queue_;
    std::uint64_t dropped_ = 0;  // since the last warning's count was told
    std::uint64_t finished_ = 0;
    bool stop_ = false;
    std::thread thread_;  // last: started once the rest is built
};

}  // namespace vardeno::events
