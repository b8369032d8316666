// Drives the real effect module through the simulated host: the shared
// effect host with its setup checked, and what the effect tests compare.
#pragma once

#include <utility>

#include <gtest/gtest.h>

#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/EffectHost.h"
#include "support/EffectModule.h"
#include "support/Layers.h"

namespace kevra_test {

using simhost::Depth;
using simhost::World;

// The shared effect host, with its setup checked.
struct EffectHost : kevra_support::EffectHost {
    explicit EffectHost(A_long w = 40, A_long h = 30, simhost::HostOptions options = {})
        : kevra_support::EffectHost(w, h, std::move(options)) {
        EXPECT_EQ(setup_err, PF_Err_NONE);
    }
};

using kevra_support::EffectModule;
using kevra_support::OpaquePatternLayer;

// Alpha of a pixel as a fraction of full, at any depth.
inline double AlphaAt(const World &w, A_long x, A_long y) {
    switch (w.depth()) {
        case Depth::k8: return w.px8(x, y).alpha / 255.0;
        case Depth::k16: return w.px16(x, y).alpha / 32768.0;
        default: return w.pxf(x, y).alpha;
    }
}

inline bool AllTransparentBlack(const World &w) {
    World zero(w.width(), w.height(), w.depth());
    zero.FillBytes(0);
    return w.SamePixels(zero);
}

}  // namespace kevra_test
