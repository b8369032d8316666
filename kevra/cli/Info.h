// `kevra info` and `kevra about`: what the module tells a host about itself.
#pragma once

#include <cstdio>
#include <vector>

#include "settings/Controls.h"
#include "simhost/Module.h"

namespace kevra {

// Registration facts, version and flags from global setup, and the controls
// as declared. Throws std::runtime_error when the module fails a command.
void PrintInfo(const simhost::Module &module, const std::vector<ControlSpec> &controls, std::FILE *out);
void PrintAbout(const simhost::Module &module, std::FILE *out);

}  // namespace kevra
