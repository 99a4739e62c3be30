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

void DiagonalSamples(const capture::Frame& frame, std::vector<std::int32_t>& series) {
    const int width = frame.width();
    const int height = frame.height();
    if (height <= 0 || width <= 0) {
        series.clear();
        return;
    }
    const double ratio = static_cast<double>(width) / static_cast<double>(height);
    const long double extendedRatio = ratio;
    series.resize(2 * static_cast<std::size_t>(width));
    for (int i = 0; i < width; ++i) {
        const auto quotient = static_cast<long double>(i) / extendedRatio;
        // The quotient never reaches the height; the bound only keeps reads inside.
        const int row = std::min(static_cast<int>(quotient), height - 1);
        const std::uint32_t* pixels = frame.row(row);
        series[2 * static_cast<std::size_t>(i)] = static_cast<std::int32_t>(pixels[i]);
        series[2 * static_cast<std::size_t>(i) + 1] =
            static_cast<std::int32_t>(pixels[width - 1 - i]);
    }
}

namespace {

double Mean(const std::vector<std::int32_t>& series) {
    double sum = 0.0;
    for (const std::int32_t sample : series) {
        sum = static_cast<double>(static_cast<long double>(sum) + sample);
    }
    return static_cast<double>(static_cast<long double>(sum) /
                               static_cast<long double>(series.size()));
}

}  // namespace

bool CompareImages(const capture::Frame& newest, const capture::Frame& previous,
                   double& Change_Percent) {
    // Kept per thread so a call allocates nothing once the widths have been seen.
    thread_local std::vector<std::int32_t> seriesA;
    thread_local std::vector<std::int32_t> seriesB;
    DiagonalSamples(previous, seriesA);
    DiagonalSamples(newest, seriesB);
    const std::size_t n = seriesA.size();
    if (n == 0 || n != seriesB.size()) {
        return false;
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
        return false;
    }
    const auto r = static_cast<double>(
        sxy / (static_cast<long double>(rootA) * static_cast<long double>(rootB)));
    Change_Percent = static_cast<double>((1.0L - r) * 100.0L);
    return true;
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
