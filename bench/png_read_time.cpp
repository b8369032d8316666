// kevra's reading of a PNG still into its world, alone, as `kevra render`
// reads one (StartPngWorld, at the default memory budget): the time until
// the world is handed over (the render starts then) and until its last row
// has arrived, beside libpng's row-by-row read into the same world
// (ReadPngWorld), in alternating runs; medians of each.
//
//   kevra_png_read_time IN.png [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Timing.h"
#include "png/Png.h"
#include "run/MemoryBudget.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

simhost::Depth DepthOf(const kevra::PngHeader &header) {
    return header.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kevra_png_read_time IN.png [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc == 3 ? std::atoi(argv[2]) : 7;
    const std::uint64_t budget = kevra::DefaultMemoryBudget();
    std::vector<double> handed, arrived, row_by_row;
    try {
        for (int r = 0; r < runs; ++r) {
            for (int which = 0; which < 2; ++which) {
                kevra::ColorDescription color;
                const auto start = Clock::now();
                if ((which + r) % 2 == 0) {
                    std::unique_ptr<kevra::PngWorldDecoding> decoding;
                    auto world = kevra::StartPngWorld(path, DepthOf, &color, budget, &decoding);
                    handed.push_back(Since(start));
                    if (decoding) decoding->Finish();
                    arrived.push_back(Since(start));
                } else {
                    auto world = kevra::ReadPngWorld(path, DepthOf, &color, budget);
                    row_by_row.push_back(Since(start));
                }
            }
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kevra_png_read_time: %s\n", e.what());
        return 1;
    }
    std::printf("world handed over %.4f s, every row in %.4f s; libpng row by row %.4f s (medians of %d)\n",
                kevra_bench::Median(handed), kevra_bench::Median(arrived), kevra_bench::Median(row_by_row), runs);
    return 0;
}
