#pragma once
// The regions detector: how much of the picture changed against a reference it
// learns, with the light's changes taken out. The picture is read as a grid of
// cells, each from a few picked pixels' luma (BT.601); the value is the share of
// cells changed, in percent.
//
// Per new frame: the reference's cell means are fitted to the frame's, new = a x
// old + b, robustly (least squares and a median start, each refitted on the cells
// near it), so a uniform change of gain, offset or exposure is no change. Each cell
// is then fitted once more on its own: an offset and a gain within 0.35..3 times
// the global one that may change linearly across the cell, so the light of a
// shadow or of sun falling on it is no change, while an object over part of it
// is. A cell has changed when enough of its pixels lie off that fit by more than
// three times its noise, learned per cell while nothing moves (a dim noisy scene
// raises its own floor). Changed cells next to cells lit anew that did not change
// are the edge of that light and do not count. A frame where most cells are off the
// global fit at once is a light switch (lights, the camera's infrared mode): the
// reference is learned afresh and nothing starts.

#include <cstdint>
#include <vector>

#include "detect/ChangeDetector.h"
#include "frame/Frame.h"
#include "util/PercentRects.h"

namespace vardeno::detect {

class RegionsDetector {
  public:
    static constexpr int kCellsX = 16;
    static constexpr int kCellsY = 12;
    static constexpr int kPerCellX = 8;  // picked pixels per cell, across and down
    static constexpr int kPerCellY = 8;
    // A light switch: more than this share of the cells off the global fit at once.
    static constexpr double kLightSwitchPercent = 50.0;
    // Frames after a (re)start that only learn.
    static constexpr int kLearningFrames = 4;

    // Cells whose centre lies in one of the rectangles are left out of everything.
    // A new mask learns afresh.
    void setMask(std::vector<util::PercentRect> mask);

    // Compares the newest frame with the reference and learns from it. Computed: the
    // value is in Change_Percent. Learning: Change_Percent is 0 (the start, a new
    // frame size, a light switch). NoValue: an empty frame or every cell masked,
    // Change_Percent left alone.
    Comparison compare(const frame::Frame& newest, double& Change_Percent);

    // What the last compare saw, for the benchmark and the tests.
    struct Seen {
        bool lightSwitch = false;  // the last frame was one
        std::int64_t lightSwitches = 0;
        int changedCells = 0;
        int offGlobalCells = 0;  // changed against the global fit alone
        double gain = 1.0;       // the global fit: new = gain x reference + offset
        double offset = 0.0;
        int cells = 0;  // not masked
    };
    const Seen& seen() const { return seen_; }
    // Per cell, row by row: changed in the last frame.
    const std::vector<bool>& changedCells() const { return changed_; }

  private:
    void layout(int width, int height);
    void relearn();
    void lumaOf(const frame::Frame& frame);

    std::vector<util::PercentRect> mask_;
    int width_ = -1;
    int height_ = -1;
    std::vector<int> columns_;
    std::vector<int> rows_;
    std::vector<std::uint32_t> picked_;
    std::vector<float> luma_;       // the newest frame's picked pixels
    std::vector<float> reference_;  // what the scene looks like, per picked pixel
    std::vector<float> noise_;      // per cell: the residual's spread while still
    std::vector<bool> masked_;      // per cell
    std::vector<bool> changed_;     // per cell, of the last frame
    std::vector<int> relit_;        // per cell: frames left of counting as lit anew
    std::vector<bool> relitNow_;    // per cell: lit anew in the last frame
    std::vector<float> cellNew_;    // per cell: means, for the global fit
    std::vector<float> cellRef_;
    std::vector<float> scratch_;
    int learned_ = 0;  // frames learned since the last (re)start
    Seen seen_;
};

}  // namespace vardeno::detect
