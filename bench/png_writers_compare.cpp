// kevra's PNG writer (its band encoder, with its default settings) beside
// OpenImageIO's PNG writer, on the same 4K test card at 8 and 16 bits:
// paired, alternating runs; prints each writer's median time, the median of
// the paired ratios and the file sizes.
//   build/bin/kevra_png_writers_compare [runs]
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "png/Png.h"
#include "frames/TestCard.h"

namespace {

// Takes its own copy, so sorting leaves the caller's run order alone. An even count averages the
// two middle values: {4, 1, 2, 3} sorts to 1, 2, 3, 4 and gives 2.5. Needs at least one value.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The steady clock never steps back, so a change of the system time during a run cannot distort
// the result.
template <typename F>
double Seconds(F f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// OpenImageIO's PNG writer, with its defaults or with a zlib level.
void WriteWithLibrary(const std::string &path, const kevra::Image &image, int level) {
    OIIO::ImageSpec desc(image.width, image.height, 4,
                         image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    // Marks the colours as not multiplied by alpha, which is how PNG stores them; otherwise
    // OpenImageIO would divide them by alpha before writing.
    desc.attribute("oiio:UnassociatedAlpha", 1);
    // A negative level leaves the attribute unset, so the library picks its own default.
    if (level >= 0) desc.attribute("png:compressionLevel", level);
    auto out = OIIO::ImageOutput::create("png");
    std::vector<uint8_t> bytes;
    if (image.bits == 8) {
        // Samples are held as 16-bit values even at 8 bits, so they are narrowed to bytes first;
        // this copy counts towards the measured time.
        bytes.assign(image.rgba.begin(), image.rgba.end());
        out->open(path, desc);
        out->write_image(OIIO::TypeDesc::UINT8, bytes.data());
    } else {
        out->open(path, desc);
        out->write_image(OIIO::TypeDesc::UINT16, image.rgba.data());
    }
    out->close();
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::string dir = std::filesystem::temp_directory_path() / "kevra-png-writers";
    std::filesystem::create_directories(dir);
    for (int bits : {8, 16}) {
        kevra::Image card = kevra::DrawTestCard(3840, 2160);
        if (bits == 16) {
            card.bits = 16;
            // Multiplying by 257 repeats the byte in both halves, so the full range is kept: 255
            // becomes 65535 and 128 becomes 32896 (0x8080).
            for (uint16_t &v : card.rgba) v = static_cast<uint16_t>(v * 257);
        }
        struct Writer {
            const char *name;
            std::string file;
            std::vector<double> times;
        } writers[] = {{"kevra (its PNG encoder)", dir + "/kevra.png", {}},
                       {"OpenImageIO, its defaults", dir + "/oiio.png", {}},
                       {"OpenImageIO, zlib level 1", dir + "/oiio1.png", {}}};
        std::vector<double> ratio_default, ratio_level1;
        // Each round times the writers one after another, so a slow spell of the machine tends to
        // fall on both sides of a ratio.
        for (int r = 0; r < runs; ++r) {
            writers[0].times.push_back(Seconds([&] { kevra::WritePng(writers[0].file, card); }));
            writers[1].times.push_back(Seconds([&] { WriteWithLibrary(writers[1].file, card, -1); }));
            writers[2].times.push_back(Seconds([&] { WriteWithLibrary(writers[2].file, card, 1); }));
            // Above 1 means kevra was faster: 0.6 s against 0.2 s gives 3.
            ratio_default.push_back(writers[1].times.back() / writers[0].times.back());
            ratio_level1.push_back(writers[2].times.back() / writers[0].times.back());
        }
        std::printf("4K %d-bit test card, %d paired runs\n", bits, runs);
        for (const Writer &w : writers) {
            // The sizes are read inside the loop over depths because the 16-bit pass writes to the
            // same paths.
            std::printf("  %-30s median %.3f s, %ju bytes\n", w.name, Median(w.times),
                        static_cast<uintmax_t>(std::filesystem::file_size(w.file)));
        }
        std::printf("  OpenImageIO / kevra, median of paired ratios: %.2f (defaults), %.2f (level 1)\n",
                    Median(ratio_default), Median(ratio_level1));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
