// A frame as kevra carries it between files and the host's worlds: straight
// (not premultiplied) RGBA rows top to bottom, in the sample type the file
// holds (8 or 16-bit integers, half or full floats), with the file's
// metadata alongside so that the output can keep it. The image module reads
// and writes Pictures; PNG and video, integers only, go by Image (Image.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pixels/Image.h"

namespace kevra {

enum class SampleType { k8, k16, kHalf, kFloat };

// Everything a file says about its pixels besides the pixels: colour space,
// ICC profile, pixel aspect, timecode, resolution and the rest, kept as the
// image library reads it. Opaque here so that callers need not see it.
struct ImageMetadata;

// The samples are in one of two places, by type: `ints` for k8 and k16,
// `floats` for kHalf and kFloat (ints' samples are then empty). `ints.color`
// is the colour description of every picture, whatever its type.
struct Picture {
    SampleType type = SampleType::k8;
    // k8/k16: samples at 0..255 or 0..65535 (ints.bits is 8 or 16).
    Image ints;
    // kHalf/kFloat: width * height * 4 samples, R G B A; 1 is full scale.
    std::vector<float> floats;
    int width = 0;
    int height = 0;
    bool had_alpha = true;  // false: the file had none and alpha is 1 everywhere
    std::shared_ptr<const ImageMetadata> metadata;
    std::vector<std::string> other_channels;  // the file's channels not rendered (Z, other layers)

    bool is_float() const { return type == SampleType::kHalf || type == SampleType::kFloat; }
    // The float samples of pixel (x, y) of a kHalf or kFloat picture; an
    // integer picture's are ints.at(x, y).
    float *float_at(int x, int y) {
        return floats.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
    const float *float_at(int x, int y) const {
        return floats.data() +
               (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    }
};

// A picture of the given size and type, transparent black.
Picture MakePicture(int width, int height, SampleType type);
// The bytes one pixel of the type takes in kevra's memory.
std::size_t PictureBytesPerPixel(SampleType type);

}  // namespace kevra
