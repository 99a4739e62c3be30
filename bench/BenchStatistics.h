#pragma once
// The spread over a benchmark's repetitions: min and max beside Google Benchmark's mean and median.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace vardeno::bench {

inline double Min(const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end());
}
inline double Max(const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
}

// For ->Apply() on a benchmark with repetitions.
inline void MinAndMax(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", Min)->ComputeStatistics("max", Max);
}

}  // namespace vardeno::bench
