// Integer pixels: straight (not premultiplied) RGBA, 8 or 16 bits per
// sample, rows top to bottom, with the file's description of its colours,
// which the effect leaves alone and outputs carry over. An Image is what
// PNG files and video frames hold: kevra's PNG reader and writer and the
// video module take and give one. A frame of any sample type, floats too,
// is a Picture (Picture.h), whose integer samples are an Image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kevra {

// What the file says its colours and pixels mean (PNG's iCCP, sRGB, gAMA,
// cHRM and pHYs); each part is absent unless the input had it.
struct ColorDescription {
    std::string icc_name;              // iCCP: the profile's name and data
    std::vector<uint8_t> icc_profile;  // empty: none
    int srgb_intent = -1;              // sRGB rendering intent 0..3; -1: none
    uint32_t gamma = 0;                // gAMA times 100000; 0: none
    bool has_chromaticities = false;   // cHRM, times 100000:
    uint32_t chromaticities[8] = {};   // white x, y, red x, y, green x, y, blue x, y
    bool has_pixel_size = false;       // pHYs
    uint32_t pixels_per_unit_x = 0, pixels_per_unit_y = 0;
    int pixel_unit = 0;  // 0: unknown (an aspect ratio), 1: metre
    // Where the pixels lie in the picture they belong to, as EXR's windows
    // say: the (0, 0) pixel's place and the display window; absent unless
    // the input's format has windows or its output is placed in layer space.
    bool has_window = false;
    int data_x = 0, data_y = 0;
    int display_x = 0, display_y = 0, display_width = 0, display_height = 0;
    int orientation = 1;  // EXIF's: 1 as stored, 2 to 8 turned or mirrored for display
    // SMPTE timecode as EXR's timeCode and DPX's hold it: the time and flags
    // word (see media/Timecode.h), then the user bits; absent unless the
    // input had one or the frame is one of a video with a start timecode.
    bool has_timecode = false;
    uint32_t timecode[2] = {};
    // The rate the frames run at, as EXR's framesPerSecond and DPX's frame
    // rates state it: the file's own, or a video's for its frames; 0/0: none.
    int frames_per_second[2] = {0, 0};
    // The colour space the reader of a format other than PNG found the
    // pixels in (see ColorSpaces.h); empty: PNG's chunks say it.
    std::string space;

    bool operator==(const ColorDescription &) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    int bits = 8;                // 8 or 16: the range of every sample
    std::vector<uint16_t> rgba;  // width * height * 4 samples, R G B A
    ColorDescription color;

    Image() = default;
    Image(int w, int h, int b)
        : width(w), height(h), bits(b), rgba(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0) {}

    int max_value() const { return bits == 16 ? 65535 : 255; }
    uint16_t *at(int x, int y) {
        return rgba.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
    const uint16_t *at(int x, int y) const {
        return rgba.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
};

}  // namespace kevra
