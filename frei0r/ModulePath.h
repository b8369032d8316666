// Where this filter finds the effect module: lib/kevra/Kevra.so beside the
// lib/frei0r-1/ folder that holds this filter, the folder found from this
// filter's own file with its symlinks resolved. The build tree has the same
// layout. Never a search path, the working folder or an environment
// variable: a host process loads nothing but the effect installed with us.
#pragma once

#include <string>

namespace kevra_frei0r {

// Throws when this filter's own file cannot be found.
std::string EffectModulePath();

}  // namespace kevra_frei0r
