// What a host of the effect API takes, stated once for every program that
// makes layers for it: kevra's readers refuse a larger file before decoding
// it. Header-only, so that kevra's media modules, which do not link the
// simulated host, see the same number.
#pragma once

namespace simhost {

// The largest side of a layer, in pixels.
constexpr int kMaxLayerSide = 30000;

}  // namespace simhost
