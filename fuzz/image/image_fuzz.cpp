// libFuzzer target: kevra's image-file path (the format told from the first
// bytes, the header checks, then that format's OpenImageIO reader, decoded
// by scanlines or tiles into a straight picture) over arbitrary bytes as a
// file in memory. Every run ends in a picture whose storage matches its size,
// every sample of which is read, or in kevra's own error; the sanitizers
// catch a read or write out of bounds, -timeout a hang and -rss_limit_mb a
// blow-up past the budget.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "media/oiio/ImageFileLibrary.h"

namespace {

constexpr std::size_t kBudget = std::size_t{256} << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "kevra_image_fuzz: %s\n", what);
    std::abort();
}

void Check(const kevra::Picture &picture) {
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 30000 || picture.height > 30000) {
        Fail("a picture size kevra refuses");
    }
    const std::size_t samples = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4;
    volatile float sink = 0;
    if (picture.is_float()) {
        if (picture.floats.size() != samples) Fail("float storage not of the picture's size");
        float sum = 0;
        for (float v : picture.floats) sum += v;
        sink = sink + sum;
        return;
    }
    if (picture.ints.rgba.size() != samples || picture.ints.width != picture.width ||
        picture.ints.height != picture.height) {
        Fail("storage not of the picture's size");
    }
    unsigned sum = 0;
    for (uint16_t v : picture.ints.rgba) {
        if (v > picture.ints.max_value()) Fail("a sample beyond its depth's full scale");
        sum += v;
    }
    sink = sink + static_cast<float>(sum);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    // A run hands every PNG to kevra's own reader (kevra_png_fuzz), never to
    // this path; the library's PNG reader leaks what its libpng errors jump past.
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return 0;
    try {
        Check(kevra::LibraryReadImageBytes("image", data, size, kBudget));
    } catch (const std::runtime_error &) {
        // kevra's own refusal: what a damaged or foreign file must give.
    }
    return 0;
}
