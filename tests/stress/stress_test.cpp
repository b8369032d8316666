// Many renders at once: separate hosts on separate threads, each iterating
// with threads of its own, over different layers, depths, frames and
// settings. Every frame must be bit-identical to the same frame rendered
// alone with a single iterator thread, and every host's books must balance.
// Run under ThreadSanitizer, it also shows that the effect shares nothing
// between renders.
#include <atomic>
#include <cstdio>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/EffectHost.h"
#include "support/Layers.h"

namespace {

using simhost::Depth;
using simhost::World;

// One frame to render: a layer, its controls (Kevra and Height keyframed so
// that every frame of the clip differs) and the frame's time.
struct Job {
    Depth depth;
    A_long width, height;
    double shear_from, shear_to;
    double height_from, height_to;
    bool stretching, set_color;
    double floor_y;
    A_long frame;
};

std::vector<Job> Jobs() {
    const Depth depths[] = {Depth::k8, Depth::k16, Depth::kFloat};
    std::vector<Job> jobs;
    int n = 0;
    for (Depth depth : depths) {
        for (bool stretching : {false, true}) {
            for (bool set_color : {false, true}) {
                for (A_long frame : {0, 7, 19}) {
                    const A_long w = 48 + (n % 5) * 7;
                    const A_long h = 36 + (n % 3) * 5;
                    jobs.push_back(Job{depth, w, h, -80.0 + n, 140.0 - n, 100.0, -60.0 + 3 * n, stretching, set_color,
                                       h * (0.25 + 0.05 * (n % 4)), frame});
                    ++n;
                }
            }
        }
    }
    return jobs;
}

// A host with the effect set up for the job's layer and its controls set.
std::unique_ptr<kevra_support::EffectHost> HostFor(const Job &job, int iterator_threads) {
    simhost::HostOptions options;
    options.threads = iterator_threads;
    auto host = std::make_unique<kevra_support::EffectHost>(job.width, job.height, options);
    if (host->setup_err != PF_Err_NONE) return nullptr;
    simhost::ParamStore &params = host->params();
    auto keys = [](double from, double to) {
        simhost::ParamValue a, b;
        a.fixed = static_cast<PF_Fixed>(from * 65536);
        b.fixed = static_cast<PF_Fixed>(to * 65536);
        return std::vector<simhost::Keyframe>{{0.0, a}, {1.0, b}};
    };
    params.SetKeys(PARAM_SHEAR, keys(job.shear_from, job.shear_to));
    params.SetKeys(PARAM_HEIGHT, keys(job.height_from, job.height_to));
    params.SetCheck(PARAM_STRETCHING, job.stretching);
    params.SetCheck(PARAM_SET_COLOR, job.set_color);
    params.SetColor(PARAM_COLOR, PF_Pixel{255, 40, 160, 220});
    params.SetPoint(PARAM_FLOOR, job.width / 2.0, job.floor_y);
    return host;
}

// The job's frame; null if the host or the render failed.
std::unique_ptr<World> Render(const Job &job, int iterator_threads, bool *balanced) {
    const std::unique_ptr<kevra_support::EffectHost> fx = HostFor(job, iterator_threads);
    if (!fx) return nullptr;
    World layer = kevra_support::TranslucentPatternLayer(job.width, job.height, job.depth);
    simhost::FrameResult r = fx->host.RenderFrame(layer, simhost::HostTime{job.frame, 1, 24});
    *balanced = fx->host.record().Balanced();
    if (r.err != PF_Err_NONE || !r.output) return nullptr;
    return std::move(r.output);
}

TEST(Stress, ConcurrentRendersMatchTheirSingleThreadedRenders) {
    const std::vector<Job> jobs = Jobs();
    std::vector<std::unique_ptr<World>> references;
    for (const Job &job : jobs) {
        bool balanced = false;
        references.push_back(Render(job, 1, &balanced));
        ASSERT_TRUE(references.back()) << "reference render " << references.size() - 1 << " failed";
        ASSERT_TRUE(balanced);
    }

    // Every render thread takes every job in turn, from a different starting
    // point, so that different frames and settings always run side by side.
    constexpr int kRenderThreads = 8;
    constexpr int kIteratorThreads = 3;
    constexpr int kRounds = 4;
    std::atomic<int> rendered{0}, mismatched{0}, failed{0}, unbalanced{0};
    std::latch start(kRenderThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kRenderThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                for (std::size_t i = 0; i < jobs.size(); i += kRenderThreads) {
                    const std::size_t index = (i + t + round * 3) % jobs.size();
                    bool balanced = false;
                    const std::unique_ptr<World> frame = Render(jobs[index], kIteratorThreads, &balanced);
                    ++rendered;
                    if (!frame) {
                        ++failed;
                    } else if (!frame->SamePixels(*references[index]) || !frame->PaddingIntact()) {
                        ++mismatched;
                    }
                    if (!balanced) ++unbalanced;
                }
            }
        });
    }
    for (std::thread &thread : threads) thread.join();

    const int expected =
        kRenderThreads * kRounds * static_cast<int>((jobs.size() + kRenderThreads - 1) / kRenderThreads);
    EXPECT_EQ(rendered.load(), expected);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mismatched.load(), 0);
    EXPECT_EQ(unbalanced.load(), 0);
    std::printf("stress: %d concurrent renders (%d render threads, %d iterator threads each), %zu references\n",
                rendered.load(), kRenderThreads, kIteratorThreads, references.size());
}

}  // namespace
