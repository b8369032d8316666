// Control values over time: keyframes per parameter, interpolated as a host
// does for sliders, points and colours, held for checkboxes.
#include "simhost/ParamStore.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace simhost {
namespace {

ParamValue ValueOf(const PF_ParamDef &def) {
    ParamValue value;
    switch (def.param_type) {
        case PF_Param_FIX_SLIDER: value.fixed = def.u.fd.value; break;
        case PF_Param_POINT:
            value.x = def.u.td.x_value;
            value.y = def.u.td.y_value;
            break;
        case PF_Param_CHECKBOX: value.check = def.u.bd.value; break;
        case PF_Param_COLOR: value.color = def.u.cd.value; break;
        default: break;
    }
    return value;
}

void WriteValue(const ParamValue &value, PF_ParamDef *def) {
    switch (def->param_type) {
        case PF_Param_FIX_SLIDER: def->u.fd.value = value.fixed; break;
        case PF_Param_POINT:
            def->u.td.x_value = value.x;
            def->u.td.y_value = value.y;
            break;
        case PF_Param_CHECKBOX: def->u.bd.value = value.check; break;
        case PF_Param_COLOR: def->u.cd.value = value.color; break;
        default: break;
    }
}

// Host units to 16.16, rounded to nearest and kept inside the 32-bit range.
PF_Fixed ToFixed(double value) {
    const double scaled = std::round(value * 65536.0);
    if (!(scaled > std::numeric_limits<PF_Fixed>::min())) return std::numeric_limits<PF_Fixed>::min();
    if (scaled >= std::numeric_limits<PF_Fixed>::max()) return std::numeric_limits<PF_Fixed>::max();
    return static_cast<PF_Fixed>(scaled);
}

// a + (b - a) * t rounded to nearest; t in [0, 1], so the result lies
// between a and b and fits the type.
template <typename T>
T Lerp(T a, T b, double t) {
    const double v = static_cast<double>(a) + (static_cast<double>(b) - static_cast<double>(a)) * t;
    return static_cast<T>(std::llround(v));
}

ParamValue Interpolate(const ParamValue &a, const ParamValue &b, double t) {
    ParamValue v = a;
    v.fixed = Lerp(a.fixed, b.fixed, t);
    v.x = Lerp(a.x, b.x, t);
    v.y = Lerp(a.y, b.y, t);
    v.color.alpha = Lerp(a.color.alpha, b.color.alpha, t);
    v.color.red = Lerp(a.color.red, b.color.red, t);
    v.color.green = Lerp(a.color.green, b.color.green, t);
    v.color.blue = Lerp(a.color.blue, b.color.blue, t);
    return v;
}

}  // namespace

void ParamStore::Declare(const std::vector<PF_ParamDef> &defs) {
    defs_ = defs;
    keys_.clear();
    keys_.reserve(defs_.size());
    for (const PF_ParamDef &def : defs_) keys_.push_back({Keyframe{0.0, ValueOf(def)}});
}

void ParamStore::Set(PF_ParamIndex index, const ParamValue &value) { SetKeys(index, {Keyframe{0.0, value}}); }

void ParamStore::SetKeys(PF_ParamIndex index, std::vector<Keyframe> keys) {
    if (!Has(index)) throw std::out_of_range("no parameter at index " + std::to_string(index));
    // Stable, so that of two keys at the same time the later one given wins.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const Keyframe &a, const Keyframe &b) { return a.seconds < b.seconds; });
    if (keys.empty()) keys.push_back(Keyframe{0.0, ValueOf(defs_[index])});
    keys_[index] = std::move(keys);
}

void ParamStore::SetFixed(PF_ParamIndex index, double value) {
    ParamValue v;
    v.fixed = ToFixed(value);
    Set(index, v);
}

void ParamStore::SetCheck(PF_ParamIndex index, bool on) {
    ParamValue v;
    v.check = on ? 1 : 0;
    Set(index, v);
}

void ParamStore::SetPoint(PF_ParamIndex index, double x, double y) {
    ParamValue v;
    v.x = ToFixed(x);
    v.y = ToFixed(y);
    Set(index, v);
}

void ParamStore::SetColor(PF_ParamIndex index, PF_Pixel color) {
    ParamValue v;
    v.color = color;
    Set(index, v);
}

PF_ParamDef ParamStore::At(PF_ParamIndex index, double seconds) const {
    if (index <= 0 || !Has(index)) return PF_ParamDef{};
    PF_ParamDef def = defs_[index];
    const std::vector<Keyframe> &keys = keys_[index];
    // The first key after the time; the one before it is the last key at or
    // before the time.
    const auto after =
        std::upper_bound(keys.begin(), keys.end(), seconds, [](double t, const Keyframe &k) { return t < k.seconds; });
    if (after == keys.begin()) {
        WriteValue(keys.front().value, &def);
    } else if (after == keys.end() || def.param_type == PF_Param_CHECKBOX) {
        WriteValue((after - 1)->value, &def);
    } else {
        const Keyframe &a = *(after - 1);
        const Keyframe &b = *after;
        WriteValue(Interpolate(a.value, b.value, (seconds - a.seconds) / (b.seconds - a.seconds)), &def);
    }
    return def;
}

void ParamStore::SetUiFlags(PF_ParamIndex index, A_long ui_flags) {
    if (Has(index)) defs_[index].ui_flags = ui_flags;
}

}  // namespace simhost
