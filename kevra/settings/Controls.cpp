/*
 * Turns the parameter definitions an effect declared into option specs, parses the text given for
 * an option into typed keys, and writes those keys to the host's store as 16.16 values.
 * ControlsFromDeclared comes first, since a setting points at the spec it was parsed for.
 * ParseSetting then checks what the text and the spec alone can tell, and CheckSetting what needs
 * the layer size and frame rate. ApplySetting converts without checking again, so it has to run
 * last and with the same size, rate and first frame.
 */
#include "settings/Controls.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kevra {
namespace {

// 1.0 in 16.16 fixed point: dividing by it decodes a declared value, multiplying encodes one.
constexpr double kFixedOne = 65536.0;
// The largest magnitude a 16.16 value holds, in host units.
constexpr double kFixedLimit = 32767.0;

// Both reads are bounded: a name that fills its array may have no terminator, and a label is cut
// at 256 bytes. Only an unnamed checkbox falls back to its label.
std::string DeclaredName(const PF_ParamDef &def) {
    std::string name(def.name, strnlen(def.name, sizeof def.name));
    if (!name.empty() || def.param_type != PF_Param_CHECKBOX || def.u.bd.u.nameptr == nullptr) return name;
    return std::string(def.u.bd.u.nameptr, strnlen(def.u.bd.u.nameptr, 256));
}

// Rounds to the nearest step, so 0.5 becomes 32768. The range is not checked here: sliders are
// held to their declared limits in ParseKeyValue, points to kFixedLimit in CheckSetting.
PF_Fixed ToFixed(double value) { return static_cast<PF_Fixed>(std::lround(value * kFixedOne)); }

// "50%" gives amount 50 with percent set. It stays unresolved because the layer's side is not
// known until CheckSetting and ApplySetting.
Coordinate ParseCoordinate(std::string_view text) {
    Coordinate c;
    if (!text.empty() && text.back() == '%') {
        c.percent = true;
        text.remove_suffix(1);
    }
    c.text = std::string(text) + (c.percent ? "%" : "");
    c.amount = ParseNumber(text);
    return c;
}

// Fills only the value fields that belong to the control's kind; ParseSetting adds the time.
// Errors leave here without the option's name, which ParseSetting puts in front.
ControlKey ParseKeyValue(const ControlSpec &control, const std::string &text) {
    ControlKey key;
    switch (control.kind) {
        case ControlKind::kFixedSlider: {
            // The sliders are in percent, as the host shows them: "30%" is 30.
            std::string_view number = text;
            if (!number.empty() && number.back() == '%') number.remove_suffix(1);
            key.number = ParseNumber(number);
            if (key.number < control.valid_min || key.number > control.valid_max) {
                throw ValueError(text + " is outside the range of " + control.name + ", " +
                                 FormatNumber(control.valid_min) + " to " + FormatNumber(control.valid_max));
            }
            break;
        }
        case ControlKind::kCheckbox: key.on = ParseSwitch(text); break;
        case ControlKind::kPoint: {
            const std::size_t comma = text.find(',');
            // Exactly one comma is accepted: "10" and "1,2,3" both fail here, before any number is
            // parsed.
            if (comma == std::string::npos || text.find(',', comma + 1) != std::string::npos) {
                throw ValueError("'" + text + "' is not a point X,Y (layer pixels, or percent like 50%,100%)");
            }
            key.x = ParseCoordinate(std::string_view(text).substr(0, comma));
            key.y = ParseCoordinate(std::string_view(text).substr(comma + 1));
            break;
        }
        case ControlKind::kColor: key.color = ParseColor(text); break;
    }
    return key;
}

// 50% of a side of 1920 is 960 pixels; a plain amount passes through whatever the side.
double PointPixels(const Coordinate &c, int side) { return c.percent ? c.amount / 100.0 * side : c.amount; }

PF_Fixed PointFixed(const Coordinate &c, int side) { return ToFixed(PointPixels(c, side)); }

}  // namespace

std::string FormatNumber(double value) {
    char text[32];
    // Negative zero equals 0.0, so the test replaces it and "-0" is never printed. Ten significant
    // digits fit the buffer with room for sign and exponent.
    std::snprintf(text, sizeof text, "%.10g", value == 0.0 ? 0.0 : value);
    return text;
}

std::string OptionName(std::string_view label) {
    std::string option;
    bool dash = false;
    for (char c : label) {
        // std::isalnum and std::tolower are undefined for negative values, which a plain char can
        // hold for bytes outside ASCII.
        const unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) {
            // A dash is written only once another letter or digit follows, so separators at either
            // end leave none: " Set  Color!" gives "set-color".
            if (dash && !option.empty()) option += '-';
            option += static_cast<char>(std::tolower(u));
            dash = false;
        } else {
            dash = true;
        }
    }
    return option;
}

std::vector<ControlSpec> ControlsFromDeclared(const std::vector<PF_ParamDef> &declared) {
    std::vector<ControlSpec> controls;
    for (std::size_t i = 1; i < declared.size(); ++i) {
        const PF_ParamDef &def = declared[i];
        ControlSpec control;
        // The index is the position in the declared list, not in the result, so it still addresses
        // the right parameter after others are skipped.
        control.index = static_cast<PF_ParamIndex>(i);
        control.name = DeclaredName(def);
        control.option = OptionName(control.name);
        control.can_vary = (def.flags & PF_ParamFlag_CANNOT_TIME_VARY) == 0;
        switch (def.param_type) {
            case PF_Param_FIX_SLIDER:
                control.kind = ControlKind::kFixedSlider;
                control.valid_min = def.u.fd.valid_min / kFixedOne;
                control.valid_max = def.u.fd.valid_max / kFixedOne;
                control.slider_min = def.u.fd.slider_min / kFixedOne;
                control.slider_max = def.u.fd.slider_max / kFixedOne;
                control.default_value = def.u.fd.dephault / kFixedOne;
                control.precision = def.u.fd.precision;
                break;
            case PF_Param_CHECKBOX:
                control.kind = ControlKind::kCheckbox;
                control.default_on = def.u.bd.dephault != 0;
                break;
            case PF_Param_POINT:
                control.kind = ControlKind::kPoint;
                control.default_x = def.u.td.x_dephault / kFixedOne;
                control.default_y = def.u.td.y_dephault / kFixedOne;
                break;
            case PF_Param_COLOR:
                control.kind = ControlKind::kColor;
                control.default_color = def.u.cd.dephault;
                break;
            // Continues the loop over the definitions, so an unsupported type never reaches
            // push_back.
            default: continue;
        }
        // A label without a letter or digit gives no option to type, so the control is left out.
        if (control.option.empty()) continue;
        controls.push_back(control);
    }
    return controls;
}

// The result keeps a pointer to control, so the spec must outlive it and stay in place; growing
// the vector that holds it could leave the pointer dangling.
ControlSetting ParseSetting(const ControlSpec &control, std::string_view text) {
    ControlSetting setting{&control, {}};
    try {
        const std::vector<KeyText> keys = SplitKeys(text);
        if (!control.can_vary && keys.front().time) {
            throw ValueError(control.name + " cannot change over time: give one value");
        }
        for (const KeyText &k : keys) {
            ControlKey key = ParseKeyValue(control, k.value);
            if (k.time) {
                key.time = ParseTime(*k.time);
                key.time_text = *k.time;
            }
            setting.keys.push_back(key);
        }
    } catch (const ValueError &e) {
        throw std::runtime_error("--" + control.option + ": " + e.what());
    }
    return setting;
}

void CheckSetting(const ControlSetting &setting, int layer_width, int layer_height, const Ratio &fps,
                  int64_t first_frame) {
    const ControlSpec &control = *setting.control;
    for (std::size_t i = 0; i < setting.keys.size(); ++i) {
        const ControlKey &key = setting.keys[i];
        if (control.kind == ControlKind::kPoint) {
            for (const Coordinate *c : {&key.x, &key.y}) {
                // Written as a negated <= so that NaN, which fails every comparison, is refused
                // too. Percentages are judged after conversion: 100% of a side of 40000 is out of
                // range.
                if (!(std::fabs(PointPixels(*c, c == &key.x ? layer_width : layer_height)) <= kFixedLimit)) {
                    throw std::runtime_error("--" + control.option + ": " + c->text +
                                             " is outside the host's range for " + control.name +
                                             " on this layer, -32767 to 32767 pixels");
                }
            }
        }
        // Compares each timed key with the timed ones before it. Times are compared in seconds,
        // since different spellings can mean the same instant; the message quotes both as typed.
        for (std::size_t j = 0; key.time && j < i; ++j) {
            if (setting.keys[j].time &&
                setting.keys[j].time->Seconds(fps, first_frame) == key.time->Seconds(fps, first_frame)) {
                throw std::runtime_error("--" + control.option + ": two keys of " + control.name +
                                         " at the same time (" + setting.keys[j].time_text + " and " + key.time_text +
                                         "): give each time one value");
            }
        }
    }
}

void ApplySetting(const ControlSetting &setting, simhost::ParamStore &store, int layer_width, int layer_height,
                  const Ratio &fps, int64_t first_frame) {
    const ControlSpec &control = *setting.control;
    std::vector<simhost::Keyframe> keys;
    for (const ControlKey &key : setting.keys) {
        simhost::Keyframe frame;
        // A key without a time is a constant and is stored at second 0.
        frame.seconds = key.time ? key.time->Seconds(fps, first_frame) : 0.0;
        switch (control.kind) {
            case ControlKind::kFixedSlider: frame.value.fixed = ToFixed(key.number); break;
            case ControlKind::kCheckbox: frame.value.check = key.on ? 1 : 0; break;
            case ControlKind::kPoint:
                frame.value.x = PointFixed(key.x, layer_width);
                frame.value.y = PointFixed(key.y, layer_height);
                break;
            case ControlKind::kColor: frame.value.color = key.color; break;
        }
        keys.push_back(frame);
    }
    // Keys are handed over in the order they were parsed; nothing here sorts them by time.
    store.SetKeys(control.index, std::move(keys));
}

}  // namespace kevra
