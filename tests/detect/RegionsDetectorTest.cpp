/*
 * Exercises motion detection by cells, the settings that select it, and the run of frames a
 * recording needs. Frames are made from a fixed texture plus repeatable noise, with an optional
 * light change and an optional solid object, so a test controls what differs. The regions detector
 * keeps state: it must be fed its learning frames before it computes values, and a light switch,
 * another frame size or other settings send it back to learning. Its value is the share of watched
 * cells that changed, in percent. The last table drives the recording trigger directly with change
 * values.
 */
#include "detect/RegionsDetector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "detect/Detection.h"
#include "detect/Trigger.h"
#include "fakes/Fakes.h"

namespace vardeno::detect {
namespace {

using fakes::MakeFrame;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// One picked pixel per cell sample: 16 x 12 cells of 8 x 8 pixels.
constexpr int kW = 128;
// Together with kW this makes 192 cells, the divisor behind the percentages below: one changed
// cell is 100 / 192, about 0.52.
constexpr int kH = 96;

std::uint32_t Grey(int level) {
    // Clamping comes first because a level outside 0..255 would spill from one colour byte into
    // the next when multiplied.
    const auto v = static_cast<std::uint32_t>(std::clamp(level, 0, 255));
    return v * 0x010101U;
}

// A textured scene with a little noise that differs per frame.
int Level(int x, int y) {
    // Ranges from 60 to 169, which leaves room for the uniform light changes: times 1.3 it peaks
    // at 219, minus 25 it bottoms out at 35, so the clamp in Grey cuts nothing off there.
    return 60 + (x * 7 + y * 3) % 50 + ((x / 5 + y / 7) % 3) * 30;
}
int NoiseAt(int x, int y, int frame) {
    // A hash of position and frame number rather than a random generator: the same arguments give
    // the same noise in each run, while another frame number gives another pattern.
    auto h = static_cast<std::uint32_t>(x) * 73856093U ^ static_cast<std::uint32_t>(y) * 19349663U ^
             static_cast<std::uint32_t>(frame) * 83492791U;
    h ^= h >> 13;
    h *= 0x5bd1e995U;
    h ^= h >> 15;
    return static_cast<int>(h % 5) - 2;  // -2..2
}

struct Object {
    int x, y, w, h, level;
};

frame::Frame Scene(int frame, std::function<int(int)> light = {},
                   std::optional<Object> object = {}) {
    // The order matters: light acts on the texture, an object then replaces the lit level, and
    // noise comes last. An object thus keeps its own level under whatever light.
    return MakeFrame(kW, kH, [&](int x, int y) {
        int level = Level(x, y);
        if (light) {
            level = light(level);
        }
        if (object && x >= object->x && x < object->x + object->w && y >= object->y &&
            y < object->y + object->h) {
            level = object->level;
        }
        return Grey(level + NoiseAt(x, y, frame));
    });
}

// A detector that has learned the still scene.
struct Learned {
    explicit Learned(std::vector<util::PercentRect> mask = {}) {
        detector.setMask(std::move(mask));
        // Three frames more than learning takes, so the detector is already computing when a test
        // gets it.
        for (int k = 0; k < RegionsDetector::kLearningFrames + 3; ++k) {
            double value = -1.0;
            last = detector.compare(Scene(k), value);
        }
    }
    double compare(const frame::Frame& frame) {
        double value = -1.0;
        last = detector.compare(frame, value);
        return value;
    }
    RegionsDetector detector;
    Comparison last = Comparison::NoValue;
};

TEST(RegionsDetector, LearnsFirstThenSeesAStillScene) {
    RegionsDetector detector;
    for (int k = 0; k < RegionsDetector::kLearningFrames; ++k) {
        double value = -1.0;
        EXPECT_EQ(Comparison::Learning, detector.compare(Scene(k), value)) << k;
        // Learning still writes a value, 0, unlike the empty frame further down, which leaves the
        // variable as it was.
        EXPECT_EQ(0.0, value);
    }
    for (int k = 0; k < 20; ++k) {
        double value = -1.0;
        EXPECT_EQ(Comparison::Computed, detector.compare(Scene(100 + k), value));
        EXPECT_EQ(0.0, value) << k;
    }
    double value = 7.0;
    EXPECT_EQ(Comparison::NoValue, detector.compare(frame::Frame(), value));
    EXPECT_EQ(7.0, value);
}

TEST(RegionsDetector, UniformLightChangesAreNoMotion) {
    const struct {
        const char* name;
        std::function<int(int)> light;
    } cases[] = {
        {"gain x0.7", [](int v) { return v * 7 / 10; }},
        {"gain x1.3", [](int v) { return v * 13 / 10; }},
        {"offset +30", [](int v) { return v + 30; }},
        {"offset -25", [](int v) { return v - 25; }},
    };
    for (const auto& c : cases) {
        Learned learned;
        EXPECT_EQ(0.0, learned.compare(Scene(50, c.light))) << c.name;
        EXPECT_EQ(Comparison::Computed, learned.last) << c.name;
        // The whole picture changes at once here, yet it must not pass for a light switch, which
        // would also report 0 but go back to learning.
        EXPECT_FALSE(learned.detector.seen().lightSwitch) << c.name;
    }
}

TEST(RegionsDetector, LightOnPartOfThePictureIsNoMotion) {
    // A third of the picture, a shadow or sun: its edge on the cells' edges, then
    // through a column of cells (the edge of the light, next to cells lit anew).
    for (const int edge : {48, 52}) {
        // Edge 48 lies between two cells, as 48 / 8 = 6. Edge 52 halves the seventh column of
        // cells, pixels 48 to 55, where no single gain fits the whole cell.
        for (const double gain : {0.6, 1.5}) {
            Learned learned;
            const frame::Frame lit = MakeFrame(kW, kH, [gain, edge](int x, int y) {
                const int level = Level(x, y) + NoiseAt(x, y, 50);
                return Grey(x < edge ? static_cast<int>(level * gain) : level);
            });
            EXPECT_EQ(0.0, learned.compare(lit)) << gain << " " << edge;
            EXPECT_EQ(Comparison::Computed, learned.last) << gain << " " << edge;
        }
    }
    // An object that stands where no light changed is motion all the same.
    Learned learned;
    const frame::Frame both = MakeFrame(kW, kH, [](int x, int y) {
        const int level = Level(x, y) + NoiseAt(x, y, 50);
        // Columns 100 to 109 lie well to the right of the light's edge at 52, so the object's
        // cells have unlit neighbours.
        if (x >= 100 && x < 110 && y >= 40 && y < 60) {
            return Grey(20);
        }
        return Grey(x < 52 ? level * 3 / 2 : level);
    });
    EXPECT_GT(learned.compare(both), 0.0);
}

TEST(RegionsDetector, ASmallObjectIsMotionWhereverItStands) {
    // 6 x 10 pixels: under 0.5 % of the picture, one or a few cells.
    for (const auto& [x, y] : {std::pair{3, 5}, std::pair{60, 40}, std::pair{118, 84}}) {
        Learned learned;
        const double value = learned.compare(Scene(50, {}, Object{x, y, 6, 10, 230}));
        EXPECT_EQ(Comparison::Computed, learned.last);
        EXPECT_GT(value, 0.0) << x << "," << y;
        // Each position straddles two columns and two rows of cells. Four changed cells of 192
        // would be about 2.1, and a value under 5 allows at most nine.
        EXPECT_LT(value, 5.0) << x << "," << y;
        EXPECT_EQ(100.0 * learned.detector.seen().changedCells / 192, value);
    }
    // A dark coat over the lit scene changes it too: no cell's gain explains it.
    Learned dark;
    // The object touches 2 x 4 cells. A value above 1.0 needs at least two of them, as one gives
    // only 0.52.
    EXPECT_GT(dark.compare(Scene(50, {}, Object{40, 30, 16, 24, 10})), 1.0);
}

TEST(RegionsDetector, ALightSwitchRelearnsAndStartsNothing) {
    Learned learned;
    // The scene inverted: most cells change at once, as when the infrared mode starts.
    const auto inverted = [](int v) { return 255 - v; };
    // The frame with the switch yields 0 although most cells changed, and it already counts as the
    // first of the new learning frames, which is why the loop below starts at 1.
    EXPECT_EQ(0.0, learned.compare(Scene(50, inverted)));
    EXPECT_EQ(Comparison::Learning, learned.last);
    EXPECT_TRUE(learned.detector.seen().lightSwitch);
    EXPECT_EQ(1, learned.detector.seen().lightSwitches);
    for (int k = 1; k < RegionsDetector::kLearningFrames; ++k) {
        learned.compare(Scene(50 + k, inverted));
        EXPECT_EQ(Comparison::Learning, learned.last) << k;
    }
    // The new scene is the reference now: still is still, an object is motion.
    EXPECT_EQ(0.0, learned.compare(Scene(60, inverted)));
    EXPECT_EQ(Comparison::Computed, learned.last);
    EXPECT_GT(learned.compare(Scene(61, inverted, Object{50, 50, 10, 10, 250})), 0.0);
}

TEST(RegionsDetector, TheMaskHidesItsCells) {
    const Object object{64, 48, 12, 12, 240};  // the lower right quarter's corner
    Learned open;
    EXPECT_GT(open.compare(Scene(50, {}, object)), 0.0);

    Learned masked({{50, 50, 100, 100}});
    EXPECT_EQ(0.0, masked.compare(Scene(50, {}, object)));
    EXPECT_EQ(Comparison::Computed, masked.last);
    // The mask starts at pixel (64, 48), the middle of the picture, and covers 8 x 6 = 48 cells.
    EXPECT_EQ(192 - 48, masked.detector.seen().cells);
    // Outside the mask it still sees, as a share of the cells it watches.
    const double value = masked.compare(Scene(51, {}, Object{10, 10, 12, 12, 240}));
    EXPECT_GT(value, 0.0);
    // With 144 cells watched, one changed cell weighs 100 / 144, about 0.69, instead of 0.52.
    EXPECT_EQ(100.0 * masked.detector.seen().changedCells / (192 - 48), value);

    RegionsDetector blind;
    blind.setMask({{0, 0, 100, 100}});
    double unchanged = 3.0;
    // With no cell left there is nothing to take a share of, so the result is NoValue rather than
    // 0.
    EXPECT_EQ(Comparison::NoValue, blind.compare(Scene(0), unchanged));
    EXPECT_EQ(3.0, unchanged);
}

TEST(RegionsDetector, ANewFrameSizeLearnsAfresh) {
    Learned learned;
    double value = -1.0;
    // What was learned belongs to 128 x 96 pixels. A 64 x 48 frame cannot be held against it, so
    // learning starts over instead of motion being reported.
    EXPECT_EQ(Comparison::Learning,
              learned.detector.compare(
                  MakeFrame(64, 48, [](int x, int y) { return Grey(Level(x, y)); }), value));
}

TEST(CompareFramesWithAMask, EmptyIsTheDiagonalsBitForBit) {
    const frame::Frame a = Scene(1);
    const frame::Frame b = Scene(2, {}, Object{20, 20, 30, 30, 250});
    double plain = -1.0;
    // Different start values keep the equality below from holding if neither call writes.
    double masked = -2.0;
    ASSERT_EQ(Comparison::Computed, CompareFrames(b, a, plain));
    ASSERT_EQ(Comparison::Computed, CompareFrames(b, a, {}, masked));
    EXPECT_EQ(plain, masked);
    Detector detector;
    double viaDetector = -3.0;
    ASSERT_EQ(Comparison::Computed, detector.compare(b, a, viaDetector));
    EXPECT_EQ(plain, viaDetector);
}

TEST(CompareFramesWithAMask, MaskedPointsAreLeftOut) {
    // Both frames use noise pattern 1, so they differ in the object's pixels alone.
    const frame::Frame a = Scene(1);
    const frame::Frame b = Scene(1, {}, Object{20, 10, 20, 20, 250});  // on the falling diagonal
    double open = 0.0;
    ASSERT_EQ(Comparison::Computed, CompareFrames(b, a, open));
    EXPECT_GT(open, 1.0);
    double masked = -1.0;
    // In pixels the mask spans about 13 to 51 across and 5 to 38 down, around the object at 20..39
    // by 10..29. The samples that remain are equal in both frames, so the change is 0.
    ASSERT_EQ(Comparison::Computed, CompareFrames(b, a, {{10, 5, 40, 40}}, masked));
    EXPECT_NEAR(0.0, masked, 1e-9);
    double none = 5.0;
    EXPECT_EQ(Comparison::NoValue, CompareFrames(b, a, {{0, 0, 100, 100}}, none));
    EXPECT_EQ(5.0, none);
}

TEST(ParseDetectionSettings, Cases) {
    struct Case {
        std::string method, minFrames, mask;
        DetectionSettings expected;
        std::vector<std::string> problems;  // a part of each sentence
    };
    // Each field is judged by itself: a bad one falls back to its default and adds a sentence,
    // method before Min_Frames, while the good ones are kept. A mask loses just its faulty
    // rectangle, as in the last case.
    const Case cases[] = {
        {"diagonal", "1", "", {}, {}},
        {"Regions", "3", "0,0,10,10", {Method::Regions, 3, {{0, 0, 10, 10}}}, {}},
        {"motion",
         "0",
         "",
         {},
         {"\"motion\" is neither diagonal nor regions: using diagonal", "1"}},
        {"regions",
         "-4",
         "",
         {Method::Regions, 1, {}},
         {"Min_Frames -4 is not a whole number of at least 1: using 1"}},
        {"diagonal", "x", "", {}, {"Min_Frames x"}},
        {"diagonal",
         "2",
         "0,0,10,10;5,5,1,9",
         {Method::Diagonal, 2, {{0, 0, 10, 10}}},
         {"Mask: \"5,5,1,9\" has x2 not greater than x1, left out: using \"0,0,10,10\""}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> problems;
        EXPECT_EQ(c.expected, ParseDetectionSettings(c.method, c.minFrames, c.mask, problems))
            << c.method << " " << c.minFrames << " " << c.mask;
        // Ends the test when the counts differ, since the loop could otherwise index past the
        // expected sentences.
        ASSERT_EQ(c.problems.size(), problems.size()) << c.method << " " << c.minFrames;
        for (std::size_t k = 0; k < problems.size(); ++k) {
            EXPECT_THAT(problems[k], HasSubstr(c.problems[k]));
        }
    }
}

TEST(Detector, ChoosesTheRegionsOnlyWhenAsked) {
    Detector detector;
    EXPECT_EQ(nullptr, detector.regionsSeen());
    detector.configure({.method = Method::Regions, .minFrames = 1, .mask = {}});
    ASSERT_NE(nullptr, detector.regionsSeen());
    double value = -1.0;
    // The regions method compares with what it has learned, so an empty previous frame is no
    // obstacle, unlike for the diagonals.
    EXPECT_EQ(Comparison::Learning, detector.compare(Scene(0), frame::Frame(), value));
    EXPECT_EQ(Comparison::Learning, detector.compare(Scene(1), Scene(0), value));
    // The same settings again keep what was learned; others start afresh.
    detector.configure({.method = Method::Regions, .minFrames = 1, .mask = {}});
    // Starts at 2 because frames 0 and 1 already count. Had the repeated configure wiped them, the
    // frame after this loop would still be Learning.
    for (int k = 2; k < RegionsDetector::kLearningFrames; ++k) {
        EXPECT_EQ(Comparison::Learning, detector.compare(Scene(k), Scene(k - 1), value));
    }
    EXPECT_EQ(Comparison::Computed, detector.compare(Scene(9), Scene(8), value));
    detector.configure({.method = Method::Regions, .minFrames = 1, .mask = {{0, 0, 10, 10}}});
    EXPECT_EQ(Comparison::Learning, detector.compare(Scene(10), Scene(9), value));
    detector.configure({});
    EXPECT_EQ(nullptr, detector.regionsSeen());
}

// Min_Frames, with the trigger armed long ago and no delays.
TEST(MinFrames, StartsAfterThatManyNewFramesInARowAbove) {
    struct Case {
        const char* name;
        std::int32_t minFrames;
        std::vector<double> changes;  // one per new frame; a negative one is a still frame
        std::vector<bool> recording;  // after each
    };
    const Case cases[] = {
        {"1 starts on the first", 1, {0, 9, 0}, {false, true, true}},
        {"2 waits for the second", 2, {9, 9, 0}, {false, true, true}},
        {"a frame below starts the count again",
         2,
         {9, 0, 9, 0, 9, 9},
         {false, false, false, false, false, true}},
        {"a still frame does too", 2, {9, -1, 9, 9}, {false, false, false, true}},
        {"3", 3, {9, 9, 9}, {false, false, true}},
        {"once recording, one frame holds it", 2, {9, 9, 0, 9}, {false, true, true, true}},
    };
    for (const Case& c : cases) {
        TriggerState state;
        fakes::FakeTickClock ticks;
        state.Min_Frames = c.minFrames;
        state.Threshold_Percent = 5;
        state.Delay_Before_Ms = 0;
        // Far longer than the 1200 ms of the longest case, so no recording stops and the
        // expectations show the start rule alone.
        state.Delay_After_Ms = 100000;
        BTN_Start_Stop_Rec_DetectClick(state, true, ticks);
        std::vector<bool> recording;
        for (const double change : c.changes) {
            // Time moves before the frame is handled, so even the first one comes 200 ms after
            // arming and is past the delay of 0.
            ticks.advance(200);
            if (change < 0) {
                // Change_Percent still holds the 9 of the frame before, which must not count: the
                // run goes 1, 0, 1, 2 and the recording starts at the fourth frame.
                UpdateTriggerStill(state, ticks);
            } else {
                state.Change_Percent = change;
                // The return value tells whether this frame is above the threshold, also when the
                // run is still too short to record.
                EXPECT_EQ(change > 5, UpdateTrigger(state, ticks)) << c.name;
            }
            recording.push_back(state.Rec_Motion);
        }
        EXPECT_EQ(c.recording, recording) << c.name;
    }
}

}  // namespace
}  // namespace vardeno::detect
