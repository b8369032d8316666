// The frei0r filter as a frei0r host sees it (tests and benchmarks): the built kevra.so loaded by
// path (the build tree's lib/frei0r-1/, beside bin/), its functions resolved
// by name, and frames as packed RGBA.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <frei0r.h>
}

#include "simhost/World.h"

namespace kevra_test {

struct Frei0rFilter {
    void (*get_plugin_info)(f0r_plugin_info_t *);
    void (*get_param_info)(f0r_param_info_t *, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*set_param_value)(f0r_instance_t, f0r_param_t, int);
    void (*get_param_value)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *);
};

// Loaded once per process; a filter that cannot be loaded ends the program.
const Frei0rFilter &Filter();
std::string FilterPath();

// A world's pixels as a frei0r frame, and back.
std::vector<uint32_t> ToFrame(const simhost::World &world);

}  // namespace kevra_test
