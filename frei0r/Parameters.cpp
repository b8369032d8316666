/*
 * Holds the table a host reads the parameters from, and moves values between the host's untyped
 * pointers and Frei0rValues. The index decides both the field and the type the pointer is read as,
 * so the enum, the table's types and the two switches have to agree. Numbers are filtered on the
 * way in, so GetValue can hand back what is stored. A changed value in either form of the Floor
 * also moves the flag that says which form is in effect.
 */
#include "Parameters.h"

#include <algorithm>
#include <cmath>

namespace kevra_frei0r {

// Rows are looked up by Frei0rParam value, so they must stay in the enum's order.
const std::array<ParamInfo, kParamCount> kParamInfo = {{
    {"kevra", F0R_PARAM_DOUBLE,
     "Kevra, the lean: 0 is -1000 %, 0.5 is 0 %, 1 is 1000 % (percent = 2000 x value - 1000)"},
    {"stretching", F0R_PARAM_BOOL, "Stretching: on keeps the layer's height; off tilts it about the floor"},
    {"height", F0R_PARAM_DOUBLE,
     "Height, the vertical scale about the floor: 0 is -1000 %, 0.55 is 100 %, 1 is 1000 % "
     "(percent = 2000 x value - 1000)"},
    {"floor", F0R_PARAM_POSITION,
     "Floor: the point whose y is the floor line, as fractions of the frame from its top-left corner "
     "(0.5, 1 is the bottom centre)"},
    {"set_color", F0R_PARAM_BOOL, "Set Color: paints the result in Color, keeping only its alpha"},
    {"color", F0R_PARAM_COLOR, "Color: the silhouette colour used while Set Color is on"},
    {"floor_left", F0R_PARAM_DOUBLE, "The Floor's x alone, as a fraction of the frame's width from its left edge"},
    {"floor_top", F0R_PARAM_DOUBLE,
     "The Floor's y alone, as a fraction of the frame's height from its top edge (1 is the bottom edge)"},
}};

// With both forms equal, changing one double leaves the other coordinate at its default: after
// (0.5, 1), setting floor_left to 0.2 gives the Floor (0.2, 1).
void Frei0rValues::SetFloorDefault(double x, double y) {
    floor = {x, y};
    floor_left = x;
    floor_top = y;
    floor_from_doubles = false;
}

// NaN has to be caught first: comparisons with it are false, so std::clamp would hand it back
// unchanged.
double Clamped01(double value, double previous) {
    if (std::isnan(value)) return previous;
    return std::clamp(value, 0.0, 1.0);
}

namespace {

float ClampedChannel(float value, float previous) {
    if (std::isnan(value)) return previous;
    return std::clamp(value, 0.0f, 1.0f);
}

// The threshold itself counts as on: 0.5 is on, 0.49 is off.
bool IsOn(double value, bool previous) { return std::isnan(value) ? previous : value >= 0.5; }

// Compares after clamping, so a host that keeps pushing 1.5 into a slot already at 1 changes
// nothing and does not take the Floor over from the position.
void SetFloorDouble(Frei0rValues &values, double &slot, double value) {
    const double now = Clamped01(value, slot);
    if (now != slot) values.floor_from_doubles = true;
    slot = now;
}

}  // namespace

void SetValue(Frei0rValues &values, int index, const void *param) {
    if (param == nullptr) return;
    // Only the double kinds are read as a double: a colour is three floats.
    const auto number = [param] { return *static_cast<const double *>(param); };
    switch (index) {
        case kKevra: values.kevra = Clamped01(number(), values.kevra); break;
        case kStretching: values.stretching = IsOn(number(), values.stretching); break;
        case kHeight: values.height = Clamped01(number(), values.height); break;
        case kFloor: {
            const auto *p = static_cast<const f0r_param_position_t *>(param);
            const f0r_param_position_t now{Clamped01(p->x, values.floor.x), Clamped01(p->y, values.floor.y)};
            // Must run before the new position is stored, or the comparison would never see a
            // change.
            if (now.x != values.floor.x || now.y != values.floor.y) values.floor_from_doubles = false;
            values.floor = now;
            break;
        }
        case kSetColor: values.set_color = IsOn(number(), values.set_color); break;
        case kColor: {
            const auto *c = static_cast<const f0r_param_color_t *>(param);
            values.color.r = ClampedChannel(c->r, values.color.r);
            values.color.g = ClampedChannel(c->g, values.color.g);
            values.color.b = ClampedChannel(c->b, values.color.b);
            break;
        }
        case kFloorLeft: SetFloorDouble(values, values.floor_left, number()); break;
        case kFloorTop: SetFloorDouble(values, values.floor_top, number()); break;
        default: break;
    }
}

void GetValue(const Frei0rValues &values, int index, void *param) {
    if (param == nullptr) return;
    // For a position or a colour this pointer is never written through; those cases cast param to
    // their own type.
    auto *number = static_cast<double *>(param);
    switch (index) {
        case kKevra: *number = values.kevra; break;
        case kStretching: *number = values.stretching ? 1.0 : 0.0; break;
        case kHeight: *number = values.height; break;
        case kFloor: *static_cast<f0r_param_position_t *>(param) = values.floor; break;
        case kSetColor: *number = values.set_color ? 1.0 : 0.0; break;
        case kColor: *static_cast<f0r_param_color_t *>(param) = values.color; break;
        case kFloorLeft: *number = values.floor_left; break;
        case kFloorTop: *number = values.floor_top; break;
        default: break;
    }
}

}  // namespace kevra_frei0r
