// libFuzzer target: kevra's own PNG reader (libpng behind it) over arbitrary
// bytes in memory, both ways a run reads: into an image of 16-bit samples,
// and straight into a host world at the depth the header asks for, within a
// budget. Every run ends in pixels of the header's size or in kevra's own
// error; the sanitizers catch a read or write out of bounds (and a world's
// padding is checked), -timeout a hang and -rss_limit_mb a blow-up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "png/Png.h"

namespace {

constexpr std::uint64_t kWorldBudget = std::uint64_t{64} << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "kevra_png_fuzz: %s\n", what);
    std::abort();
}

void ReadAsImage(const std::vector<unsigned char> &bytes) {
    const kevra::Image image = kevra::ReadPngBytes("image.png", bytes);
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        Fail("storage not of the image's size");
    }
    for (uint16_t v : image.rgba) {
        if (v > image.max_value()) Fail("a sample beyond its depth's full scale");
    }
}

void ReadAsWorld(const std::vector<unsigned char> &bytes) {
    kevra::ColorDescription color;
    const auto world = kevra::ReadPngWorldBytes(
        "image.png", bytes,
        [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; }, &color,
        kWorldBudget);
    if (!world || !world->PaddingIntact()) Fail("a world written outside its rows");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        ReadAsImage(bytes);
    } catch (const std::runtime_error &) {
        // kevra's own refusal: what a damaged file must give.
    }
    try {
        ReadAsWorld(bytes);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
