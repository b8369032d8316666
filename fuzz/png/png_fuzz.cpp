// libFuzzer target: kevra's own PNG reader (libpng behind it) over arbitrary
// bytes in memory, the three ways a run reads: into an image of 16-bit
// samples, straight into a host world at the depth the header asks for,
// within a budget, and into a world whose rows arrive from a thread (a still
// rendered while it decodes). Every run ends in pixels of the header's size
// or in kevra's own error; the sanitizers catch a read or write out of bounds
// (and a world's padding is checked), -timeout a hang and -rss_limit_mb a
// blow-up.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "png/Png.h"
#include "simhost/ArrivingRows.h"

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

// As a still rendered while it decodes: the world returned at once, its rows
// arriving from the decoding thread; waiting for all of them ends (they
// arrive or fail), and then the decoding ends in the world or the file's error.
void ReadAsArrivingWorld(const std::vector<unsigned char> &bytes) {
    kevra::ColorDescription color;
    std::unique_ptr<kevra::PngWorldDecoding> decoding;
    const auto world = kevra::StartPngWorldBytes(
        "image.png", bytes,
        [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; }, &color,
        kWorldBudget, &decoding);
    if (!world) Fail("no world");
    if (decoding) {
        const bool arrived = world->arriving()->WaitFor(world->height());
        decoding->Finish();  // throws the file's error
        if (!arrived) Fail("rows that never arrived from a decoding that succeeded");
        decoding.reset();
    }
    if (!world->PaddingIntact()) Fail("a world written outside its rows");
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
    try {
        ReadAsArrivingWorld(bytes);
    } catch (const std::runtime_error &) {
    }
    return 0;
}
