// kevra_parity render FILE [THREADS]   renders the parity frames with the module
//                                      beside this program and writes them to FILE
// kevra_parity compare EXPECTED ACTUAL compares two such files frame by frame
//
// Built for Linux and for Windows: the Windows test renders with Kevra.aex
// under Wine and with Kevra.so natively, then compares the two files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <string>

#include "FrameFile.h"
#include "ParityFrames.h"
#include "simhost/Module.h"
#include "support/EffectModule.h"

namespace {

int RenderTo(const std::string &path, int threads) {
    const simhost::Module &module = kevra_support::EffectModule();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::size_t bytes = 0, count = 0;
    for (const parity::Frame &frame : parity::RenderParityFrames(module, threads)) {
        parity::Write(out, frame);
        bytes += frame.pixels.size();
        ++count;
    }
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    std::printf("%zu frames, %zu pixel bytes, from %s\n", count, bytes, simhost::DefaultModulePath().c_str());
    return 0;
}

int CompareFiles(const std::string &expected, const std::string &actual) {
    const std::string report = parity::Compare(parity::ReadFile(expected), parity::ReadFile(actual));
    if (!report.empty()) {
        std::fprintf(stderr, "%s and %s differ:\n%s", expected.c_str(), actual.c_str(), report.c_str());
        return 1;
    }
    std::printf("%s and %s are identical\n", expected.c_str(), actual.c_str());
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "render" && (argc == 3 || argc == 4)) return RenderTo(argv[2], argc == 4 ? std::atoi(argv[3]) : 0);
        if (mode == "compare" && argc == 4) return CompareFiles(argv[2], argv[3]);
        std::fprintf(stderr, "usage: kevra_parity render FILE [THREADS] | compare EXPECTED ACTUAL\n");
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kevra_parity: %s\n", e.what());
        return 1;
    }
}
