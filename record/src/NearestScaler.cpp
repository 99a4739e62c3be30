/*
 * Resizes a frame by picking source pixels through a column table and a row table, both kept
 * between calls and refilled only when a size changes.
 */
#include "record/NearestScaler.h"

#include <algorithm>
#include <cstddef>

namespace vardeno::record {

namespace {

void FillTable(std::vector<int>& table, int sourceSize, int size) {
    table.resize(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        table[static_cast<std::size_t>(i)] = NearestSource(i, sourceSize, size);
    }
}

}  // namespace

void NearestScaler::scale(const frame::Frame& frame, int width, int height,
                          std::vector<std::uint32_t>& out) {
    // A negative size counts as 0; cast directly to size_t it would ask for a huge buffer.
    const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
    const std::size_t h = static_cast<std::size_t>(std::max(height, 0));
    out.resize(w * h);
    if (frame.empty()) {
        // resize keeps old elements, so a reused buffer would still show the previous picture.
        std::fill(out.begin(), out.end(), 0U);
        return;
    }
    // The table's length doubles as the output width it was filled for.
    if (frame.width() != sourceWidth_ || columns_.size() != w) {
        FillTable(columns_, frame.width(), static_cast<int>(w));
        sourceWidth_ = frame.width();
    }
    if (frame.height() != sourceHeight_ || rows_.size() != h) {
        FillTable(rows_, frame.height(), static_cast<int>(h));
        sourceHeight_ = frame.height();
    }
    // A camera's raw frame converts only the picked pixels, in the same pass.
    frame.pickGrid(columns_, rows_, out);
}

}  // namespace vardeno::record
