// What the read-back check costs beside the write it guards: each format's
// encode of a 1920x1080 test card into memory, then the header-level re-open
// of its bytes, alternating; prints the median times, the median of the
// paired ratios (check / encode) and the file size.
//   build/bin/kevra_encode_check_compare [runs]
#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Timing.h"
#include "media/oiio/EncodedImage.h"
#include "frames/TestCard.h"

int main(int argc, char **argv) {
    // A count of 0, or text that atoi can't parse, skips the timing loop; Median then gets empty
    // vectors and each row prints zeros.
    const int runs = argc > 1 ? std::atoi(argv[1]) : 15;
    const int w = 1920, h = 1080;
    const kevra::Image card = kevra::DrawTestCard(w, h);
    std::vector<float> rgba(card.rgba.size());
    // Maps 0..255 samples to 0..1, so 51 becomes 0.2 and 255 becomes 1.0. Done once, before any
    // timing, so no encode is charged for it.
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = card.rgba[i] / 255.0f;
    std::vector<float> rgb(rgba.size() / 4 * 3);
    // Drops every fourth sample: the pixel at i = 8 lands at o = 6.
    for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
        for (int c = 0; c < 3; ++c) rgb[o + c] = rgba[i + c];
    }
    struct Case {
        const char *format, *label;
        OIIO::TypeDesc type;
    } cases[] = {
        {"exr", "EXR half", OIIO::TypeDesc::HALF},    {"exr", "EXR float", OIIO::TypeDesc::FLOAT},
        {"tif", "TIFF 8-bit", OIIO::TypeDesc::UINT8}, {"tif", "TIFF 16-bit", OIIO::TypeDesc::UINT16},
        {"tif", "TIFF float", OIIO::TypeDesc::FLOAT}, {"dpx", "DPX 16-bit", OIIO::TypeDesc::UINT16},
        {"jpg", "JPEG", OIIO::TypeDesc::UINT8},       {"tga", "Targa", OIIO::TypeDesc::UINT8},
    };
    std::printf("%-12s %12s %12s %14s %12s\n", "format", "encode ms", "check ms", "check/encode", "bytes");
    for (const Case &c : cases) {
        const kevra::FileFormat &format = *kevra::FindWrittenFormat(c.format);
        const int channels = format.alpha ? 4 : 3;
        OIIO::ImageSpec desc(w, h, channels, c.type);
        if (channels == 4) desc.alpha_channel = 3;
        // The buffer's interleaving has to match the channel count in desc, hence the separate
        // three-channel copy.
        const float *pixels = channels == 4 ? rgba.data() : rgb.data();
        std::vector<double> encode, check;
        std::size_t bytes = 0;
        for (int r = 0; r < runs; ++r) {
            std::vector<unsigned char> file;
            encode.push_back(
                kevra_bench::SecondsOf([&] { file = kevra::EncodeImageBytes("bench", format, desc, pixels); }));
            // Must follow the encode, whose bytes it reads. Pushing one time to each vector per
            // run keeps equal indices paired for MedianRatio.
            check.push_back(kevra_bench::SecondsOf([&] { kevra::CheckEncodedImage(file, "bench", format, desc); }));
            bytes = file.size();
        }
        // The ratio can differ from the quotient of the printed medians: encodes of 10, 20, 40 and
        // checks of 1, 4, 6 give 0.15, not 4/20 = 0.2.
        std::printf("%-12s %12.2f %12.3f %14.4f %12zu\n", c.label, kevra_bench::Median(encode) * 1e3,
                    kevra_bench::Median(check) * 1e3, kevra_bench::MedianRatio(check, encode), bytes);
    }
}
