#pragma once
// How much the newest frame differs from the previous one: (1 - r) x 100, r the
// Pearson correlation of samples taken along the two diagonals of each frame.

#include <cstdint>
#include <vector>

#include "frame/Frame.h"
#include "util/PercentRects.h"

namespace vardeno::detect {

// Computes the change between the two frames into Change_Percent and returns
// true; returns false and leaves Change_Percent alone when no value can be
// computed (empty frame, widths differ, a uniform frame). The value does not
// depend on the order of the arguments.
bool CompareImages(const frame::Frame& newest, const frame::Frame& previous,
                   double& Change_Percent);

// What CompareImages found, with the uniform frame told apart from a frame that
// cannot be compared at all: a uniform picture (lens covered, lights off) is a
// still scene for the trigger, while a missing or resized frame tells nothing.
// Learning is the regions detector's own: its reference is being learned (at the
// start, after a new frame size or a light switch), a still scene with the value 0.
enum class Comparison { Computed, Uniform, NoValue, Learning };
Comparison CompareFrames(const frame::Frame& newest, const frame::Frame& previous,
                         double& Change_Percent);

// The same with the diagonals' points inside any of the mask's rectangles left out
// of both series (each frame's points by its own size). An empty mask gives the
// value above bit for bit; a mask that leaves the two series of different lengths,
// or no point at all, gives NoValue.
Comparison CompareFrames(const frame::Frame& newest, const frame::Frame& previous,
                         const std::vector<util::PercentRect>& mask, double& Change_Percent);

// What the change bar shows for a change value: truncated, limited to 0..100.
int ChangeBarValue(double Change_Percent);

// The samples of one frame in the order they are compared: for each column i,
// the pixel on the falling diagonal, then the one at the mirrored column of the
// same row. Packed values; 2 x width of them, none when the height is 0.
void DiagonalSamples(const frame::Frame& frame, std::vector<std::int32_t>& series);

}  // namespace vardeno::detect
