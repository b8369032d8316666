// The basic suite and the named suites it serves: world, iterate (8, 16,
// float), param utils, colour param and float sampling.
#include <cstring>

#include "Callbacks.h"
#include "HostInternals.h"

namespace simhost {
namespace {

// The host whose command runs on this thread, or null outside one. CurrentHostScope is its only
// writer. Being thread-local, it lets hosts on different threads work side by side, but a newly
// started thread sees null until it opens a scope of its own.
thread_local Host::Internals *t_current_host = nullptr;

// The basic suite's "suite not found" code, 'S!Fd'.
constexpr SPErr kSuiteNotFound = 0x53214664;

// In these tables the entries follow the order of the suite's members, and a null stands for a
// function this host does not provide.
const PF_WorldSuite2 kWorldSuite{nullptr, nullptr, PF_GetPixelFormat};
const PF_Iterate8Suite1 kIterate8Suite{iterate8, nullptr, nullptr, nullptr, nullptr};
const PF_iterate16Suite1 kIterate16Suite{iterate16, nullptr, nullptr};
const PF_iterateFloatSuite1 kIterateFloatSuite{iterate_float, nullptr, nullptr};
const PF_ParamUtilsSuite1 kParamUtilsSuite{PF_UpdateParamUI, nullptr, nullptr, nullptr, nullptr,
                                           nullptr,          nullptr, nullptr, nullptr, nullptr};
const PF_ColorParamSuite1 kColorParamSuite{PF_GetFloatingPointColorFromColorDef};
const PF_SamplingFloatSuite1 kSamplingFloatSuite{nullptr, nullptr, area_sample_float};

struct SuiteEntry {
    const char *name;
    int32_t version;
    const void *suite;
};

// The table and the suites it points to last as long as the process, so a release has nothing to
// free.
const SuiteEntry kSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1, &kIterate8Suite},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1, &kIterate16Suite},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, &kIterateFloatSuite},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &kParamUtilsSuite},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &kColorParamSuite},
    {kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1, &kSamplingFloatSuite},
};

// Name and version must both match exactly: there is no fallback to a nearby version. The name
// must not be null, which both callers check first.
const void *FindSuite(const char *name, int32_t version) {
    for (const SuiteEntry &entry : kSuites) {
        if (entry.version == version && std::strcmp(entry.name, name) == 0) return entry.suite;
    }
    return nullptr;
}

}  // namespace

Host::Internals *CurrentHost() { return t_current_host; }

// Scopes nest by each keeping the host it replaced, so they must end on the thread that opened
// them, in reverse order.
CurrentHostScope::CurrentHostScope(Host::Internals *host) : previous_(t_current_host) { t_current_host = host; }

CurrentHostScope::~CurrentHostScope() { t_current_host = previous_; }

SPErr AcquireSuite(const char *name, int32_t version, const void **suite) {
    // Cleared before any check, so that every failure leaves the caller with null rather than a
    // stale pointer.
    if (suite != nullptr) *suite = nullptr;
    Host::Internals *host = CurrentHost();
    // Outside a command there is no host to serve or record anything.
    if (host == nullptr) return kSuiteNotFound;
    if (name == nullptr || suite == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    std::pair<std::string, int> key{name, version};
    const void *found = FindSuite(name, version);
    // A suite withheld by the options fails just as an unknown one does, with the same code and an
    // entry in the failure record.
    const bool withheld = host->host->options().withheld_suites.count(key) != 0;
    std::lock_guard<std::mutex> lock(host->mutex);
    if (found == nullptr || withheld) {
        host->acquire_failures.push_back(std::move(key));
        return kSuiteNotFound;
    }
    ++host->acquired[key];
    *suite = found;
    return PF_Err_NONE;
}

SPErr ReleaseSuite(const char *name, int32_t version) {
    Host::Internals *host = CurrentHost();
    if (host == nullptr) return kSuiteNotFound;
    if (name == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Every release counts, also of a suite never handed out, so that the
    // record shows an unmatched release as unbalanced.
    std::lock_guard<std::mutex> lock(host->mutex);
    ++host->released[{name, version}];
    // Withholding is not consulted here: releasing a withheld suite is counted and still succeeds.
    return FindSuite(name, version) != nullptr ? PF_Err_NONE : kSuiteNotFound;
}

PF_Err PF_GetPixelFormat(const PF_EffectWorld *world, PF_PixelFormat *pixel_format) {
    if (pixel_format == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const World *w = World::FromDef(world);
    if (w == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    const Host::Internals *host = CurrentHost();
    // The arguments are checked first, so a bad world still fails under this option. Otherwise the
    // call reports success and the caller's variable keeps its earlier value.
    if (host != nullptr && host->host->options().get_pixel_format_writes_nothing) return PF_Err_NONE;
    *pixel_format = w->format();
    return PF_Err_NONE;
}

// The effect_ref must be the Host::Internals pointer itself, as the cast cannot check it. The call
// is counted and its arguments recorded before they are validated, so rejected calls show in the
// record too.
PF_Err PF_UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef *defP) {
    auto *host = static_cast<Host::Internals *>(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    host->update_param_ui_calls.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(host->mutex);
        host->last_update_param_index = param_index;
        // Kept by value, so the record does not depend on the caller's definition staying alive; a
        // null one is recorded as an empty definition.
        host->last_update_param_def = defP != nullptr ? *defP : PF_ParamDef{};
    }
    ParamStore &store = host->host->params();
    if (defP == nullptr || param_index <= 0 || !store.Has(param_index)) return PF_Err_BAD_CALLBACK_PARAM;
    // Only the UI flags reach the store; other changes in the definition are merely recorded.
    store.SetUiFlags(param_index, defP->ui_flags);
    return PF_Err_NONE;
}

PF_Err PF_GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef *color_param,
                                            PF_PixelFloat *float_color) {
    auto *host = static_cast<Host::Internals *>(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // A forced error comes before the pointer checks, so it is returned even for null arguments.
    const PF_Err forced = host->host->options().color_suite_error;
    if (forced != PF_Err_NONE) return forced;
    if (color_param == nullptr || float_color == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Each 8-bit channel, alpha included, is divided by 255: 255 gives 1.0 and 51 gives 0.2.
    const PF_Pixel &c = color_param->u.cd.value;
    *float_color = PF_PixelFloat{c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
    return PF_Err_NONE;
}

}  // namespace simhost
