/*
 * Brings up a host by running global setup, then params setup only if that succeeded, so setup_err
 * holds the first failure.
 */
#include "support/EffectHost.h"

#include <utility>

#include "support/EffectModule.h"

namespace kevra_support {

EffectHost::EffectHost(A_long w, A_long h, simhost::HostOptions options)
    : host(EffectModule(), std::move(options)), width(w), height(h) {
    setup_err = host.GlobalSetup();
    if (setup_err == PF_Err_NONE) setup_err = host.ParamsSetup(w, h);
}

}  // namespace kevra_support
