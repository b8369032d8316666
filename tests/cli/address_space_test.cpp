// How many frames render at once under an address-space limit.
#include "run/AddressSpace.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "base/Sanitizers.h"
#include "media/MediaModule.h"

namespace kevra {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

// A sanitizer's allocator and shadow memory map what a plain build does not.
constexpr bool kSanitized = KEVRA_SANITIZER_ALLOCATOR != 0;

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

std::uint64_t MappedNow() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What a run sets aside for the modules it has not loaded is what loading
// them maps (a little more, never less), and nothing once they are loaded.
TEST(AddressSpace, TheModulesNotLoadedAreSetAsideAsTheyMap) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime maps memory of its own as libraries load";
    auto load_and_compare = [](bool video_first) {
        if (video_first) VideoMedia();
        const std::uint64_t set_aside = UnloadedMediaBytes(), before = MappedNow();
        ImageMedia();
        VideoMedia();
        const std::uint64_t mapped = MappedNow() - before, left = UnloadedMediaBytes();
        std::fprintf(stderr, "set aside %llu MiB, mapped %llu MiB, then %llu MiB\n",
                     static_cast<unsigned long long>(set_aside / kMiB), static_cast<unsigned long long>(mapped / kMiB),
                     static_cast<unsigned long long>(left / kMiB));
        std::_Exit(set_aside >= mapped && set_aside <= mapped + mapped / 4 && left == 0 ? 0 : 1);
    };
    // Each in a process of its own that has loaded neither module yet.
    EXPECT_EXIT(load_and_compare(false), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(load_and_compare(true), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kevra
