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
    const char *name = "";        // control name (empty for checkboxes)
    const char *label = nullptr;  // checkbox label
    A_long flags = 0;
    A_long ui_flags = 0;
    // fixed slider, in whole units (percent)
    A_long value = 0, valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, dephault = 0;
    A_short precision = 0;
    A_short display_flags = 0;
    // checkbox
    bool check_value = false, check_default = false;
    // point, in percent of the layer
    A_long x_percent = 0, y_percent = 0;
    bool restrict_bounds = false;
    // colour
    PF_Pixel color = {};
};

inline constexpr ParamSpec kParamTable[] = {
    {.index = PARAM_SHEAR,
     .id = 1,
     .type = PF_Param_FIX_SLIDER,
     .name = "Kevra",
     .value = 0,
     .valid_min = -1000,
     .valid_max = 1000,
     .slider_min = -100,
     .slider_max = 100,
     .dephault = 0,
     .precision = 1},
    {.index = PARAM_STRETCHING,
     .id = 2,
     .type = PF_Param_CHECKBOX,
     .name = "",
     .label = "Stretching",
     .check_value = true,
     .check_default = true},
    {.index = PARAM_HEIGHT,
     .id = 3,
     .type = PF_Param_FIX_SLIDER,
     .name = "Height",
     .value = 100,
     .valid_min = -1000,
     .valid_max = 1000,
     .slider_min = 0,
     .slider_max = 100,
     .dephault = 100,
     .precision = 1},
    {.index = PARAM_FLOOR,
     .id = 4,
     .type = PF_Param_POINT,
     .name = "Floor",
     .x_percent = 50,
     .y_percent = 100,
     .restrict_bounds = false},
    {.index = PARAM_SET_COLOR,
     .id = 5,
     .type = PF_Param_CHECKBOX,
     .name = "",
     .label = "Set Color",
     .flags = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE,
     .check_value = false,
     .check_default = false},
    {.index = PARAM_COLOR,
     .id = 6,
     .type = PF_Param_COLOR,
     .name = "Color",
     .flags = PF_ParamFlag_COLLAPSE_TWIRLY,
     .ui_flags = PF_PUI_DISABLED,
     .color = {.alpha = 255, .red = 0, .green = 0, .blue = 0}},
};

inline constexpr int kParamTableSize = sizeof(kParamTable) / sizeof(kParamTable[0]);
static_assert(kParamTableSize == PARAM_COUNT - 1, "one row per control after the input layer");

// The host definition of one control, as handed to add_param.
PF_ParamDef MakeParamDef(const ParamSpec &row);
