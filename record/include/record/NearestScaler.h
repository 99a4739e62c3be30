#pragma once
// Stretches a frame onto a fixed size by dropping or repeating pixels, with no
// smoothing, so the proportions of the frame are not kept.

#include <cstdint>
#include <vector>

#include "frame/Frame.h"

namespace vardeno::record {

// The source pixel whose span covers the centre of destination pixel `i`, when
// `sourceSize` pixels are stretched onto `size`.
inline int NearestSource(int i, int sourceSize, int size) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * sourceSize /
                            (2 * static_cast<std::int64_t>(size)));
}

class NearestScaler {
  public:
    // Fills `out` with width x height packed pixels. An empty frame gives black.
    void scale(const frame::Frame& frame, int width, int height, std::vector<std::uint32_t>& out);

  private:
    // Kept between calls: the camera's size and the chosen size rarely change.
    std::vector<int> columns_;
    std::vector<int> rows_;
    int sourceWidth_ = -1;
    int sourceHeight_ = -1;
};

}  // namespace vardeno::record
