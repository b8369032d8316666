// What the frei0r filter adds to the render itself, per frame: f0r_update
// (RGBA into the host's world, frame setup, render, the world back into
// RGBA) against the simulated host's render of the same frame into the same
// window, on the same threads. Runs alternate, one right after the other;
// the figures are medians, the ratio the median of the pairs' ratios.
//
//   build/bin/kevra_frei0r_overhead [pairs] [WxH]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Timing.h"
#include "support/EffectHost.h"
#include "support/Frei0rFilter.h"
#include "support/Layers.h"

namespace {

struct Case {
    const char *name;
    double kevra, height;  // percent
    bool stretching, set_color;
};

double Unit(double percent) { return (percent + 1000.0) / 2000.0; }

void Run(const Case &c, A_long width, A_long height, int pairs) {
    using kevra_test::Filter;
    simhost::World layer = kevra_support::OpaquePatternLayer(width, height, simhost::Depth::k8);
    const std::vector<uint32_t> in = kevra_test::ToFrame(layer);
    std::vector<uint32_t> out(in.size());

    f0r_instance_t instance = Filter().construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (instance == nullptr) std::exit(1);
    double v = Unit(c.kevra);
    Filter().set_param_value(instance, &v, 0);
    v = c.stretching ? 1 : 0;
    Filter().set_param_value(instance, &v, 1);
    v = Unit(c.height);
    Filter().set_param_value(instance, &v, 2);
    v = c.set_color ? 1 : 0;
    Filter().set_param_value(instance, &v, 4);

    // The render alone: the effect's output cut to the frame, as the filter renders it.
    kevra_support::EffectHost host(width, height);
    host.Shear(c.kevra);
    host.Height(c.height);
    host.Stretching(c.stretching);
    host.SetColor(c.set_color);
    const simhost::FrameSetupResult setup = host.host.FrameSetup(layer);
    const A_long left = std::clamp<A_long>(-setup.origin.h, 0, width);
    const A_long top = std::clamp<A_long>(-setup.origin.v, 0, height);
    const A_long right = std::clamp<A_long>(-setup.origin.h + setup.width, left, width);
    const A_long bottom = std::clamp<A_long>(-setup.origin.v + setup.height, top, height);
    simhost::WorldOptions unpadded;
    unpadded.row_padding_bytes = 0;
    simhost::World window(std::max<A_long>(right - left, 1), std::max<A_long>(bottom - top, 1), simhost::Depth::k8,
                          unpadded);

    std::vector<double> render, update;
    for (int i = 0; i < pairs + 2; ++i) {
        const double r = kevra_bench::SecondsOf([&] { host.host.Render(layer, window, PF_Point{-left, -top}); });
        const double u = kevra_bench::SecondsOf([&] { Filter().update(instance, 0, in.data(), out.data()); });
        if (i >= 2) {  // the first pairs warm the caches and the threads
            render.push_back(r);
            update.push_back(u);
        }
    }
    Filter().destruct(instance);
    std::vector<double> overhead;
    for (std::size_t i = 0; i < render.size(); ++i) overhead.push_back(update[i] - render[i]);
    std::printf("%-12s render %7.2f ms  f0r_update %7.2f ms  overhead %6.2f ms  update/render %.3f\n", c.name,
                1e3 * kevra_bench::Median(render), 1e3 * kevra_bench::Median(update),
                1e3 * kevra_bench::Median(overhead), kevra_bench::MedianRatio(update, render));
}

}  // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
    int width = 1920, height = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: %s [pairs] [WxH]\n", argv[0]);
        return 2;
    }
    std::printf("%dx%d, %d pairs, medians\n", width, height, pairs);
    const Case cases[] = {
        {"lean 30", 30, 100, true, false},
        {"tilt 50", 50, 100, false, false},
        {"height 50", 30, 50, true, false},
        {"silhouette", -40, 100, true, true},
    };
    for (const Case &c : cases) Run(c, width, height, pairs);
    return 0;
}
