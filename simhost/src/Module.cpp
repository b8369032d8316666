// Loading the effect module and asking it for its registration facts.
#include "simhost/Module.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>
#endif

namespace simhost {
namespace {

#ifdef _WIN32
// Loads an effect module with the platform's loader and reads its registration. Load opens the
// library, resolves both entry points and gives the handle to a Module, whose destructor closes
// it, so the entry pointers must not be used after that. FromEntries wraps functions that are
// already in the process and sets no handle. QueryRegistration calls the module's data entry,
// which answers through RecordRegistration into the caller's record. DefaultModulePath only works
// out a path that can be passed to Load.
constexpr const char *kModuleFileName = "Kevra.aex";

// why must not be null; it is written only when loading fails.
void *OpenLibrary(const std::string &path, std::string *why) {
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) *why = "LoadLibrary failed with error " + std::to_string(GetLastError());
    return reinterpret_cast<void *>(handle);
}

void *FindSymbol(void *handle, const char *name) {
    FARPROC proc = GetProcAddress(static_cast<HMODULE>(handle), name);
    // A function address travels as an untyped pointer until it is cast to
    // its real signature; both are 64 bits on Windows x64.
    void *address = nullptr;
    static_assert(sizeof(proc) == sizeof(address));
    std::memcpy(&address, &proc, sizeof(address));
    return address;
}

void CloseLibrary(void *handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
#else
constexpr const char *kModuleFileName = "Kevra.so";

void *OpenLibrary(const std::string &path, std::string *why) {
    // RTLD_NOW makes a missing symbol fail here and not at some later call; RTLD_LOCAL keeps the
    // module's symbols from resolving those of libraries loaded afterwards.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Read once and kept, because dlerror clears its message when called and a second call
        // would return null.
        const char *message = dlerror();
        *why = message != nullptr ? message : "dlopen failed";
    }
    return handle;
}

void *FindSymbol(void *handle, const char *name) { return dlsym(handle, name); }

void CloseLibrary(void *handle) { dlclose(handle); }
#endif

// Copies the address bit for bit, as FindSymbol does on Windows. Nothing checks the signature:
// Func must be the symbol's real type.
template <typename Func>
Func AsFunction(void *address) {
    Func func = nullptr;
    static_assert(sizeof(func) == sizeof(address));
    std::memcpy(&func, &address, sizeof(func));
    return func;
}

// A null text becomes an empty string; building a std::string from null would be undefined.
std::string Text(const A_u_char *text) { return text != nullptr ? reinterpret_cast<const char *>(text) : ""; }

// Called by the module during QueryRegistration, with in_ptr the Registration passed in there. The
// texts are copied, so the module need not keep them.
extern "C" PF_Err RecordRegistration(void *in_ptr, const A_u_char *name, const A_u_char *match_name,
                                     const A_u_char *category, const A_u_char *entry_point_name, A_long kind,
                                     A_long api_version_major, A_long api_version_minor, A_long reserved_info,
                                     const A_u_char *support_url) {
    if (in_ptr == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto *out = static_cast<Registration *>(in_ptr);
    out->name = Text(name);
    out->match_name = Text(match_name);
    out->category = Text(category);
    out->entry_point = Text(entry_point_name);
    out->support_url = Text(support_url);
    out->kind = kind;
    out->api_major = api_version_major;
    out->api_minor = api_version_minor;
    out->reserved_info = reserved_info;
    // If the module calls more than once, the last call's facts remain and this count tells that
    // it happened.
    ++out->callback_calls;
    return PF_Err_NONE;
}

// Registration happens before any host instance exists: the basic suite
// handed over then serves nothing.
extern "C" SPErr NoSuite(const char *, int32_t, const void **suite) {
    // Nulled so that a caller which ignores the error does not use a stale pointer.
    if (suite != nullptr) *suite = nullptr;
    return PF_Err_BAD_CALLBACK_PARAM;
}
extern "C" SPErr NoRelease(const char *, int32_t) { return PF_Err_BAD_CALLBACK_PARAM; }

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string &path, std::string *error) {
    std::string why;
    void *handle = OpenLibrary(path, &why);
    if (handle == nullptr) {
        if (error != nullptr) *error = "cannot load " + path + ": " + why;
        return nullptr;
    }
    void *main_entry = FindSymbol(handle, "MainEntry");
    void *plugin_data_entry = FindSymbol(handle, "PluginDataEntryFunction2");
    if (main_entry == nullptr || plugin_data_entry == nullptr) {
        if (error != nullptr) {
            *error = path + " does not export " + (main_entry == nullptr ? "MainEntry" : "PluginDataEntryFunction2");
        }
        // No Module owns the handle yet, so it has to be closed by hand on this path.
        CloseLibrary(handle);
        return nullptr;
    }
    std::unique_ptr<Module> module(new Module());
    module->handle_ = handle;
    module->main_entry_ = AsFunction<PF_MainEntryFunc>(main_entry);
    module->plugin_data_entry_ = AsFunction<PF_PluginDataEntryFunc2>(plugin_data_entry);
    module->path_ = path;
    return module;
}

std::unique_ptr<Module> Module::FromEntries(PF_MainEntryFunc main_entry, PF_PluginDataEntryFunc2 plugin_data_entry,
                                            std::string name) {
    std::unique_ptr<Module> module(new Module());
    module->main_entry_ = main_entry;
    module->plugin_data_entry_ = plugin_data_entry;
    module->path_ = std::move(name);
    return module;
}

Module::~Module() {
    if (handle_ != nullptr) CloseLibrary(handle_);
}

PF_Err QueryRegistration(const Module &module, Registration *out) {
    if (out == nullptr || module.plugin_data_entry() == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    *out = Registration{};
    // Lives on this stack frame, so the pointer is good only until the entry function returns.
    SPBasicSuite basic{};
    basic.AcquireSuite = NoSuite;
    basic.ReleaseSuite = NoRelease;
    return module.plugin_data_entry()(out, RecordRegistration, &basic, "Kevra SimHost", "1.0");
}

std::string DefaultModulePath() {
    std::string exe;
#ifdef _WIN32
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) break;
        // A truncated path returns the full buffer size, so only a smaller n proves that the whole
        // path fitted; otherwise the buffer doubles and the call is repeated.
        if (n < buffer.size()) {
            exe.assign(buffer.data(), n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const std::size_t slash = exe.find_last_of("\\/");
#else
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) break;
        // readlink neither terminates the text nor reports truncation. A result of exactly 4096
        // bytes may be cut short, so it is read again with 8192.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            exe.assign(buffer.data(), static_cast<std::size_t>(n));
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    // Without /proc (a bare chroot or sandbox), the name the program was
    // started by, resolved: otherwise the module would be looked for in the
    // working directory only.
    if (exe.empty()) {
        // getauxval gives 0 when the entry is absent, which the null test below catches.
        const char *started_as = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
        if (started_as != nullptr) {
            // With a null second argument realpath allocates the result, which must be released
            // with free. A relative name is resolved against the current working directory.
            if (char *resolved = realpath(started_as, nullptr)) {
                exe = resolved;
                std::free(resolved);
            }
        }
    }
    const std::size_t slash = exe.find_last_of('/');
#endif
    // Without a known executable path, look in the working directory.
    if (slash == std::string::npos) return kModuleFileName;
    // The slash is kept: /opt/bin/kevra gives /opt/bin/ followed by the module's file name.
    std::string beside = exe.substr(0, slash + 1) + kModuleFileName;
#ifdef KEVRA_MODULE_DIR_FROM_BIN
    // An installed program (bin/kevra) finds the module in its own library
    // folder (lib/kevra/), relative to itself so that any prefix works; the
    // build tree keeps it beside the programs.
    if (access(beside.c_str(), F_OK) != 0) {
        // lexically_normal folds any dot-dot parts by text alone, without consulting the disk or
        // following links.
        std::string installed =
            (std::filesystem::path(exe.substr(0, slash + 1) + KEVRA_MODULE_DIR_FROM_BIN) / kModuleFileName)
                .lexically_normal()
                .string();
        if (access(installed.c_str(), F_OK) == 0) return installed;
    }
#endif
    // Returned even if no file is there, so that a failing Load names the place beside the
    // program.
    return beside;
}

}  // namespace simhost
