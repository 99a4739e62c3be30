#pragma once
// Where a frame's pixels come from when they are not made yet: a camera's own
// buffer in its own format, converted only where a step reads it.

#include <cstdint>
#include <span>

namespace vardeno::frame {

class PixelBuffer;

struct Point {
    int x = 0;
    int y = 0;
};

// Every pixel written equals the one converting the whole picture gives, the
// top byte 0. Calls may come from any thread; the source is immutable.
class PixelSource {
  public:
    virtual ~PixelSource() = default;

    // The whole picture; the buffer has the source's size.
    virtual void convert(PixelBuffer& out) const = 0;

    // out[k] is pixel points[k].
    virtual void pick(std::span<const Point> points, std::span<std::uint32_t> out) const = 0;

    // out[j * columns.size() + i] is pixel (columns[i], rows[j]): a scaled picture
    // in one pass.
    virtual void pickGrid(std::span<const int> columns, std::span<const int> rows,
                          std::span<std::uint32_t> out) const = 0;
};

}  // namespace vardeno::frame
