// The effect in the simulated host, as ratios measured in one run:
//   Frame/<scene>       the whole frame (FRAME_SETUP + RENDER through MainEntry)
//                       against its floor, the same pixels sampled with no effect
//                       in between; frame/floor is the effect's overhead.
//   HeightCost/<scene>  a frame at Height 5 % against one at 100 %, per output
//                       pixel: what the growing sampling box costs.
//   Threads/<scene>/N   the same frame on N iterator threads against one thread,
//                       to be read against N itself.
// Without --full a representative subset runs; with it, every combination.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FrameRig.h"
#include "BenchMain.h"
#include "Scene.h"
#include "Timing.h"

namespace kevra_bench {
namespace {

using simhost::Depth;

// Compares the two outputs once before timing, because the ratio means something only if both runs
// produce the same pixels. Each iteration then times one frame and one floor, back to back.
void FrameAgainstFloor(benchmark::State &state, Scene scene) {
    FrameRig rig(scene);
    if (!rig.FloorMatchesFrame()) {
        state.SkipWithError("the floor's output differs from the frame's");
        return;
    }
    std::vector<double> frame, floor;
    for (auto _ : state) {
        PF_Err err = PF_Err_NONE;
        frame.push_back(SecondsOf([&] { err |= rig.RunFrame(); }));
        floor.push_back(SecondsOf([&] { err |= rig.RunFloor(); }));
        if (err != PF_Err_NONE) {
            state.SkipWithError("a run failed");
            return;
        }
        // Google Benchmark is given the frame's time alone; the floor's time reaches the report
        // only through the counters.
        state.SetIterationTime(frame.back());
    }
    const double px = static_cast<double>(rig.output_pixels());
    state.counters["out_Mpx"] = px / 1e6;
    state.counters["frame_ns_px"] = Median(frame) / px * 1e9;
    // RunFloor returns at once for a collapsed scene, so a floor time or ratio would describe no
    // work. The frame counters set above remain.
    if (rig.collapsed()) {
        state.SetLabel("collapsed: cleared, nothing sampled");
        return;
    }
    state.counters["floor_ns_px"] = Median(floor) / px * 1e9;
    state.counters["frame/floor"] = MedianRatio(frame, floor);
}

// Overrides the height of the given scene with 100 and 5, so only its other settings matter. Two
// rigs are needed because a rig fixes its parameters and output size when it is built.
void HeightCost(benchmark::State &state, Scene scene, int threads) {
    Scene low = scene;
    scene.height_pct = 100;
    low.height_pct = 5;
    FrameRig full(scene), shrunk(low);
    full.SetThreads(threads);
    shrunk.SetThreads(threads);
    if (full.collapsed() || shrunk.collapsed()) {
        state.SkipWithError("collapsed: nothing sampled");
        return;
    }
    std::vector<double> t100, t5;
    for (auto _ : state) {
        PF_Err err = PF_Err_NONE;
        t100.push_back(SecondsOf([&] { err |= full.RunFrame(); }));
        t5.push_back(SecondsOf([&] { err |= shrunk.RunFrame(); }));
        if (err != PF_Err_NONE) {
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(t5.back());
    }
    const double px100 = static_cast<double>(full.output_pixels());
    const double px5 = static_cast<double>(shrunk.output_pixels());
    const double per_px100 = Median(t100) / px100;
    const double per_px5 = Median(t5) / px5;
    // The radii are 16.16 fixed point, so dividing by 32768 instead of 65536 gives the full side,
    // twice the radius. Radii of 65536 and 131072, or 1 and 2 pixels, give a box of 2 by 4, which
    // is 8.
    state.counters["box_px_H5"] = (shrunk.sampling().x_radius / 32768.0) * (shrunk.sampling().y_radius / 32768.0);
    state.counters["H100_ns_px"] = per_px100 * 1e9;
    state.counters["H5_ns_px"] = per_px5 * 1e9;
    // The two outputs can differ in size, so the time ratio is scaled to a ratio per pixel: half
    // the time for half the pixels gives 0.5 * 2 = 1, no extra cost.
    state.counters["H5/H100"] = MedianRatio(t5, t100) * px100 / px5;
}

// Both thread counts use the same rig, so the pairs share their input, parameters and output
// memory.
void ThreadSpeedup(benchmark::State &state, Scene scene, int threads) {
    FrameRig rig(scene);
    std::vector<double> one, many;
    for (auto _ : state) {
        PF_Err err = PF_Err_NONE;
        // The thread count is changed outside the timed lambdas, so switching it is not measured.
        rig.SetThreads(1);
        one.push_back(SecondsOf([&] { err |= rig.RunFrame(); }));
        rig.SetThreads(threads);
        many.push_back(SecondsOf([&] { err |= rig.RunFrame(); }));
        if (err != PF_Err_NONE) {
            state.SkipWithError("a run failed");
            return;
        }
        state.SetIterationTime(many.back());
    }
    const double speedup = MedianRatio(one, many);
    state.counters["threads"] = threads;
    state.counters["speedup"] = speedup;
    // 1 would be perfect scaling; a speedup of 6 on 8 threads gives 0.75.
    state.counters["speedup/threads"] = speedup / threads;
}

std::vector<Scene> FrameScenes(bool full) {
    if (full) return FullMatrix();
    const Depth d8 = Depth::k8, d16 = Depth::k16;
    return {
        {1920, 1080, d8, 0, 100, true, false},   {1920, 1080, d8, 30, 100, true, false},
        {1920, 1080, d8, 30, 5, true, false},    {3840, 2160, d16, 0, 100, true, false},
        {3840, 2160, d16, 30, 100, true, false}, {3840, 2160, d16, 30, 50, false, false},
        {3840, 2160, d16, 30, 5, true, false},   {3840, 2160, d16, 300, 100, true, false},
        {3840, 2160, d16, 30, 100, true, true},  {3840, 2160, d8, 30, 100, false, true},
    };
}

// HeightCost sets both heights itself, so only the entries at 100 are kept; the others would
// repeat the same measurement. The full list has 20 scenes, the subset four: the 4K 16-bit
// stretched scenes at each shear, and one 1080p 8-bit scene.
std::vector<Scene> HeightScenes(bool full) {
    std::vector<Scene> scenes;
    for (const Scene &s : FullMatrix()) {
        if (s.height_pct != 100 || s.set_color) continue;
        if (s.shear_percent == 300 && !s.stretching) continue;  // collapsed at every Height
        if (full || (s.width == 3840 && s.depth == Depth::k16 && s.stretching) ||
            (s.width == 1920 && s.depth == Depth::k8 && s.shear_percent == 30 && s.stretching)) {
            scenes.push_back(s);
        }
    }
    return scenes;
}

// The hardware count is added only above 8, which avoids a duplicate and also covers a result of
// 0, returned when the count is unknown. With 16 hardware threads the list is 2, 4, 8, 16.
std::vector<int> ThreadCounts() {
    std::vector<int> counts = {2, 4, 8};
    const int all = static_cast<int>(std::thread::hardware_concurrency());
    if (all > 8) counts.push_back(all);
    return counts;
}

std::vector<Scene> ThreadScenes(bool full) {
    const Depth d8 = Depth::k8, d16 = Depth::k16;
    std::vector<Scene> scenes = {{3840, 2160, d16, 30, 100, true, false}, {3840, 2160, d16, 30, 5, true, false}};
    if (full) {
        scenes.push_back({1920, 1080, d8, 30, 100, true, false});
        scenes.push_back({1920, 1080, d8, 0, 100, true, false});
        scenes.push_back({3840, 2160, d8, 300, 100, true, true});
    }
    return scenes;
}

void RegisterAll(bool full) {
    for (const Scene &s : FrameScenes(full)) {
        benchmark::RegisterBenchmark(("Frame/" + SceneName(s)).c_str(), FrameAgainstFloor, s)
            ->UseManualTime()
            ->MinTime(full ? 0.5 : 1.0)
            ->Unit(benchmark::kMillisecond);
    }
    for (const Scene &s : HeightScenes(full)) {
        std::string name = SceneName(s);
        // Each benchmark here covers both heights, so the height leaves the name:
        // "4K/16bit/K30/H100/stretch/plain" becomes "4K/16bit/K30/stretch/plain". The search
        // relies on HeightScenes returning only scenes at height 100.
        name.replace(name.find("/H100"), 5, "");
        // 0 stands for every hardware thread, as in FrameRig::SetThreads.
        for (int threads : {1, 0}) {
            benchmark::RegisterBenchmark(("HeightCost/" + name + (threads == 1 ? "/1thread" : "/allthreads")).c_str(),
                                         HeightCost, s, threads)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    }
    for (const Scene &s : ThreadScenes(full)) {
        for (int n : ThreadCounts()) {
            // The iteration count is fixed at seven pairs; being odd, it makes the median a ratio
            // that was actually measured, not the mean of two.
            benchmark::RegisterBenchmark(("Threads/" + SceneName(s) + "/" + std::to_string(n)).c_str(), ThreadSpeedup,
                                         s, n)
                ->UseManualTime()
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

}  // namespace
}  // namespace kevra_bench

int main(int argc, char **argv) { return kevra_bench::RunBenchmarks(argc, argv, kevra_bench::RegisterAll); }
