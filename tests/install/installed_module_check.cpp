// installed_module_check PATH: loads the Kevra.aex at PATH, where an
// installer put it, as a host does; prints the version it registers; renders
// the parity frames with it and with the module of this build (beside this
// program) and requires them to be identical. Exit status 0 when they are.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "ParityFrames.h"
#include "simhost/Module.h"
#include "simhost/SimHost.h"

namespace {

std::unique_ptr<simhost::Module> LoadOrSay(const std::string &path) {
    std::string error;
    std::unique_ptr<simhost::Module> module = simhost::Module::Load(path, &error);
    if (!module) std::fprintf(stderr, "%s\n", error.c_str());
    return module;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: installed_module_check PATH\n");
        return 2;
    }
    try {
        const auto installed = LoadOrSay(argv[1]);
        const auto built = LoadOrSay(simhost::DefaultModulePath());
        if (!installed || !built) return 1;
        simhost::Registration reg;
        simhost::Host host(*installed);
        if (simhost::QueryRegistration(*installed, &reg) != PF_Err_NONE || host.GlobalSetup() != PF_Err_NONE) {
            std::fprintf(stderr, "%s failed to register or to set up\n", argv[1]);
            return 1;
        }
        const std::string report =
            parity::Compare(parity::RenderParityFrames(*built, 0), parity::RenderParityFrames(*installed, 0));
        if (!report.empty()) {
            std::fprintf(stderr, "%s renders differently from the built module:\n%s", argv[1], report.c_str());
            return 1;
        }
        std::printf("%s 0x%08X\n", reg.name.c_str(), static_cast<unsigned>(host.out_data().my_version));
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
