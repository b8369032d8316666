// The simulated host's area sampler alone: the cost of one sample against
// the size of its box, every sample made through the host's threaded
// iterator as a render makes them (so a table the sampler builds for a
// render is paid for here too). Sampler/<depth>/<W>x<H> reports the cost per
// sample and its ratio to a 1 x 1 box at the same positions, run in
// alternation with it.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "Scene.h"
#include "Timing.h"
#include "support/Layers.h"
#include "simhost/SimHost.h"

namespace kevra_bench {
namespace {

using simhost::Depth;
using simhost::World;

constexpr A_long kWidth = 1920, kHeight = 1080;

template <typename Sampler>
struct SampleRecord {
    PF_ProgPtr effect_ref;
    Sampler sample;
    PF_SampPB sampling;
    PF_Fixed y_offset;
};

// Samples at a fixed fraction off each pixel centre, so that every box
// straddles pixel edges; or, as the effect's boxes at Height 100 % do, only
// across, centred on the rows.
template <typename Pixel, typename Sampler>
PF_Err SampleHere(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    const auto &rec = *static_cast<const SampleRecord<Sampler> *>(refcon);
    return rec.sample(rec.effect_ref, x * 65536 + 23456, y * 65536 + rec.y_offset, &rec.sampling, out);
}

class SamplerRig {
public:
    explicit SamplerRig(Depth depth)
        : module_(simhost::Module::FromEntries(nullptr, nullptr, "bench")),
          host_(*module_),
          depth_(depth),
          src_(kevra_support::GradientGrainLayer(kWidth, kHeight, depth)),
          dst_(kWidth, kHeight, depth) {
        const char *name = depth == Depth::k8 ? kPFIterate8Suite : kPFIterate16Suite;
        host_.AcquireSuite(name, 1, &suite_);
    }
    ~SamplerRig() { host_.ReleaseSuite(depth_ == Depth::k8 ? kPFIterate8Suite : kPFIterate16Suite, 1); }

    // One pass over the whole destination with a box of w x h pixels.
    PF_Err Run(double w, double h, bool on_rows = false) {
        const PF_Fixed y_offset = on_rows ? 0 : 12345;
        PF_SampPB pb{};
        pb.x_radius = static_cast<PF_Fixed>(w * 32768);
        pb.y_radius = static_cast<PF_Fixed>(h * 32768);
        pb.src = src_.def();
        PF_InData &in = host_.in_data();
        const PF_Rect area{0, 0, kWidth, kHeight};
        if (depth_ == Depth::k8) {
            SampleRecord<PF_AreaSampleFunc> rec{in.effect_ref, in.utils->area_sample, pb, y_offset};
            return static_cast<const PF_Iterate8Suite1 *>(suite_)->iterate(
                &in, 0, kHeight, nullptr, &area, &rec, SampleHere<PF_Pixel, PF_AreaSampleFunc>, dst_.def());
        }
        SampleRecord<PF_AreaSample16Func> rec{in.effect_ref, in.utils->area_sample16, pb, y_offset};
        return static_cast<const PF_iterate16Suite1 *>(suite_)->iterate(
            &in, 0, kHeight, nullptr, &area, &rec, SampleHere<PF_Pixel16, PF_AreaSample16Func>, dst_.def());
    }

    void SetThreads(int n) { host_.options().threads = n; }

private:
    std::unique_ptr<simhost::Module> module_;
    simhost::Host host_;
    Depth depth_;
    World src_, dst_;
    const void *suite_ = nullptr;
};

void SamplerCost(benchmark::State &state, Depth depth, double w, double h, bool on_rows, int threads) {
    SamplerRig rig(depth);
    rig.SetThreads(threads);
    std::vector<double> unit, box;
    for (auto _ : state) {
        PF_Err err = PF_Err_NONE;
        unit.push_back(SecondsOf([&] { err |= rig.Run(1, 1); }));
        box.push_back(SecondsOf([&] { err |= rig.Run(w, h, on_rows); }));
        if (err != PF_Err_NONE) {
            state.SkipWithError("sampling failed");
            return;
        }
        state.SetIterationTime(box.back());
    }
    const double samples = double{kWidth} * kHeight;
    state.counters["threads"] = threads;
    state.counters["ns_sample"] = Median(box) / samples * 1e9;
    state.counters["vs_1x1"] = MedianRatio(box, unit);
}

void RegisterAll(bool full) {
    struct Box {
        double w, h;
        bool on_rows = false;  // centred on the rows: one row of pixels for a height of 1
    };
    // From the identity (1 x 1) through the boxes Height and Kevra make, up
    // to the effect's cap of 100 x 100; 1.6 x 1 on the rows is what Kevra
    // 30 % at Height 100 % asks for.
    std::vector<Box> boxes = {{1, 1}, {1.6, 1}, {1.6, 1, true}, {2, 2},    {3, 20},
                              {7, 1}, {10, 10}, {100, 20},      {100, 100}};
    if (full) boxes.insert(boxes.end(), {{4, 4}, {5, 5}, {20, 20}, {50, 50}, {1, 100}, {100, 1}});
    for (Depth depth : {Depth::k8, Depth::k16}) {
        for (int threads : full ? std::vector<int>{1, 0} : std::vector<int>{1}) {
            for (const Box &b : boxes) {
                auto number = [](double v) {
                    std::string s = std::to_string(v);
                    s.erase(s.find_last_not_of('0') + 1);
                    if (s.back() == '.') s.pop_back();
                    return s;
                };
                const std::string name = std::string("Sampler/") + (depth == Depth::k8 ? "8bit/" : "16bit/") +
                                         number(b.w) + "x" + number(b.h) + (b.on_rows ? "-on-rows" : "") +
                                         (threads == 1 ? "/1thread" : "/allthreads");
                benchmark::RegisterBenchmark(name.c_str(), SamplerCost, depth, b.w, b.h, b.on_rows, threads)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace
}  // namespace kevra_bench

int main(int argc, char **argv) { return kevra_bench::RunBenchmarks(argc, argv, kevra_bench::RegisterAll); }
