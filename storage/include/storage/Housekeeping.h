#pragma once
// The housekeeping thread: a pass over the destination folder once a minute, and
// at once when a save failed for lack of space, never on the UI thread (removing
// a day of recordings takes seconds).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "storage/Sweep.h"
#include "util/Clock.h"

namespace vardeno::storage {

struct HousekeepingParts {
    SpaceProbe& space;
    UploadBacklog& backlog;
    util::WallClock& wall;
    // One line per removal of a pass, and why a pass failed; called on the
    // housekeeping thread.
    std::function<void(const std::string&)> onReport;
    std::chrono::milliseconds interval{60000};
    // After a pass that could not reach the floor, failing saves start no pass for this
    // long: the disk is full of what must stay, and listing it again would not change that.
    std::chrono::milliseconds quietAfterShortPass{10000};
};

class Housekeeping {
  public:
    explicit Housekeeping(HousekeepingParts parts);
    // Stops and joins, as stop() does.
    ~Housekeeping();
    Housekeeping(const Housekeeping&) = delete;
    Housekeeping& operator=(const Housekeeping&) = delete;

    // Any thread. The next pass keeps these; a pass under way keeps the ones it began with.
    void setLimits(Limits limits);
    // Starts the thread, which runs a first pass at once. Once only.
    void start();
    // Any thread: a save failed for lack of space. A pass follows at once, unless the
    // last one could not reach the floor a moment ago (the disk is full of what must stay);
    // it may remove the youngest recordings too, and keeps the floor even where it was
    // found out of reach.
    void nudge();
    // Ends the thread: a pass under way ends after the entry it is at, whatever the size
    // of the folder (some milliseconds to let go of a listing of 400,000 files).
    void stop();

    // The passes run so far, for the tests.
    std::uint64_t passes() const;

  private:
    enum class Phase { Idle, Waiting, Running, Stopping, Stopped };

    // Runs on the housekeeping thread.
    void run();
    void report(const PassResult& result, const Limits& limits);
    // The parts of the next pass that earlier passes decide.
    void prepare(const Limits& limits, PassOptions& options);
    void remember(const Limits& limits, const PassResult& result);
    // The only way to change the phase; the mutex is held.
    void setPhase(Phase next);

    SpaceProbe& space_;
    UploadBacklog& backlog_;
    util::WallClock& wall_;
    std::function<void(const std::string&)> onReport_;
    const std::chrono::milliseconds interval_;
    const std::chrono::milliseconds quietAfterShortPass_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    Phase phase_ = Phase::Idle;
    Limits limits_;
    bool nudged_ = false;
    bool saveFailed_ = false;  // the nudge came from a failed save
    bool lastPassBelowFloor_ = false;
    std::chrono::steady_clock::time_point lastPassEnd_;
    std::uint64_t passes_ = 0;
    // Housekeeping thread only: a failure and a notice are reported once.
    std::string lastFailure_;
    std::string lastNotice_;
    // Housekeeping thread only: the destination these hold for, whether it was a link of
    // the user's own when first seen, and the disk when the floor was last out of reach.
    std::string destination_;
    std::optional<util::Links> destinationLinks_;
    std::optional<util::DiskSpace> quietSince_;
    Limits lastLimits_;
    std::atomic<bool> stopPass_{false};
    std::thread thread_;
};

}  // namespace vardeno::storage
