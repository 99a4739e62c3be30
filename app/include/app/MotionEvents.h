#pragma once
// Follows the motion events and the recordings' names for the Session's observers:
// an event starts with its first recording written (its folder known then) and ends
// once every recording of it has its name, so its count is whole. No Qt. Runs on the
// UI thread.

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "app/Recorder.h"
#include "app/SessionObserver.h"
#include "record/FileCommitter.h"
#include "util/Clock.h"

namespace vardeno::app {

class MotionEvents {
  public:
    // The list is the Session's and may grow; the clock is read at an event's edges only.
    MotionEvents(const std::vector<SessionObserver*>& observers, util::WallClock& wall)
        : observers_(observers), wall_(wall) {}

    void handed(const HandedFile& file);
    void taken(const record::NamedFile& file);
    // After each tick and click: the motion recording's start and end, and the events
    // whose recordings all have their names by now.
    void follow(bool Rec_Motion, std::uint64_t takenUpTo);
    // The close, once every recording has its name: an event under way ends with it.
    void close();

  private:
    // Start told at the first recording written; end told once its recordings are named.
    enum class Phase { Waiting, Open, Ending };
    struct Followed {
        std::uint64_t id = 0;
        Phase phase = Phase::Waiting;
        MotionEvent event;
        std::uint64_t lastSequence = 0;  // the last recording handed over before its end
    };
    struct Handed {
        std::uint64_t sequence = 0;
        std::uint64_t eventId = 0;  // 0 outside events
        util::LocalDateTime time{};
    };

    // The only way an event's phase changes; each change is told.
    void enter(Followed& followed, Phase phase);
    Followed* find(std::uint64_t id);

    const std::vector<SessionObserver*>& observers_;
    util::WallClock& wall_;
    std::optional<Followed> current_;
    std::deque<Followed> ending_;
    std::deque<Handed> handed_;  // waiting to be taken back
    std::uint64_t lastHanded_ = 0;
    std::uint64_t lastId_ = 0;
};

// The event number of a relative day folder ("ZIVUD_2026_12_22/D0003/" gives 3); 0
// when it names no event.
std::int32_t EventNumberOf(const std::string& dayFolder);

}  // namespace vardeno::app
