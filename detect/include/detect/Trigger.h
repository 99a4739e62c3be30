#pragma once
// The recording trigger: the two recording buttons, motion start and stop with an
// arming delay and a hold time, the motion-event count and the REC light.

#include <cstdint>

#include "util/Clock.h"

namespace vardeno::detect {

// Packed 0x00BBGGRR colours of the two lights.
inline constexpr std::uint32_t kBlack = 0;
inline constexpr std::uint32_t kRed = 255;
inline constexpr std::uint32_t kGreen = 65280;
inline constexpr std::uint32_t kWhite = 16777215;

// The longest delay the 32-bit tick count can measure, in whole seconds (about
// 49.7 days); the delay edits accept no more.
inline constexpr std::int64_t kLongestDelaySeconds = 4'294'967;

struct TriggerState {
    bool Rec_Continuous = false;
    bool Rec_Motion = false;
    bool Detect_Armed = false;
    bool Rec_Motion_Latched = false;
    // Negative: no delay (a negative edit); else at most kLongestDelaySeconds x 1000.
    std::int64_t Delay_Before_Ms = 0;
    std::int64_t Delay_After_Ms = 0;
    std::uint32_t Armed_Tick = 0;
    std::uint32_t Last_Motion_Tick = 0;
    double Change_Percent = 0.0;
    double Threshold_Percent = 0.0;
    std::int32_t Event_Count = 0;
    // New frames in a row above the threshold that start a motion recording; once
    // one runs, each such frame holds it. 1 starts on the first.
    std::int32_t Min_Frames = 1;
    std::int32_t Frames_Above = 0;  // the current run of them
};

// The click handlers' logic, given the button's down state after the click.
// Each returns whether the connection-test button is enabled.
bool BTN_Start_Stop_RecClick(TriggerState& state, bool down);
bool BTN_Start_Stop_Rec_DetectClick(TriggerState& state, bool down, util::TickClock& clock);

// Start and stop rules, run when the detector computed a value. Returns true when
// the change is above the threshold (the detection light turns green).
bool UpdateTrigger(TriggerState& state, util::TickClock& clock);

// The stop rule alone, for a tick that saw no motion without a computed value (a
// uniform frame): a motion recording ends after its hold time.
void UpdateTriggerStill(TriggerState& state, util::TickClock& clock);

void CountMotionEvent(TriggerState& state);

// The REC light's next colour, from the state and the light's current colour.
std::uint32_t UpdateRecLight(const TriggerState& state, std::uint32_t current);

}  // namespace vardeno::detect
