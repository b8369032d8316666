// `kevra --version`: kevra's own version and the one the loaded module
// registers with its host.
#pragma once

#include <cstdio>
#include <string>

#include "simhost/Module.h"

namespace kevra {

// A packed effect version as text: "2.2.0 release build 0".
std::string RegisteredVersionText(A_u_long packed);

// Prints kevra's version and the effect's (as the module answers global
// setup) to out; without a module, or when it fails global setup, says why on
// err. Returns the exit status: 0, or 1 when the effect's version is unknown.
int PrintVersion(const simhost::Module *module, const std::string &load_error, std::FILE *out, std::FILE *err);

}  // namespace kevra
