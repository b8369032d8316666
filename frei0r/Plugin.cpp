// The frei0r interface: plain C functions the host calls, each of which
// catches everything, so no exception and no abort ever reaches the host.
// The effect module is loaded once, when the first instance is made, from
// the installed layout beside this filter (lib/frei0r-1/kevra.so finds
// lib/kevra/Kevra.so), and stays loaded for the life of the process.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "Instance.h"
#include "KevraVersion.h"
#include "ModulePath.h"
#include "Parameters.h"
#include "Frei0rApi.h"

namespace {

using kevra_frei0r::Instance;

struct LoadedEffect {
    std::unique_ptr<simhost::Module> module;
    std::string error;
};

// Loaded on first use and never unloaded: an instance rendering on another
// thread while a host unloads this filter must not lose its code.
const LoadedEffect &Effect() {
    static const LoadedEffect *const effect = [] {
        auto *loaded = new LoadedEffect;
        try {
            const std::string path = kevra_frei0r::EffectModulePath();
            loaded->module = simhost::Module::Load(path, &loaded->error);
        } catch (const std::exception &e) {
            loaded->error = e.what();
        }
        if (!loaded->module) {
            std::fprintf(stderr, "kevra (frei0r): cannot load the Kevra effect module: %s; reinstall kevra\n",
                         loaded->error.c_str());
        }
        return loaded;
    }();
    return *effect;
}

void Report(const char *what, const char *why) { std::fprintf(stderr, "kevra (frei0r): %s: %s\n", what, why); }

}  // namespace

extern "C" {

int f0r_init(void) { return 1; }

void f0r_deinit(void) {}

void f0r_get_plugin_info(f0r_plugin_info_t *info) {
    if (info == nullptr) return;
    info->name = "Kevra";
    info->author = "Tobrin Effects";
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = KEVRA_MAJOR_VERSION;
    info->minor_version = KEVRA_MINOR_VERSION;
    info->num_params = kevra_frei0r::kParamCount;
    info->explanation =
        "QV Kevra: leans the frame sideways about a horizontal floor line (shear, height scale, mirror, tilt, "
        "silhouette)";
}

void f0r_get_param_info(f0r_param_info_t *info, int param_index) {
    if (info == nullptr || param_index < 0 || param_index >= kevra_frei0r::kParamCount) return;
    const kevra_frei0r::ParamInfo &p = kevra_frei0r::kParamInfo[static_cast<std::size_t>(param_index)];
    info->name = p.name;
    info->type = p.type;
    info->explanation = p.explanation;
}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    try {
        const LoadedEffect &effect = Effect();
        if (!effect.module) return nullptr;
        return new Instance(*effect.module, width, height);
    } catch (const std::bad_alloc &) {
        Report("cannot make an instance", "out of memory for frames of this size");
    } catch (const std::exception &e) {
        Report("cannot make an instance", e.what());
    } catch (...) {
        Report("cannot make an instance", "unknown failure");
    }
    return nullptr;
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Instance *>(instance); }

void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance == nullptr) return;
    kevra_frei0r::SetValue(static_cast<Instance *>(instance)->values(), param_index, param);
}

void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int param_index) {
    if (instance == nullptr) return;
    kevra_frei0r::GetValue(static_cast<const Instance *>(instance)->values(), param_index, param);
}

// The time is not used: each host counts it in its own unit, and the hosts
// animate the parameters themselves.
void f0r_update(f0r_instance_t instance, double /*time*/, const uint32_t *inframe, uint32_t *outframe) {
    if (instance == nullptr || inframe == nullptr || outframe == nullptr) return;
    try {
        static_cast<Instance *>(instance)->Update(inframe, outframe);
    } catch (const std::bad_alloc &) {
        Report("frame left transparent", "out of memory");
    } catch (const std::exception &e) {
        Report("frame left transparent", e.what());
    } catch (...) {
        Report("frame left transparent", "unknown failure");
    }
}

void f0r_update2(f0r_instance_t instance, double time, const uint32_t *inframe1, const uint32_t * /*inframe2*/,
                 const uint32_t * /*inframe3*/, uint32_t *outframe) {
    f0r_update(instance, time, inframe1, outframe);
}

}  // extern "C"
