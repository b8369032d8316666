// Drives the real effect module through the simulated host.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "params/ParamTable.h"
#include "simhost/SimHost.h"

namespace kevra_test {

using simhost::Depth;
using simhost::World;

// The module beside the test executable, loaded once per process.
inline const simhost::Module &EffectModule() {
    static std::unique_ptr<simhost::Module> module = [] {
        std::string error;
        auto m = simhost::Module::Load(simhost::DefaultModulePath(), &error);
        if (!m) ADD_FAILURE() << "cannot load the effect: " << error;
        return m;
    }();
    if (!module) std::abort();
    return *module;
}

// A host with the effect set up for a layer of width x height.
struct EffectHost {
    simhost::Host host;
    A_long width, height;

    explicit EffectHost(A_long w = 40, A_long h = 30, simhost::HostOptions options = {})
        : host(EffectModule(), std::move(options)), width(w), height(h) {
        EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
        EXPECT_EQ(host.ParamsSetup(w, h), PF_Err_NONE);
    }

    simhost::ParamStore &params() { return host.params(); }
    void Shear(double percent) { params().SetFixed(PARAM_SHEAR, percent); }
    void Height(double percent) { params().SetFixed(PARAM_HEIGHT, percent); }
    void Stretching(bool on) { params().SetCheck(PARAM_STRETCHING, on); }
    void SetColor(bool on) { params().SetCheck(PARAM_SET_COLOR, on); }
    void Floor(double x, double y) { params().SetPoint(PARAM_FLOOR, x, y); }
};

// A layer whose every pixel differs from its neighbours, opaque.
inline World PatternLayer(A_long w, A_long h, Depth depth, simhost::WorldOptions options = {}) {
    World world(w, h, depth, options);
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            const int r = (x * 37 + y * 11) % 256, g = (y * 53 + 17) % 256, b = (x * y * 7 + 5) % 256;
            switch (depth) {
                case Depth::k8:
                    world.px8(x, y) = {255, static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                                       static_cast<A_u_char>(b)};
                    break;
                case Depth::k16:
                    world.px16(x, y) = {32768, static_cast<A_u_short>(r * 128), static_cast<A_u_short>(g * 128),
                                        static_cast<A_u_short>(b * 128)};
                    break;
                case Depth::kFloat:
                    world.pxf(x, y) = {1.0f, r / 255.0f, g / 255.0f, b / 255.0f};
                    break;
            }
        }
    }
    return world;
}

// Alpha of a pixel as a fraction of full, at any depth.
inline double AlphaAt(const World &w, A_long x, A_long y) {
    switch (w.depth()) {
        case Depth::k8:
            return w.px8(x, y).alpha / 255.0;
        case Depth::k16:
            return w.px16(x, y).alpha / 32768.0;
        default:
            return w.pxf(x, y).alpha;
    }
}

inline bool AllTransparentBlack(const World &w) {
    World zero(w.width(), w.height(), w.depth());
    zero.FillBytes(0);
    return w.SamePixels(zero);
}

}  // namespace kevra_test
