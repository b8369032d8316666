// Loads an effect module by path, as a host does (dlopen on Linux,
// LoadLibrary on Windows), and resolves its two exports.
#pragma once

#include <memory>
#include <string>

#include "host/HostApi.h"

namespace simhost {

class Module {
public:
    // Null on failure, with the reason in *error.
    static std::unique_ptr<Module> Load(const std::string &path, std::string *error);
    // A module whose entry points are functions of this process (either may
    // be null): lets tests drive the host with an effect of their own, or
    // with none at all when only the host's machinery is under test. Nothing
    // is loaded or unloaded.
    static std::unique_ptr<Module> FromEntries(PF_MainEntryFunc main_entry, PF_PluginDataEntryFunc2 plugin_data_entry,
                                               std::string name = "in-process");
    ~Module();
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    PF_MainEntryFunc main_entry() const { return main_entry_; }
    PF_PluginDataEntryFunc2 plugin_data_entry() const { return plugin_data_entry_; }
    const std::string &path() const { return path_; }

private:
    Module() = default;
    void *handle_ = nullptr;
    PF_MainEntryFunc main_entry_ = nullptr;
    PF_PluginDataEntryFunc2 plugin_data_entry_ = nullptr;
    std::string path_;
};

// The facts a module reports through PluginDataEntryFunction2.
struct Registration {
    std::string name, match_name, category, entry_point, support_url;
    A_long kind = 0, api_major = 0, api_minor = 0, reserved_info = 0;
    int callback_calls = 0;
};
PF_Err QueryRegistration(const Module &module, Registration *out);

// The effect module beside the running executable (Kevra.so on Linux,
// Kevra.aex on Windows): where the build puts it next to the tests and tools.
// On Linux, when there is none beside it, the installed layout's: the
// executable's bin/ folder's sibling lib/kevra/.
std::string DefaultModulePath();

}  // namespace simhost
