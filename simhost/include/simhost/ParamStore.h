// The host's store of control values: for each parameter index a definition
// (as the effect declared it) and keyframes over time. Fixed sliders, points
// and colours interpolate linearly between keys; checkboxes hold. Before the
// first key and after the last the end value holds.
#pragma once

#include <vector>

#include "host/HostApi.h"

namespace simhost {

struct ParamValue {
    PF_Fixed fixed = 0;     // fixed slider
    PF_Fixed x = 0, y = 0;  // point, in layer pixels
    A_long check = 0;       // checkbox
    PF_Pixel color{};       // colour
};

struct Keyframe {
    double seconds = 0;
    ParamValue value;
};

class ParamStore {
public:
    // Resets the store to the declared definitions, each holding its value.
    void Declare(const std::vector<PF_ParamDef> &defs);
    int count() const { return static_cast<int>(defs_.size()); }
    bool Has(PF_ParamIndex index) const { return index >= 0 && index < count(); }

    // A constant value / a list of keys (sorted by time on the way in).
    void Set(PF_ParamIndex index, const ParamValue &value);
    void SetKeys(PF_ParamIndex index, std::vector<Keyframe> keys);
    // Convenience setters in the units the host shows.
    void SetFixed(PF_ParamIndex index, double value);
    void SetCheck(PF_ParamIndex index, bool on);
    void SetPoint(PF_ParamIndex index, double x, double y);
    void SetColor(PF_ParamIndex index, PF_Pixel color);

    // The definition with its value at the given time (seconds); index 0
    // and unknown indices give a zeroed definition.
    PF_ParamDef At(PF_ParamIndex index, double seconds) const;
    const PF_ParamDef &Declared(PF_ParamIndex index) const { return defs_[index]; }
    // Replaces a definition's UI state (ui_flags), as PF_UpdateParamUI does.
    void SetUiFlags(PF_ParamIndex index, A_long ui_flags);

private:
    std::vector<PF_ParamDef> defs_;
    std::vector<std::vector<Keyframe>> keys_;
};

}  // namespace simhost
