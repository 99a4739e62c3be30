#include "detect/Trigger.h"

namespace vardeno::detect {

namespace {

// Elapsed time in unsigned 32-bit arithmetic stays right across the wrap of the
// tick counter (about 49.7 days), where comparing now with stamp + delay would
// let a delay pass at once or never. A negative delay comes from a negative edit
// and counts as none, as stamp + delay would have it.
bool Elapsed(std::uint32_t now, std::uint32_t stamp, std::int64_t delay) {
    if (delay < 0) {
        return true;
    }
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(now - stamp)) > delay;
}

void StopAfterHold(TriggerState& state, std::uint32_t now) {
    // Not gated on Detect_Armed: Rec_Motion is only ever set while armed.
    if (Elapsed(now, state.Last_Motion_Tick, state.Delay_After_Ms)) {
        state.Rec_Motion = false;
    }
}

}  // namespace

bool BTN_Start_Stop_RecClick(TriggerState& state, bool down) {
    if (down) {
        state.Detect_Armed = false;
    }
    state.Rec_Continuous = down;
    state.Rec_Motion = false;
    return !down;
}

bool BTN_Start_Stop_Rec_DetectClick(TriggerState& state, bool down, util::TickClock& clock) {
    if (down) {
        state.Armed_Tick = clock.now();
    }
    state.Detect_Armed = down;
    state.Rec_Motion = false;
    state.Rec_Continuous = false;
    return !down;
}

bool UpdateTrigger(TriggerState& state, util::TickClock& clock) {
    const std::uint32_t now = clock.now();
    if (state.Change_Percent > state.Threshold_Percent) {
        if (state.Frames_Above < state.Min_Frames) {
            ++state.Frames_Above;
        }
        const bool enough = state.Rec_Motion || state.Frames_Above >= state.Min_Frames;
        if (enough && state.Detect_Armed && Elapsed(now, state.Armed_Tick, state.Delay_Before_Ms)) {
            state.Rec_Motion = true;
            state.Last_Motion_Tick = clock.now();
        }
        return true;
    }
    state.Frames_Above = 0;
    StopAfterHold(state, now);
    return false;
}

void UpdateTriggerStill(TriggerState& state, util::TickClock& clock) {
    state.Frames_Above = 0;
    StopAfterHold(state, clock.now());
}

void CountMotionEvent(TriggerState& state) {
    if (state.Rec_Motion && !state.Rec_Motion_Latched) {
        state.Rec_Motion_Latched = true;
        // Wraps instead of overflowing; two billion events are not a practical concern.
        state.Event_Count =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(state.Event_Count) + 1U);
    }
    if (!state.Rec_Motion) {
        state.Rec_Motion_Latched = false;
    }
}

std::uint32_t UpdateRecLight(const TriggerState& state, std::uint32_t current) {
    if (state.Rec_Continuous || state.Rec_Motion) {
        return kGreen;
    }
    if (state.Detect_Armed) {
        // Blinks one change per tick; any colour but red (black at start, green
        // after a recording) goes to red first.
        return current == kRed ? kWhite : kRed;
    }
    return kRed;
}

}  // namespace vardeno::detect
