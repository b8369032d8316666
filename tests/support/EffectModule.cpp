/*
 * Loads the effect module on the first call and returns the same object afterwards; the
 * function-local static makes concurrent first callers wait for that one load.
 */
#include "support/EffectModule.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace kevra_support {

const simhost::Module &EffectModule() {
    static const std::unique_ptr<simhost::Module> module = [] {
        const std::string path = simhost::DefaultModulePath();
        std::string error;
        auto loaded = simhost::Module::Load(path, &error);
        if (!loaded) {
            std::fprintf(stderr, "cannot load the effect module %s: %s\n", path.c_str(), error.c_str());
            std::abort();
        }
        return loaded;
    }();
    // Not null here: a failed load aborts inside the initialiser.
    return *module;
}

}  // namespace kevra_support
