// Encodes a PNG's pixels again as kevra encodes its outputs (PngBands at the
// default compression on every hardware thread, with the file's colour
// chunks) and times that alone: given kevra's output of a still, it is the
// floor of writing that output, which no render of it can go below with
// the same bytes. bench/still-floor.sh prints it beside the decode's floor.
//
//   kevra_png_encode_floor IN.png [OUT.png]    (OUT: /dev/null unless given)
//
// Prints the encode's wall and CPU times in seconds (and the bytes written
// to OUT).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include "png/Png.h"

namespace {

double CpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kevra_png_encode_floor IN.png [OUT.png]\n");
        return 2;
    }
    const std::string out_path = argc == 3 ? argv[2] : "/dev/null";
    try {
        const kevra::Image image = kevra::ReadPng(argv[1]);
        std::FILE *out = std::fopen(out_path.c_str(), "wb");
        if (out == nullptr) {
            std::fprintf(stderr, "kevra_png_encode_floor: cannot open %s\n", out_path.c_str());
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        const double cpu_start = CpuSeconds();
        kevra::WritePngStream(out, out_path, image);
        const bool flushed = std::fflush(out) == 0;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = CpuSeconds() - cpu_start;
        const long bytes = std::ftell(out);
        std::fclose(out);
        if (!flushed) {
            std::fprintf(stderr, "kevra_png_encode_floor: cannot write %s\n", out_path.c_str());
            return 1;
        }
        if (argc == 3) {
            std::printf("encode %.4f s, cpu %.3f s, %ld bytes\n", seconds, cpu, bytes);
        } else {
            std::printf("encode %.4f s, cpu %.3f s\n", seconds, cpu);
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kevra_png_encode_floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
