// The parameters the frei0r filter offers its hosts, in their order there,
// and how each frei0r value (a double in [0, 1], a bool, a colour, a
// position) becomes a value of the effect's controls. The effect's ranges
// and defaults are read from what it declares at params setup, never
// repeated here.
#pragma once

#include <array>

#include "Frei0rApi.h"

namespace kevra_frei0r {

enum Frei0rParam : int {
    kKevra = 0,   // double: the effect's lean, its range mapped onto [0, 1]
    kStretching,  // bool
    kHeight,      // double: the effect's height scale, its range mapped onto [0, 1]
    kFloor,       // position: the Floor, as fractions of the frame from its top-left corner
    kSetColor,    // bool
    kColor,       // colour
    kFloorLeft,   // double: the Floor's x alone (MLT never sets positions)
    kFloorTop,    // double: the Floor's y alone
    kParamCount,
};

struct ParamInfo {
    const char *name;
    int type;
    const char *explanation;
};

// What f0r_get_param_info reports, by index.
extern const std::array<ParamInfo, kParamCount> kParamInfo;

// The values a host has set, in frei0r's units, each kept inside [0, 1].
// The Floor has two forms, the position and the two doubles, each holding
// its own value; the form whose value changed last is the Floor. Hosts that
// push every parameter on every frame (GStreamer does) push the form they
// were not given at its unchanged value, which then changes nothing.
struct Frei0rValues {
    double kevra = 0.5, height = 0.5;
    bool stretching = true, set_color = false;
    f0r_param_color_t color{0, 0, 0};
    f0r_param_position_t floor{0.5, 1.0};
    double floor_left = 0.5, floor_top = 1.0;
    bool floor_from_doubles = false;

    // The Floor in effect, as fractions of the frame.
    double FloorX() const { return floor_from_doubles ? floor_left : floor.x; }
    double FloorY() const { return floor_from_doubles ? floor_top : floor.y; }
    // Both forms at one value, the position in effect.
    void SetFloorDefault(double x, double y);
};

// A host value inside [0, 1]: outside values are clamped (ffmpeg and melt
// pass what they are given), and a NaN, which has no place in the range,
// leaves the value as it was.
double Clamped01(double value, double previous);

// Stores the value the host passes for a parameter; unknown indices and null
// pointers are ignored.
void SetValue(Frei0rValues &values, int index, const void *param);
// Writes the parameter's current value where the host asks.
void GetValue(const Frei0rValues &values, int index, void *param);

// A control's range in the units the effect shows, and [0, 1] onto it.
struct Range {
    double min = 0, max = 1;
    double FromUnit(double unit) const { return min + (max - min) * unit; }
    double ToUnit(double value) const { return max > min ? (value - min) / (max - min) : 0.0; }
};

}  // namespace kevra_frei0r
