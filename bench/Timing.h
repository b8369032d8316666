// Wall-clock timing of single runs and medians of several, for benchmarks
// that alternate two runs and report their ratio: each pair of runs, one
// right after the other, meets the same load of a shared machine, and the
// median of the pairs' ratios keeps out the pairs a stall fell into.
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

// The median of a[i] / b[i].
inline double MedianRatio(const std::vector<double> &a, const std::vector<double> &b) {
    std::vector<double> r;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (b[i] > 0) r.push_back(a[i] / b[i]);
    }
    return Median(r);
}

}  // namespace kevra_bench
