/*
 * Asks the dynamic linker which file holds this very function, resolves that path and builds the
 * module's path from its folder.
 */
#include "ModulePath.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace kevra_frei0r {

std::string EffectModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&EffectModulePath), &info) == 0 || info.dli_fname == nullptr) {
        throw std::runtime_error("cannot tell where the frei0r filter itself is installed");
    }
    // Given a null buffer, realpath allocates the result itself, so it has to be released with
    // free.
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(info.dli_fname, nullptr), &std::free);
    if (!real) throw std::runtime_error(std::string("cannot resolve ") + info.dli_fname);
    std::string path(real.get());
    const std::size_t slash = path.rfind('/');
    path.resize(slash == std::string::npos ? 0 : slash);
    return path + "/../kevra/Kevra.so";
}

}  // namespace kevra_frei0r
