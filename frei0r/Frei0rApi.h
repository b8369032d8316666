// frei0r's header, whose declarations are C functions but which carries no
// extern "C" of its own.
#pragma once

extern "C" {
#include <frei0r.h>
}
