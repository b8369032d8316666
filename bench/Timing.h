// Wall-clock timing of single runs and medians of several, for benchmarks
// that alternate two runs and report the ratio of their medians: alternating
// keeps slow drifts of a shared machine out of the ratio, the median keeps
// out single stalls.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace kevra_bench {

template <typename Run>
double SecondsOf(Run &&run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace kevra_bench
