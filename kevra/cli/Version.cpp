/*
 * Prints the program's version, then has the loaded module register and run global setup to learn
 * the effect's name and version.
 */
#include "cli/Version.h"

#include "KevraVersion.h"
#include "simhost/SimHost.h"

namespace kevra {

// Unpacks the bit fields from the top down. 1115648 is 2 << 19 | 2 << 15 | 3 << 9, which gives
// "2.2.0 release build 0". The two-bit stage cannot index past the four names.
std::string RegisteredVersionText(A_u_long v) {
    static const char *const kStages[] = {"develop", "alpha", "beta", "release"};
    return std::to_string(v >> 19) + "." + std::to_string((v >> 15) & 0xf) + "." + std::to_string((v >> 11) & 0xf) +
           " " + kStages[(v >> 9) & 0x3] + " build " + std::to_string(v & 0x1ff);
}

int PrintVersion(const simhost::Module *module, const std::string &load_error, std::FILE *out, std::FILE *err) {
    std::fprintf(out, "kevra %s\n", KEVRA_VERSION_STRING);
    if (module == nullptr) {
        std::fprintf(err, "kevra: error: %s\n", load_error.c_str());
        return 1;
    }
    simhost::Registration reg;
    simhost::Host host(*module);
    // Global setup runs only if registration succeeded, and my_version is read only after both.
    if (simhost::QueryRegistration(*module, &reg) != PF_Err_NONE || host.GlobalSetup() != PF_Err_NONE) {
        std::fprintf(err, "kevra: error: %s failed to register or to set up; the effect's version is unknown\n",
                     module->path().c_str());
        return 1;
    }
    std::fprintf(out, "%s %s, from %s\n", reg.name.c_str(), RegisteredVersionText(host.out_data().my_version).c_str(),
                 module->path().c_str());
    return 0;
}

}  // namespace kevra
