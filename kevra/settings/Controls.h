// The effect's controls as it declared them at PARAMS_SETUP, turned into
// command-line options, and the values given for them, parsed, checked
// against the declared ranges and handed to the host's parameter store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostApi.h"
#include "settings/Values.h"
#include "simhost/ParamStore.h"

namespace kevra {

enum class ControlKind { kFixedSlider, kCheckbox, kPoint, kColor };

struct ControlSpec {
    PF_ParamIndex index = 0;
    ControlKind kind = ControlKind::kFixedSlider;
    std::string name;    // the declared name, or a checkbox's label when it has none
    std::string option;  // the long option, without its dashes: "kevra", "set-color"
    bool can_vary = true;
    // Fixed slider, in the units the host shows.
    double valid_min = 0, valid_max = 0, slider_min = 0, slider_max = 0, default_value = 0;
    int precision = 0;
    bool default_on = false;              // checkbox
    double default_x = 0, default_y = 0;  // point, in pixels of the layer it was declared for
    PF_Pixel default_color{};             // colour
};

// "Set Color" -> "set-color": lower case, runs of anything but letters and
// digits become one dash.
std::string OptionName(std::string_view label);

// The controls among the declared definitions (index 0, the layer, and
// types a command line cannot set are left out).
std::vector<ControlSpec> ControlsFromDeclared(const std::vector<PF_ParamDef> &declared);

// One coordinate of a point: layer pixels, or percent of the layer's side.
struct Coordinate {
    double amount = 0;
    bool percent = false;
    std::string text;  // as typed, for messages
};

struct ControlKey {
    std::optional<TimeSpec> time;  // none: a constant value
    std::string time_text;         // as typed, for messages
    double number = 0;             // fixed slider
    bool on = false;               // checkbox
    Coordinate x, y;               // point
    PF_Pixel color{};              // colour
};

struct ControlSetting {
    const ControlSpec *control = nullptr;
    std::vector<ControlKey> keys;
};

// Parses and checks the text given for a control; throws std::runtime_error
// whose message names the option (and the range, for a value outside it).
ControlSetting ParseSetting(const ControlSpec &control, std::string_view text);

// Checks what only the layer and the frame rate tell: a point outside the
// host's range, two keys at the same time. Throws std::runtime_error naming
// the option and the values as typed. Keys in frames count frame numbers
// from first_frame, the frame at time 0.
void CheckSetting(const ControlSetting &setting, int layer_width, int layer_height, const Ratio &fps,
                  int64_t first_frame = 0);

// Stores the setting for a layer of the given size at the given frame rate
// (checked first with CheckSetting).
void ApplySetting(const ControlSetting &setting, simhost::ParamStore &store, int layer_width, int layer_height,
                  const Ratio &fps, int64_t first_frame = 0);

// A number as a user would write it: "-1000", "0.5".
std::string FormatNumber(double value);

}  // namespace kevra
