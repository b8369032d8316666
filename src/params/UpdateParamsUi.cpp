/*
 * Enables or greys out the Color control by sending the host an edited copy of its definition.
 */
#include "host/CommandHandlers.h"

#include "host/SuiteHolder.h"
#include "params/ParamTable.h"

PF_Err HandleUpdateParamsUi(EffectContext &context) {
    // A copy, so the flag change leaves the definition in params[] as it was.
    PF_ParamDef color = *context.params[PARAM_COLOR];
    if (context.params[PARAM_SET_COLOR]->u.bd.value != 0) {
        color.ui_flags &= ~PF_PUI_DISABLED;
    } else {
        color.ui_flags |= PF_PUI_DISABLED;
    }
    const auto *suite = context.suites.Get<PF_ParamUtilsSuite1>(kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2);
    return suite->PF_UpdateParamUI(context.in_data->effect_ref, PARAM_COLOR, &color);
}
