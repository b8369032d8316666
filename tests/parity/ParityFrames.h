// The fixed set of parity frames: two layers (8 and 16 bits per channel),
// each rendered through the simulated host with a list of control settings
// chosen to reach every branch of the effect's arithmetic: lean with and
// without stretching, folded Kevra amounts, mirrored and scaled heights,
// fractional floors, non-square and downsampled pixels, Set Color, and the
// collapsed cases that clear the output.
#pragma once

#include <vector>

#include "FrameFile.h"
#include "simhost/Module.h"

namespace parity {

// threads: iterator threads of the host (0: all hardware threads).
std::vector<Frame> RenderParityFrames(const simhost::Module &module, int threads);

}  // namespace parity
