// Reading and writing PNG files through libpng. Errors are thrown as
// std::runtime_error with a one-line message that names the file.
#pragma once

#include <string>

#include "Image.h"

namespace kevra {

// The host's largest layer side, in pixels.
constexpr int kMaxLayerSide = 30000;

struct PngHeader {
    int width = 0;
    int height = 0;
    int bits = 8;  // 8 or 16 once expanded
};

// Any PNG: 1 to 16 bits, grey, grey+alpha, RGB, RGBA or palette, expanded to
// RGBA at 8 bits (or 16 bits for 16-bit files). Refuses images larger than
// the host takes before reading their pixels.
Image ReadPng(const std::string &path);
PngHeader ReadPngHeader(const std::string &path);

// Writes RGBA at the image's bit depth, atomically (see AtomicFile).
void WritePng(const std::string &path, const Image &image);

}  // namespace kevra
