/*
 * Builds a host definition from each row of kParamTable and registers it when the host asks for
 * the controls. MakeParamDef fills one definition, and HandleParamsSetup hands it to add_param
 * before going on to the next row. The first error ends the loop and is returned, with num_params
 * left unset.
 */
#include "host/CommandHandlers.h"

#include <cstring>

#include "params/ParamTable.h"

namespace {

// 100 becomes 6553600. The product has to fit 32 bits, so units may run from -32768 to 32767; the
// table stays within 1000 either way.
constexpr PF_Fixed ToFixed(A_long units) { return static_cast<PF_Fixed>(units * 65536); }

// Copies at most 32 characters and forces the last one to the terminator.
void CopyName(char (&dst)[32], const char *src) {
    // strncpy writes no terminator when the source has 32 or more characters, hence the forced one
    // below.
    std::strncpy(dst, src, sizeof dst);
    dst[sizeof dst - 1] = '\0';
}

}  // namespace

PF_ParamDef MakeParamDef(const ParamSpec &row) {
    PF_ParamDef def;
    // Fields that the row's type does not set reach the host as zero.
    std::memset(&def, 0, sizeof def);
    def.uu.id = row.id;
    def.param_type = row.type;
    def.flags = row.flags;
    def.ui_flags = row.ui_flags;
    CopyName(def.name, row.name);
    switch (row.type) {
        case PF_Param_FIX_SLIDER:
            def.u.fd.value = ToFixed(row.value);
            def.u.fd.valid_min = ToFixed(row.valid_min);
            def.u.fd.valid_max = ToFixed(row.valid_max);
            def.u.fd.slider_min = ToFixed(row.slider_min);
            def.u.fd.slider_max = ToFixed(row.slider_max);
            def.u.fd.dephault = ToFixed(row.dephault);
            def.u.fd.precision = row.precision;
            def.u.fd.display_flags = row.display_flags;
            break;
        case PF_Param_CHECKBOX:
            def.u.bd.value = row.check_value ? 1 : 0;
            def.u.bd.dephault = row.check_default ? 1 : 0;
            def.u.bd.u.nameptr = row.label;
            break;
        case PF_Param_POINT:
            def.u.td.x_value = ToFixed(row.x_percent);
            def.u.td.y_value = ToFixed(row.y_percent);
            def.u.td.restrict_bounds = row.restrict_bounds ? 1 : 0;
            def.u.td.x_dephault = ToFixed(row.x_percent);
            def.u.td.y_dephault = ToFixed(row.y_percent);
            break;
        case PF_Param_COLOR:
            def.u.cd.value = row.color;
            def.u.cd.dephault = row.color;
            break;
        default: break;
    }
    return def;
}

PF_Err HandleParamsSetup(PF_InData *in_data, PF_OutData *out_data) {
    for (const ParamSpec &row : kParamTable) {
        PF_ParamDef def = MakeParamDef(row);
        // Index -1 appends, so the table's row order must follow ParamIndex: the input layer is 0
        // and the first row becomes 1.
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
        if (err != PF_Err_NONE) return err;
    }
    out_data->num_params = PARAM_COUNT;
    return PF_Err_NONE;
}
