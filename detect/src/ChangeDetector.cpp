#include "detect/ChangeDetector.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vardeno::detect {

// The arithmetic below keeps intermediates in long double (the x87 extended type
// with a 64-bit significand on x86-64) and rounds to double wherever a value is
// kept. The rounding points are part of the result: they decide, for example,
// which row a 176 x 144 frame is sampled at in column 11, and they keep the
// value independent of the order of the two frames.

namespace {

// A sample is the colour as red + 256 x green + 65536 x blue; the fourth byte of
// a pixel is padding and may hold anything.
constexpr std::uint32_t kColourBits = 0x00FFFFFF;

// The row read in each column.
void FillRows(int width, int height, std::vector<int>& rows) {
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const long double extendedRatio = ratio;
    rows.resize(static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const auto quotient = static_cast<long double>(i) / extendedRatio;
        // The quotient never reaches the height; the bound only keeps reads inside.
        rows[static_cast<std::size_t>(i)] = std::min(static_cast<int>(quotient), height - 1);
    }
}

// The two diagonals' pixels, interleaved as the series reads them: only these
// are converted from a camera's own format.
void FillPoints(int width, const std::vector<int>& rows, std::vector<frame::Point>& points) {
    points.resize(2 * static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const int y = rows[static_cast<std::size_t>(i)];
        points[2 * static_cast<std::size_t>(i)] = {i, y};
        points[2 * static_cast<std::size_t>(i) + 1] = {width - 1 - i, y};
    }
}

// Kept per thread so that a call allocates and divides nothing once the frame
// size has been seen.
struct Workspace {
    std::vector<int> rows;
    std::vector<frame::Point> points;
    int rowsWidth = -1;
    int rowsHeight = -1;
    std::vector<std::uint32_t> picked;
    std::vector<std::int32_t> seriesA;
    std::vector<std::int32_t> seriesB;

    std::vector<frame::Point> kept;
    std::vector<util::PixelRect> maskPixels;

    void sample(const frame::Frame& frame, std::vector<std::int32_t>& series,
                const std::vector<util::PercentRect>* mask = nullptr) {
        if (frame.height() <= 0 || frame.width() <= 0) {
            series.clear();
            return;
        }
        if (frame.width() != rowsWidth || frame.height() != rowsHeight) {
            FillRows(frame.width(), frame.height(), rows);
            FillPoints(frame.width(), rows, points);
            rowsWidth = frame.width();
            rowsHeight = frame.height();
        }
        const std::vector<frame::Point>& read = mask != nullptr ? keep(frame, *mask) : points;
        picked.resize(read.size());
        frame.pick(read, picked);
        series.resize(read.size());
        for (std::size_t k = 0; k < read.size(); ++k) {
            series[k] = static_cast<std::int32_t>(picked[k] & kColourBits);
        }
    }

    // The points outside every rectangle of the mask, in the series' order.
    const std::vector<frame::Point>& keep(const frame::Frame& frame,
                                          const std::vector<util::PercentRect>& mask) {
        maskPixels.clear();
        for (const util::PercentRect& rect : mask) {
            maskPixels.push_back(util::ToPixels(rect, frame.width(), frame.height()));
        }
        kept.clear();
        for (const frame::Point& p : points) {
            if (std::none_of(maskPixels.begin(), maskPixels.end(),
                             [&](const util::PixelRect& r) { return r.contains(p.x, p.y); })) {
                kept.push_back(p);
            }
        }
        return kept;
    }
};

double Mean(const std::vector<std::int32_t>& series) {
    double sum = 0.0;
    // Every partial sum is a whole number; below 2^53 a double holds it exactly,
    // so adding in 64-bit integers gives the same stored sums much faster.
    constexpr std::size_t kExactCount = (std::size_t{1} << 53) / (kColourBits + std::size_t{1});
    if (series.size() < kExactCount) {
        std::int64_t exact = 0;
        for (const std::int32_t sample : series) {
            exact += sample;
        }
        sum = static_cast<double>(exact);
    } else {
        for (const std::int32_t sample : series) {
            sum = static_cast<double>(static_cast<long double>(sum) + sample);
        }
    }
    return static_cast<double>(static_cast<long double>(sum) /
                               static_cast<long double>(series.size()));
}

}  // namespace

void DiagonalSamples(const frame::Frame& frame, std::vector<std::int32_t>& series) {
    Workspace workspace;
    workspace.sample(frame, series);
}

bool CompareImages(const frame::Frame& newest, const frame::Frame& previous,
                   double& Change_Percent) {
    return CompareFrames(newest, previous, Change_Percent) == Comparison::Computed;
}

Comparison CompareFrames(const frame::Frame& newest, const frame::Frame& previous,
                         double& Change_Percent) {
    static const std::vector<util::PercentRect> kNoMask;
    return CompareFrames(newest, previous, kNoMask, Change_Percent);
}

Comparison CompareFrames(const frame::Frame& newest, const frame::Frame& previous,
                         const std::vector<util::PercentRect>& mask, double& Change_Percent) {
    thread_local Workspace workspace;
    std::vector<std::int32_t>& seriesA = workspace.seriesA;
    std::vector<std::int32_t>& seriesB = workspace.seriesB;
    const std::vector<util::PercentRect>* masked = mask.empty() ? nullptr : &mask;
    workspace.sample(previous, seriesA, masked);
    workspace.sample(newest, seriesB, masked);
    const std::size_t n = seriesA.size();
    if (n == 0 || n != seriesB.size()) {
        return Comparison::NoValue;
    }

    const long double meanA = Mean(seriesA);
    const long double meanB = Mean(seriesB);
    double sxy = 0.0;
    double sxx = 0.0;
    double syy = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const long double dA = seriesA[k] - meanA;
        const long double dB = seriesB[k] - meanB;
        sxy = static_cast<double>(sxy + dA * dB);
        sxx = static_cast<double>(sxx + dA * dA);
        syy = static_cast<double>(syy + dB * dB);
    }
    const auto rootA = static_cast<double>(std::sqrt(static_cast<long double>(sxx)));
    const auto rootB = static_cast<double>(std::sqrt(static_cast<long double>(syy)));
    if (rootA == 0.0 || rootB == 0.0) {
        return Comparison::Uniform;
    }
    const auto r = static_cast<double>(
        sxy / (static_cast<long double>(rootA) * static_cast<long double>(rootB)));
    Change_Percent = static_cast<double>((1.0L - r) * 100.0L);
    return Comparison::Computed;
}

int ChangeBarValue(double Change_Percent) {
    // The bar's range is 0..100; NaN cannot come from the detector but must not
    // reach the integer conversion either.
    if (!(Change_Percent > 0.0)) {
        return 0;
    }
    if (Change_Percent >= 100.0) {
        return 100;
    }
    return static_cast<int>(Change_Percent);
}

}  // namespace vardeno::detect
