/*
 * Reports the effect's version and capability flags to the host; the compile-time checks before
 * the handler stop the build if a packed value disagrees with its named parts.
 */
#include "host/CommandHandlers.h"
#include "entry/Registration.h"

// Minor, bug and stage have 4, 4 and 2 bits, so a minor of 16 would spill into the major field.
static_assert(KEVRA_VERSION == ((KEVRA_MAJOR_VERSION << 19) | (KEVRA_MINOR_VERSION << 15) | (KEVRA_BUG_VERSION << 11) |
                                (KEVRA_STAGE << 9) | KEVRA_BUILD),
              "the packed version must match its parts");
static_assert(KEVRA_OUT_FLAGS == (PF_OutFlag_USE_OUTPUT_EXTENT | PF_OutFlag_I_EXPAND_BUFFER |
                                  PF_OutFlag_DEEP_COLOR_AWARE | PF_OutFlag_SEND_UPDATE_PARAMS_UI),
              "out-flags: use output extent, expand buffer, deep colour, send update-params-UI");
static_assert(KEVRA_OUT_FLAGS2 == PF_OutFlag2_SUPPORTS_THREADED_RENDERING, "out-flags 2: threaded rendering");

PF_Err HandleGlobalSetup(PF_InData * /*in_data*/, PF_OutData *out_data) {
    out_data->my_version = KEVRA_VERSION;
    // Added to what the host put there, never assigned.
    out_data->out_flags |= KEVRA_OUT_FLAGS;
    out_data->out_flags2 |= KEVRA_OUT_FLAGS2;
    return PF_Err_NONE;
}
