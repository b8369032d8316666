/*
 * Opens the built frei0r filter on the first call to Filter, initialises it and fills a table of
 * function pointers that later calls share. FilterPath derives the library's place from the effect
 * module's, and Resolve turns each exported name into a typed pointer. The library handle is never
 * closed, so the pointers stay valid until the process ends. ToFrame is independent of the loading
 * and packs a world into the pixel layout that update takes.
 */
#include "support/Frei0rFilter.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simhost/Module.h"

namespace kevra_test {
namespace {

template <typename Func>
Func Resolve(void *handle, const char *name) {
    void *address = dlsym(handle, name);
    if (address == nullptr) {
        std::fprintf(stderr, "%s does not export %s\n", FilterPath().c_str(), name);
        std::abort();
    }
    Func func = nullptr;
    // dlsym returns an object pointer, and C++ does not guarantee a cast from that to a function
    // pointer, so the bits are copied instead.
    std::memcpy(&func, &address, sizeof func);
    return func;
}

}  // namespace

std::string FilterPath() {
    const std::string module = simhost::DefaultModulePath();  // build/bin/Kevra.so
    return module.substr(0, module.rfind('/')) + "/../lib/frei0r-1/kevra.so";
}

const Frei0rFilter &Filter() {
    static const Frei0rFilter filter = [] {
        void *handle = dlopen(FilterPath().c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "cannot load %s: %s\n", FilterPath().c_str(), dlerror());
            std::abort();
        }
        auto init = Resolve<int (*)()>(handle, "f0r_init");
        // f0r_init returns 1 on success and has to run before the filter's other functions are
        // used.
        if (init() != 1) std::abort();
        Frei0rFilter f{};
        f.get_plugin_info = Resolve<decltype(f.get_plugin_info)>(handle, "f0r_get_plugin_info");
        f.get_param_info = Resolve<decltype(f.get_param_info)>(handle, "f0r_get_param_info");
        f.construct = Resolve<decltype(f.construct)>(handle, "f0r_construct");
        f.destruct = Resolve<decltype(f.destruct)>(handle, "f0r_destruct");
        f.set_param_value = Resolve<decltype(f.set_param_value)>(handle, "f0r_set_param_value");
        f.get_param_value = Resolve<decltype(f.get_param_value)>(handle, "f0r_get_param_value");
        f.update = Resolve<decltype(f.update)>(handle, "f0r_update");
        return f;
    }();
    return filter;
}

std::vector<uint32_t> ToFrame(const simhost::World &world) {
    std::vector<uint32_t> frame(static_cast<std::size_t>(world.width()) * world.height());
    // Writing byte by byte fixes the order in memory as R, G, B, A on any machine; on a
    // little-endian one, the pixel 1, 2, 3, 4 reads as 0x04030201.
    auto *bytes = reinterpret_cast<uint8_t *>(frame.data());
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x, bytes += 4) {
            // Reads through px8, so the world must be 8-bit; row padding is left out of the frame.
            const PF_Pixel &p = world.px8(x, y);
            bytes[0] = p.red;
            bytes[1] = p.green;
            bytes[2] = p.blue;
            bytes[3] = p.alpha;
        }
    }
    return frame;
}

}  // namespace kevra_test
