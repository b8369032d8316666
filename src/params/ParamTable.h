// The effect's controls, declared once: setup builds the host definitions
// from this table, the render reads values by these indices, and the
// simulated host takes its defaults from what setup declares.
#pragma once

#include <cstdint>

#include "host/HostApi.h"

enum ParamIndex : PF_ParamIndex {
    PARAM_INPUT = 0,
    PARAM_SHEAR = 1,
    PARAM_STRETCHING = 2,
    PARAM_HEIGHT = 3,
    PARAM_FLOOR = 4,
    PARAM_SET_COLOR = 5,
    PARAM_COLOR = 6,
    PARAM_COUNT = 7,
};

// One control, in the units the host shows. Only the fields of its type are
// used; the rest stay zero.
struct ParamSpec {
    ParamIndex index;
    A_long id;
    A_long type;
    const char *name;   // control name (empty for checkboxes)
    const char *label;  // checkbox label
    A_long flags;
    A_long ui_flags;
    // fixed slider, in whole units (percent)
    A_long value, valid_min, valid_max, slider_min, slider_max, dephault;
    A_short precision;
    A_short display_flags;
    // checkbox
    bool check_value, check_default;
    // point, in percent of the layer
    A_long x_percent, y_percent;
    bool restrict_bounds;
    // colour
    PF_Pixel color;
};

inline constexpr ParamSpec kParamTable[] = {
    {PARAM_SHEAR, 1, PF_Param_FIX_SLIDER, "Kevra", nullptr, 0, 0,
     0, -1000, 1000, -100, 100, 0, 1, 0, false, false, 0, 0, false, {}},
    {PARAM_STRETCHING, 2, PF_Param_CHECKBOX, "", "Stretching", 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, true, true, 0, 0, false, {}},
    {PARAM_HEIGHT, 3, PF_Param_FIX_SLIDER, "Height", nullptr, 0, 0,
     100, -1000, 1000, 0, 100, 100, 1, 0, false, false, 0, 0, false, {}},
    {PARAM_FLOOR, 4, PF_Param_POINT, "Floor", nullptr, 0, 0,
     0, 0, 0, 0, 0, 0, 0, 0, false, false, 50, 100, false, {}},
    {PARAM_SET_COLOR, 5, PF_Param_CHECKBOX, "", "Set Color",
     PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE, 0,
     0, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, false, {}},
    {PARAM_COLOR, 6, PF_Param_COLOR, "Color", nullptr, PF_ParamFlag_COLLAPSE_TWIRLY, PF_PUI_DISABLED,
     0, 0, 0, 0, 0, 0, 0, 0, false, false, 0, 0, false, {255, 0, 0, 0}},
};

inline constexpr int kParamTableSize = sizeof(kParamTable) / sizeof(kParamTable[0]);
static_assert(kParamTableSize == PARAM_COUNT - 1, "one row per control after the input layer");

// The host definition of one control, as handed to add_param.
PF_ParamDef MakeParamDef(const ParamSpec &row);
