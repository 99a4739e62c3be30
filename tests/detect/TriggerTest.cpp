/*
 * Tests the rules that start, hold and stop recordings, and the light that shows the state. A
 * large table puts a trigger state into a named mode, applies one event at a chosen tick count and
 * checks the mode, the event count and both time stamps afterwards. Time comes from a fake clock,
 * so limits can be hit to the millisecond. On a tick the trigger step runs first and the counting
 * step after it, because counting depends on what the trigger has just decided. A second test
 * chains ticks to show how light, trigger and count follow each other.
 */
#include "detect/Trigger.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>

#include "fakes/Fakes.h"

namespace vardeno::detect {
namespace {

// Names for the permitted combinations of Rec_Continuous, Detect_Armed and Rec_Motion; Invalid
// stands for the others.
enum class Mode { Idle, Continuous, Armed, Motion, Invalid };

// Lets a failed comparison of modes print a name instead of a number, as GoogleTest uses the
// stream operator when there is one.
std::ostream& operator<<(std::ostream& os, Mode mode) {
    // Indexed by the enum's value, so the order must follow Mode, and a new mode needs its name at
    // the same place.
    const char* names[] = {"Idle", "Continuous", "Armed", "Motion", "Invalid"};
    return os << names[static_cast<int>(mode)];
}

Mode ModeOf(const TriggerState& s) {
    // Continuous and motion recording exclude each other: with Rec_Continuous set, either of the
    // other two flags makes the state Invalid.
    if (s.Rec_Continuous && !s.Detect_Armed && !s.Rec_Motion) {
        return Mode::Continuous;
    }
    // Detect_Armed stays set while a motion recording runs, so clearing Rec_Motion alone brings
    // the state back to Armed.
    if (!s.Rec_Continuous && s.Detect_Armed) {
        return s.Rec_Motion ? Mode::Motion : Mode::Armed;
    }
    if (!s.Rec_Continuous && !s.Detect_Armed && !s.Rec_Motion) {
        return Mode::Idle;
    }
    // Reached when Rec_Continuous and Detect_Armed are both set, or when Rec_Motion is set without
    // Detect_Armed.
    return Mode::Invalid;
}

// RecDown/RecUp and DetectDown/DetectUp: a click that leaves the button down or
// up. Tick: the trigger steps of a frame tick with a computed change
// (UpdateTrigger, then CountMotionEvent). StillTick: the same with a uniform frame,
// where no change could be computed (UpdateTriggerStill). RecLight: the REC light step.
enum class Event { RecDown, RecUp, DetectDown, DetectUp, Tick, StillTick, RecLight };

// One row of the transition table. The defaults describe a quiet moment: the event falls on the
// same tick as both stamps, and a change of 0 is below the threshold of 10. A row therefore names
// only what matters to it.
struct Case {
    const char* name;
    Mode from;
    Event event;
    std::uint32_t now = 1000;  // the tick count at the event
    double change = 0.0;
    double threshold = 10.0;
    // Signed and 64 bits wide, as the table holds both 2^31 ms, too much for a signed 32-bit
    // number, and -5000. An elapsed time of 0 is greater than -5000, so a negative delay is over
    // at once, even in the millisecond of arming.
    std::int64_t delayBefore = 5000;
    // Measured from lastMotionTick, which moves on with each motion during a recording, so the
    // hold time starts again from there.
    std::int64_t delayAfter = 3000;
    std::uint32_t armedTick = 1000;
    std::uint32_t lastMotionTick = 1000;
    std::uint32_t light = kRed;   // the REC light before a RecLight event
    // With 1, separate reads within one event become visible: in the row that uses it, the test
    // against the delay sees 6001 and the stamp gets 6002.
    std::uint32_t clockStep = 0;  // the clock moves by this much on every read
    // Expected:
    Mode to = Mode::Invalid;
    // Depends on change and threshold alone: rows that are idle, continuous or inside the arming
    // delay expect it too, though nothing starts there.
    bool green = false;                                     // Tick: the detection light turns green
    // True after a click that releases a button, false after one that leaves it down.
    bool ftpEnabled = true;                                 // clicks: BTN_FTP_Test enabled
    int newEvents = 0;                                      // Tick: increments of Event_Count
    std::optional<std::uint32_t> armedTickAfter = {};       // unchanged when empty
    std::optional<std::uint32_t> lastMotionTickAfter = {};  // unchanged when empty
    // While armed, red turns white, and black, white and green turn red, which makes the blink. A
    // recording of either kind gives green, idle gives red.
    std::uint32_t lightAfter = 0;                           // RecLight
};

// This is 256 ms before the 32-bit count returns to 0, so tick 0x1000 comes 4096 + 256 = 4352 ms
// later and a delay of 10000 still runs. At 0x2800 it is 10240 + 256 = 10496 ms and the delay is
// over. Unsigned subtraction gives such spans without a special case for the wrap.
constexpr std::uint32_t kBeforeWrap = 0xFFFFFF00;

// The time limits are strict. Armed at 1000 with a delay of 5000, tick 6000 starts nothing and
// 6001 does; with the last motion at 8000 and a hold time of 3000, tick 11000 goes on and 11001
// stops. In the row where the longest hold time has passed, the tick count wraps: 1000 +
// 4294967001 becomes tick 705, and 705 - 1000 in 32 bits gives 4294967001 ms back.
const Case kCases[] = {
    // The two buttons.
    {.name = "continuous on",
     .from = Mode::Idle,
     .event = Event::RecDown,
     .to = Mode::Continuous,
     .ftpEnabled = false},
    {.name = "continuous off", .from = Mode::Continuous, .event = Event::RecUp, .to = Mode::Idle},
    {.name = "motion mode on arms at now",
     .from = Mode::Idle,
     .event = Event::DetectDown,
     .now = 1234,
     .to = Mode::Armed,
     .ftpEnabled = false,
     .armedTickAfter = 1234},
    {.name = "motion mode on raises continuous",
     .from = Mode::Continuous,
     .event = Event::DetectDown,
     .now = 1234,
     .to = Mode::Armed,
     .ftpEnabled = false,
     .armedTickAfter = 1234},
    {.name = "motion mode off while armed",
     .from = Mode::Armed,
     .event = Event::DetectUp,
     .to = Mode::Idle},
    {.name = "motion mode off while recording",
     .from = Mode::Motion,
     .event = Event::DetectUp,
     .to = Mode::Idle},
    {.name = "continuous on while armed",
     .from = Mode::Armed,
     .event = Event::RecDown,
     .to = Mode::Continuous,
     .ftpEnabled = false},
    {.name = "continuous on during a motion recording",
     .from = Mode::Motion,
     .event = Event::RecDown,
     .to = Mode::Continuous,
     .ftpEnabled = false},

    // Start rule.
    {.name = "motion after the arming delay starts an event",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 6001,
     .change = 10.5,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 6001},
    {.name = "motion at exactly the arming delay starts nothing",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 6000,
     .change = 10.5,
     .to = Mode::Armed,
     .green = true},
    {.name = "motion during the arming delay only lights up",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 2000,
     .change = 90.0,
     .to = Mode::Armed,
     .green = true},
    {.name = "change equal to the threshold is no motion",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 9000,
     .change = 10.0,
     .to = Mode::Armed},
    {.name = "threshold 0: a change of 0 is no motion",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 9000,
     .change = 0.0,
     .threshold = 0.0,
     .to = Mode::Armed},
    {.name = "threshold 0: any change above 0 is motion",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 9000,
     .change = 1e-9,
     .threshold = 0.0,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 9000},
    {.name = "threshold above 200 never sees motion",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 9000,
     .change = 200.0,
     .threshold = 201.0,
     .to = Mode::Armed},
    {.name = "arming delay 0, same millisecond as arming",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 1000,
     .change = 50.0,
     .delayBefore = 0,
     .to = Mode::Armed,
     .green = true},
    {.name = "arming delay 0, next millisecond",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 1001,
     .change = 50.0,
     .delayBefore = 0,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 1001},
    {.name = "the stamp is read again after the test",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 6001,
     .change = 50.0,
     .clockStep = 1,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 6002},
    {.name = "more motion prolongs the same event",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 7000,
     .change = 50.0,
     .lastMotionTick = 6500,
     .to = Mode::Motion,
     .green = true,
     .lastMotionTickAfter = 7000},
    {.name = "motion is shown in continuous mode and changes nothing",
     .from = Mode::Continuous,
     .event = Event::Tick,
     .now = 9000,
     .change = 50.0,
     .to = Mode::Continuous,
     .green = true},
    {.name = "motion is shown when idle and changes nothing",
     .from = Mode::Idle,
     .event = Event::Tick,
     .now = 9000,
     .change = 50.0,
     .to = Mode::Idle,
     .green = true},

    // Stop rule.
    {.name = "no motion within the hold time goes on recording",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 11000,
     .change = 1.0,
     .lastMotionTick = 8000,
     .to = Mode::Motion},
    {.name = "no motion after the hold time stops",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 11001,
     .change = 1.0,
     .lastMotionTick = 8000,
     .to = Mode::Armed},
    {.name = "a change equal to the threshold can stop",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 11001,
     .change = 10.0,
     .lastMotionTick = 8000,
     .to = Mode::Armed},
    {.name = "the next motion after a stop is a new event",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 20000,
     .change = 50.0,
     .lastMotionTick = 8000,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 20000},

    // Across the wrap of the 32-bit tick count.
    {.name = "wrap: a stamp just before the wrap does not skip the delay",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = kBeforeWrap + 0x80,
     .change = 50.0,
     .delayBefore = 10000,
     .armedTick = kBeforeWrap,
     .to = Mode::Armed,
     .green = true},
    {.name = "wrap: the arming delay runs on across the wrap",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 0x1000,
     .change = 50.0,
     .delayBefore = 10000,
     .armedTick = kBeforeWrap,
     .to = Mode::Armed,
     .green = true},
    {.name = "wrap: the arming delay ends after the wrap",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 0x2800,
     .change = 50.0,
     .delayBefore = 10000,
     .armedTick = kBeforeWrap,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 0x2800},
    {.name = "wrap: the hold time runs on across the wrap",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 0x200,
     .change = 1.0,
     .delayAfter = 5000,
     .lastMotionTick = kBeforeWrap,
     .to = Mode::Motion},
    {.name = "wrap: a recording stops after the wrap",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 0x100,
     .change = 1.0,
     .delayAfter = 5000,
     .lastMotionTick = 0xFFFF0000,
     .to = Mode::Armed},

    // A negative delay edit is no delay, as the sum of stamp and delay would make it.
    {.name = "negative arming delay: motion starts a recording at once",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 1000,
     .change = 50.0,
     .delayBefore = -5000,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 1000},
    {.name = "negative hold time: a recording stops at the first still tick",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 1000,
     .change = 1.0,
     .delayAfter = -5000,
     .to = Mode::Armed},

    // Delays of 2^31 ms and more (about 24.9 days) up to the longest the tick count measures.
    {.name = "arming delay of 2^31 ms: not yet over a day later",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 1000 + 86'400'000,
     .change = 50.0,
     .delayBefore = std::int64_t{1} << 31,
     .to = Mode::Armed,
     .green = true},
    {.name = "arming delay of 2^31 ms: over once it has passed",
     .from = Mode::Armed,
     .event = Event::Tick,
     .now = 1000 + (1u << 31) + 1,
     .change = 50.0,
     .delayBefore = std::int64_t{1} << 31,
     .to = Mode::Motion,
     .green = true,
     .newEvents = 1,
     .lastMotionTickAfter = 1000 + (1u << 31) + 1},
    {.name = "longest hold time: the recording goes on 49 days later",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 1000 + 4'233'600'000u,
     .change = 1.0,
     .delayAfter = kLongestDelaySeconds * 1000,
     .to = Mode::Motion},
    {.name = "longest hold time: the recording stops once it has passed",
     .from = Mode::Motion,
     .event = Event::Tick,
     .now = 1000 + 4'294'967'001u,
     .change = 1.0,
     .delayAfter = kLongestDelaySeconds * 1000,
     .to = Mode::Armed},

    // A uniform frame (lens covered, lights off): a still tick for the stop rule.
    {.name = "uniform frame within the hold time: the recording goes on",
     .from = Mode::Motion,
     .event = Event::StillTick,
     .now = 3000,
     .to = Mode::Motion},
    {.name = "uniform frame after the hold time: the recording stops",
     .from = Mode::Motion,
     .event = Event::StillTick,
     .now = 4001,
     .to = Mode::Armed},
    {.name = "uniform frame while armed starts nothing, even past the arming delay",
     .from = Mode::Armed,
     .event = Event::StillTick,
     .now = 9000,
     .to = Mode::Armed},

    // The REC light.
    {.name = "idle: red",
     .from = Mode::Idle,
     .event = Event::RecLight,
     .light = kBlack,
     .to = Mode::Idle,
     .lightAfter = kRed},
    {.name = "idle after recording: red",
     .from = Mode::Idle,
     .event = Event::RecLight,
     .light = kGreen,
     .to = Mode::Idle,
     .lightAfter = kRed},
    {.name = "continuous: green",
     .from = Mode::Continuous,
     .event = Event::RecLight,
     .light = kRed,
     .to = Mode::Continuous,
     .lightAfter = kGreen},
    {.name = "motion recording: green",
     .from = Mode::Motion,
     .event = Event::RecLight,
     .light = kWhite,
     .to = Mode::Motion,
     .lightAfter = kGreen},
    {.name = "armed, first tick after start: black goes red",
     .from = Mode::Armed,
     .event = Event::RecLight,
     .light = kBlack,
     .to = Mode::Armed,
     .lightAfter = kRed},
    {.name = "armed blink: red goes white",
     .from = Mode::Armed,
     .event = Event::RecLight,
     .light = kRed,
     .to = Mode::Armed,
     .lightAfter = kWhite},
    {.name = "armed blink: white goes red",
     .from = Mode::Armed,
     .event = Event::RecLight,
     .light = kWhite,
     .to = Mode::Armed,
     .lightAfter = kRed},
    {.name = "armed after a recording: green goes red first",
     .from = Mode::Armed,
     .event = Event::RecLight,
     .light = kGreen,
     .to = Mode::Armed,
     .lightAfter = kRed},
};

// Sets the flags so that ModeOf would give the starting mode back. Min_Frames keeps its default,
// with which a single tick above the threshold can start a recording.
TriggerState StateFor(const Case& c) {
    TriggerState s;
    s.Rec_Continuous = c.from == Mode::Continuous;
    s.Detect_Armed = c.from == Mode::Armed || c.from == Mode::Motion;
    s.Rec_Motion = c.from == Mode::Motion;
    s.Rec_Motion_Latched = s.Rec_Motion;  // a running recording has been counted
    s.Delay_Before_Ms = c.delayBefore;
    s.Delay_After_Ms = c.delayAfter;
    s.Armed_Tick = c.armedTick;
    s.Last_Motion_Tick = c.lastMotionTick;
    s.Change_Percent = c.change;
    s.Threshold_Percent = c.threshold;
    // Not 0, so a step that reset the count instead of leaving it or adding to it would be
    // noticed.
    s.Event_Count = 2;
    return s;
}

TEST(Trigger, TransitionTable) {
    for (const Case& c : kCases) {
        // Puts the row's name into failure messages, as the rows share the same checks.
        SCOPED_TRACE(c.name);
        TriggerState s = StateFor(c);
        fakes::FakeTickClock clock;
        clock.step = c.clockStep;
        clock.set(c.now);
        switch (c.event) {
            case Event::RecDown:
            case Event::RecUp:
                // The flag passed in is the button's position after the click. This click gets no
                // clock, since it sets no stamp; the one that arms the detection does.
                EXPECT_EQ(c.ftpEnabled, BTN_Start_Stop_RecClick(s, c.event == Event::RecDown));
                break;
            case Event::DetectDown:
            case Event::DetectUp:
                EXPECT_EQ(c.ftpEnabled,
                          BTN_Start_Stop_Rec_DetectClick(s, c.event == Event::DetectDown, clock));
                break;
            case Event::Tick:
                EXPECT_EQ(c.green, UpdateTrigger(s, clock));
                // Has to follow the trigger, as it looks at the Rec_Motion just decided. Only a
                // recording that the latch does not yet show adds to the count, so one that goes
                // on adds nothing.
                CountMotionEvent(s);
                break;
            case Event::StillTick:
                // Takes no change value into account and returns nothing: a tick without a
                // computed change may end a recording but not start or prolong one.
                UpdateTriggerStill(s, clock);
                CountMotionEvent(s);
                break;
            case Event::RecLight:
                // The colour shown before is passed in, since the blink depends on it and not on
                // the flags alone.
                EXPECT_EQ(c.lightAfter, UpdateRecLight(s, c.light));
                break;
        }
        EXPECT_EQ(c.to, ModeOf(s));
        EXPECT_EQ(2 + c.newEvents, s.Event_Count);
        if (c.event == Event::Tick || c.event == Event::StillTick) {
            // The latch has to follow in both directions. If it stayed set after a stop, the next
            // motion would look as if it had been counted already.
            EXPECT_EQ(s.Rec_Motion, s.Rec_Motion_Latched);
        }
        // A row that names no new stamp checks that the event left the old one alone: a click for
        // continuous recording, for example, must not touch the arming time.
        EXPECT_EQ(c.armedTickAfter.value_or(c.armedTick), s.Armed_Tick);
        EXPECT_EQ(c.lastMotionTickAfter.value_or(c.lastMotionTick), s.Last_Motion_Tick);
    }
}

// One motion event seen tick by tick: the REC light, the count and the stop.
TEST(Trigger, MotionEventOverSeveralTicks) {
    TriggerState s;
    s.Threshold_Percent = 10.0;
    s.Delay_Before_Ms = 0;
    // Exactly two ticks of 200 ms. After the last motion at 6000, ticks 6200 and 6400 go on
    // recording, as 400 is not more than 400, and 6600 stops.
    s.Delay_After_Ms = 400;
    fakes::FakeTickClock clock(5000);
    // The first light step turns this red, and from there it alternates with white while armed.
    std::uint32_t light = kBlack;
    EXPECT_FALSE(BTN_Start_Stop_Rec_DetectClick(s, true, clock));

    struct Tick {
        double change;
        std::uint32_t light;  // at the recording step, before the trigger runs
        bool motion;
        bool recording;  // Rec_Motion after the trigger
    };
    // The ticks run from 5200 to 7200 in steps of 200. Motion at 5600 starts the first recording,
    // motion at 6000 prolongs it, it stops at 6600, and motion at 7200 starts the second.
    const Tick ticks[] = {
        {1.0, kRed, false, false},   {1.0, kWhite, false, false}, {50.0, kRed, true, true},
        {1.0, kGreen, false, true},  {50.0, kGreen, true, true},  {1.0, kGreen, false, true},
        {1.0, kGreen, false, true},  {1.0, kGreen, false, false}, {1.0, kRed, false, false},
        {1.0, kWhite, false, false}, {60.0, kRed, true, true},
    };
    int n = 0;
    for (const Tick& t : ticks) {
        SCOPED_TRACE(n++);
        clock.advance(200);
        // Running before the trigger, the light shows the state that the previous tick left. The
        // third tick is still red although its motion starts a recording, and the eighth is still
        // green although the recording ends in it.
        light = UpdateRecLight(s, light);
        EXPECT_EQ(t.light, light);
        s.Change_Percent = t.change;
        EXPECT_EQ(t.motion, UpdateTrigger(s, clock));
        CountMotionEvent(s);
        EXPECT_EQ(t.recording, s.Rec_Motion);
    }
    // Three ticks show motion, but the second of them falls into a running recording, so two
    // events are counted.
    EXPECT_EQ(2, s.Event_Count);
}

}  // namespace
}  // namespace vardeno::detect
