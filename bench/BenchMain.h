// The shared main of the benchmark programs: --full (ours) registers every
// combination instead of the representative subset; every other argument
// goes to Google Benchmark.
#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace kevra_bench {

inline int RunBenchmarks(int argc, char **argv, void (*register_all)(bool full)) {
    bool full = false;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--full") == 0) {
            full = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    register_all(full);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kevra_bench
