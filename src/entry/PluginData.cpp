#include <type_traits>

#include "host/HostApi.h"
#include "entry/Export.h"
#include "entry/Registration.h"

namespace {
const A_u_char *U(const char *s) { return reinterpret_cast<const A_u_char *>(s); }
}  // namespace

// Newer hosts call this, instead of reading the PiPL, to learn what the module is.
KEVRA_EXPORT PF_Err PluginDataEntryFunction2(void *inPtr, PF_PluginDataCB2 callback, SPBasicSuite * /*basic*/,
                                             const char * /*host_name*/, const char * /*host_version*/) {
    if (callback == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    return callback(inPtr, U(KEVRA_NAME), U(KEVRA_MATCH_NAME), U(KEVRA_CATEGORY), U(KEVRA_ENTRY_POINT), KEVRA_KIND,
                    KEVRA_API_MAJOR, KEVRA_API_MINOR, KEVRA_RESERVED_INFO_CALL, U(KEVRA_SUPPORT_URL));
}

// The host calls it through this pointer type; any other type would make the call undefined.
static_assert(std::is_same_v<decltype(&PluginDataEntryFunction2), PF_PluginDataEntryFunc2>,
              "PluginDataEntryFunction2 must have the host's registration type");
