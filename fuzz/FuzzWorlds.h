// The layers, outputs and settings the fuzzer hands the effect, decoded from
// its input and kept small enough to run thousands of times a second: a huge
// width comes with a single row.
#pragma once

#include <cstdint>

#include "ByteReader.h"
#include "simhost/SimHost.h"

namespace kevra_fuzz {

// Most pixels any world the fuzzer makes may hold.
constexpr int64_t kMaxPixels = int64_t{1} << 16;

struct Size {
    A_long width = 0;
    A_long height = 0;
};

// A layer size: typical, empty, one row or column, or as wide as the cap.
Size ReadLayerSize(ByteReader &in);

// A size clamped so that the world fits the cap and a render into it stays
// cheap: the sampler reads up to about 101 x 101 input pixels per output
// pixel, so the output shrinks as the input grows.
Size OutputSize(A_long width, A_long height, const simhost::World &input);

simhost::Depth ReadDepth(ByteReader &in);

// The format the world suite reports for a world: usually its own, else one
// of the other known codes or any 32-bit value.
PF_PixelFormat ReadFormat(ByteReader &in, simhost::Depth depth);

// Host settings: iterator threads, API version, pixel aspect and downsample
// rationals (any numerator and denominator), withheld suites, failing
// add_param, fill, world suite and colour suite, extent hint inset, padding
// and world origins.
simhost::HostOptions ReadHostOptions(ByteReader &in);

// Fills the layer with varied pixels, alpha included, from a seed.
void PaintLayer(simhost::World &world, uint32_t seed);

// A control value over the whole 32-bit range, or one a user could type.
simhost::ParamValue ReadParamValue(ByteReader &in);

simhost::HostTime ReadTime(ByteReader &in);

}  // namespace kevra_fuzz
