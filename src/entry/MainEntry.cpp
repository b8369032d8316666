#include <new>
#include <type_traits>

#include "entry/Export.h"
#include "host/CommandHandlers.h"
#include "host/EffectContext.h"
#include "host/HostApi.h"
#include "host/HostError.h"
#include "params/ParamTable.h"

namespace {

PF_Err Dispatch(A_long cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[], PF_LayerDef *output) {
    switch (cmd) {
        case PF_Cmd_ABOUT: return HandleAbout(in_data, out_data);
        case PF_Cmd_GLOBAL_SETUP: return HandleGlobalSetup(in_data, out_data);
        case PF_Cmd_PARAMS_SETUP: return HandleParamsSetup(in_data, out_data);
        case PF_Cmd_FRAME_SETUP: return HandleFrameSetup(in_data, out_data, params);
        case PF_Cmd_RENDER: {
            EffectContext context(in_data, out_data, params, output, &params[PARAM_INPUT]->u.ld);
            return HandleRender(context);
        }
        case PF_Cmd_USER_CHANGED_PARAM:
        case PF_Cmd_UPDATE_PARAMS_UI: {
            EffectContext context(in_data, out_data, params, nullptr, nullptr);
            return HandleUpdateParamsUi(context);
        }
        default:
            // Every other command has no action and leaves the host's records untouched.
            return PF_Err_NONE;
    }
}

}  // namespace

// The host's one way in: every command of the effect's life arrives here.
// No exception leaves it; each becomes a host error code.
// Its type is exactly the host's entry type: a host calls it through that
// pointer type, and a call through a pointer to any other function type is
// undefined. The command's enum has a 32-bit underlying type, so every code a
// host may send, unknown and negative ones included, is a value of it.
KEVRA_EXPORT PF_Err MainEntry(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef *params[],
                              PF_LayerDef *output, void * /*extra*/) {
    try {
        return Dispatch(cmd, in_data, out_data, params, output);
    } catch (const std::bad_alloc &) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (const HostError &e) {
        return e.code;
    } catch (...) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
}

static_assert(std::is_same_v<decltype(&MainEntry), PF_MainEntryFunc>, "MainEntry must have the host's entry type");
