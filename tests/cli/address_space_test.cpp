// How many frames render at once under an address-space limit.
#include "run/AddressSpace.h"

#include <gtest/gtest.h>

namespace kevra {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A lane per frame at once and nothing else, as with a frame per core.
PipelineShape Lanes(int lanes, int) {
    PipelineShape shape;
    shape.lanes = lanes;
    return shape;
}

TEST(AddressSpace, FewerLanesRunWhenTheirThreadsAndFramesDoNotFit) {
    const std::uint64_t pools = static_cast<std::uint64_t>(RunThreads(Lanes(1, 1), 1) - 1) * 8 * kMiB;
    struct Case {
        std::optional<std::uint64_t> left;
        std::uint64_t frame_bytes;
        int lanes, cores;  // expected, and the budget in MiB
        std::uint64_t budget;
    } cases[] = {
        {std::nullopt, 100 * kMiB, 300, 15, 4096},  // no limit: as asked
        {pools + 300 * 9 * kMiB, 1 * kMiB, 300, 15, 300},
        {pools + 100 * 9 * kMiB, 1 * kMiB, 100, 15, 100},  // each lane: its stack and its frame
        {pools + 100 * 8 * kMiB, 1 * kMiB, 88, 15, 96},
        {pools + 9 * 8 * kMiB + 50 * kMiB, 50 * kMiB, 1, 5, 50},  // one lane, its iterator and encoder on 5 cores
        {pools, 50 * kMiB, 1, 1, 1},                              // not even that: one at a time, refused by its budget
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.left ? *c.left / kMiB : 0);
        const AddressSpace space{c.left, 8 * kMiB, 0};
        const WorkerFit fit = FitWorkers(300, 15, 4096 * kMiB, c.frame_bytes, space, Lanes);
        EXPECT_EQ(fit.lanes, c.lanes);
        EXPECT_EQ(fit.cores, c.cores);
        EXPECT_EQ(fit.budget, c.budget * kMiB);
    }
}

}  // namespace
}  // namespace kevra
