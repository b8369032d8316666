#include "params/ParamsSetup.h"

#include <cstring>

#include "params/ParamTable.h"

namespace {

constexpr PF_Fixed ToFixed(A_long units) { return static_cast<PF_Fixed>(units * 65536); }

// Copies at most 32 characters and forces the last one to the terminator.
void CopyName(char (&dst)[32], const char *src) {
    std::strncpy(dst, src, sizeof dst);
    dst[sizeof dst - 1] = '\0';
}

}  // namespace

PF_ParamDef MakeParamDef(const ParamSpec &spec) {
    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    def.uu.id = spec.id;
    def.param_type = spec.type;
    def.flags = spec.flags;
    def.ui_flags = spec.ui_flags;
    CopyName(def.name, spec.name);
    switch (spec.type) {
        case PF_Param_FIX_SLIDER:
            def.u.fd.value = ToFixed(spec.value);
            def.u.fd.valid_min = ToFixed(spec.valid_min);
            def.u.fd.valid_max = ToFixed(spec.valid_max);
            def.u.fd.slider_min = ToFixed(spec.slider_min);
            def.u.fd.slider_max = ToFixed(spec.slider_max);
            def.u.fd.dephault = ToFixed(spec.dephault);
            def.u.fd.precision = spec.precision;
            def.u.fd.display_flags = spec.display_flags;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = spec.check_value ? 1 : 0;
            def.u.bd.dephault = spec.check_default ? 1 : 0;
            def.u.bd.u.nameptr = spec.label;
            break;
        case PF_Param_POINT:
            def.u.td.x_value = ToFixed(spec.x_percent);
            def.u.td.y_value = ToFixed(spec.y_percent);
            def.u.td.restrict_bounds = spec.restrict_bounds ? 1 : 0;
            def.u.td.x_dephault = ToFixed(spec.x_percent);
            def.u.td.y_dephault = ToFixed(spec.y_percent);
            break;
        case PF_Param_COLOR:
            def.u.cd.value = spec.color;
            def.u.cd.dephault = spec.color;
            break;
        default:
            break;
    }
    return def;
}

PF_Err HandleParamsSetup(PF_InData *in_data, PF_OutData *out_data) {
    for (const ParamSpec &spec : kParamTable) {
        PF_ParamDef def = MakeParamDef(spec);
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    out_data->num_params = PARAM_COUNT;
    return PF_Err_NONE;
}
