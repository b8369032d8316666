// The effect module beside the running program (Kevra.so, or Kevra.aex on
// Windows), loaded once per process for every test, benchmark and the
// fuzzer. A module that cannot be loaded ends the program with the reason.
#pragma once

#include "simhost/Module.h"

namespace kevra_support {

const simhost::Module &EffectModule();

}  // namespace kevra_support
