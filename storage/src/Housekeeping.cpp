/*
 * Runs clean-up passes on one background thread, woken by a timer or by nudge(). The mutex guards
 * the phase, the limits and the nudge flags; the thread copies what it needs under the lock and
 * runs the pass without it. prepare() and remember() carry the link decision and the quiet state
 * from one pass to the next, and report() filters repeated messages. setPhase() enforces the order
 * of calls, and stop() must finish before the object goes.
 */
#include "storage/Housekeeping.h"

#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace vardeno::storage {

Housekeeping::Housekeeping(HousekeepingParts parts)
    : space_(parts.space),
      backlog_(parts.backlog),
      wall_(parts.wall),
      onReport_(std::move(parts.onReport)),
      interval_(parts.interval),
      quietAfterShortPass_(parts.quietAfterShortPass) {}

Housekeeping::~Housekeeping() {
    stop();
}

// Wakes nobody, so new limits may wait up to interval_ for their first pass.
void Housekeeping::setLimits(Limits limits) {
    std::lock_guard lock(mutex_);
    if (limits_ != limits) {
        limits_ = std::move(limits);
    }
}

void Housekeeping::start() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Idle) {
        return;
    }
    // run() needs the mutex first, so it cannot act before thread_ is assigned.
    setPhase(Phase::Waiting);
    nudged_ = true;  // the disk may be full already
    thread_ = std::thread([this] { run(); });
}

void Housekeeping::nudge() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Waiting && phase_ != Phase::Running) {
        return;
    }
    // A nudge refused here is dropped, not postponed: with 10,000 ms, a save failing 4 s after a
    // short pass sets no flag.
    if (lastPassBelowFloor_ &&
        std::chrono::steady_clock::now() - lastPassEnd_ < quietAfterShortPass_) {
        return;
    }
    // During a pass the flags stay set until run() waits again, so another pass follows at once;
    // several nudges merge into one.
    nudged_ = true;
    saveFailed_ = true;
    wake_.notify_one();
}

void Housekeeping::stop() {
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Stopped) {
            return;
        }
        if (phase_ == Phase::Idle) {
            setPhase(Phase::Stopped);
            return;
        }
        setPhase(Phase::Stopping);
        stopPass_ = true;
    }
    // The lock is released by now: run() needs the mutex to finish, so joining while holding it
    // would deadlock.
    wake_.notify_one();
    thread_.join();
    std::lock_guard lock(mutex_);
    setPhase(Phase::Stopped);
}

std::uint64_t Housekeeping::passes() const {
    std::lock_guard lock(mutex_);
    return passes_;
}

void Housekeeping::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval_, [this] { return phase_ == Phase::Stopping || nudged_; });
        if (phase_ == Phase::Stopping) {
            return;
        }
        nudged_ = false;
        // Taken and cleared under the lock, so a save failing during this pass counts for the
        // next.
        const bool saveFailed = std::exchange(saveFailed_, false);
        setPhase(Phase::Running);
        const Limits limits = limits_;
        lock.unlock();

        PassResult result;
        // Also covers prepare() and the clock, since an exception leaving the thread function
        // would end the process.
        try {
            PassOptions options{.destination = util::Links::Refuse,
                                .saveFailed = saveFailed,
                                .quietSince = std::nullopt};
            prepare(limits, options);
            result = RunPass(
                limits,
                {.space = space_, .backlog = backlog_, .now = wall_.now(), .stop = stopPass_},
                options);
        } catch (const std::exception& e) {
            result.failure = e.what();
        }
        remember(limits, result);
        // Called without the mutex, so the callback may call nudge() or setLimits(), but not
        // stop(), which would join its own thread.
        report(result, limits);

        lock.lock();
        ++passes_;
        lastPassBelowFloor_ = result.belowFloor;
        lastPassEnd_ = std::chrono::steady_clock::now();
        // stop() came during the pass; going back to Waiting from Stopping would throw.
        if (phase_ == Phase::Stopping) {
            return;
        }
        setPhase(Phase::Waiting);
    }
}

void Housekeeping::prepare(const Limits& limits, PassOptions& options) {
    if (limits != lastLimits_) {
        quietSince_.reset();  // another floor or folder: the verdict is no longer known
    }
    if (limits.Dest_Folder != destination_) {
        destination_ = limits.Dest_Folder;
        destinationLinks_.reset();
    }
    if (!destinationLinks_ && !destination_.empty()) {
        std::string name = destination_;
        // The link itself is looked at by its bare name: "/rec/" becomes "/rec", while a lone
        // separator stays.
        while (name.size() > 1 && name.back() == util::kSeparator) {
            name.pop_back();
        }
        // A destination that is a link from the first look is the user's own arrangement.
        switch (util::FactsOf(name).kind) {
            case util::EntryKind::Link:
                destinationLinks_ = util::Links::Follow;
                break;
            case util::EntryKind::Missing:
                break;  // nothing recorded yet: decided at the next look
            default:
                destinationLinks_ = util::Links::Refuse;
                break;
        }
    }
    options.destination = destinationLinks_.value_or(util::Links::Refuse);
    options.quietSince = quietSince_;
}

void Housekeeping::remember(const Limits& limits, const PassResult& result) {
    lastLimits_ = limits;
    // A pass that failed or was stopped did not judge the whole folder, so the earlier verdict
    // stands.
    if (result.failure.empty() && !result.stopped) {
        quietSince_ = result.unreachable;
    }
}

void Housekeeping::report(const PassResult& result, const Limits& limits) {
    if (!onReport_) {
        return;
    }
    for (const Removal& removal : result.removals) {
        onReport_(ReportText(removal, limits));
    }
    // A notice that stays (a quiet pass repeats none) is told once.
    if (!result.notice.empty() && result.notice != lastNotice_) {
        onReport_(result.notice);
        // A quiet pass has no notice but sets unreachable, so the text is kept and not told again
        // when a full pass repeats it.
        lastNotice_ = result.notice;
    } else if (result.notice.empty() && !result.unreachable) {
        lastNotice_.clear();
    }
    // A failure that stays is told once, not once a minute.
    if (!result.failure.empty() && result.failure != lastFailure_) {
        onReport_("housekeeping failed: " + result.failure);
    }
    // Also stored when empty, so a failure that returns after a good pass is reported again.
    lastFailure_ = result.failure;
}

void Housekeeping::setPhase(Phase next) {
    const Phase now = phase_;
    const bool legal =
        (now == Phase::Idle && (next == Phase::Waiting || next == Phase::Stopped)) ||
        (now == Phase::Waiting && (next == Phase::Running || next == Phase::Stopping)) ||
        (now == Phase::Running && (next == Phase::Waiting || next == Phase::Stopping)) ||
        (now == Phase::Stopping && next == Phase::Stopped);
    if (!legal) {
        throw std::logic_error("housekeeping: phase cannot change that way");
    }
    phase_ = next;
}

}  // namespace vardeno::storage
