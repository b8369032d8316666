// The options that tune how image formats encode: --quality (JPEG, WebP),
// --exr-compression and --bits (DPX). Each is checked, as a usage error
// naming it, before anything renders: its value, and that the output is in
// a format it is for.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "media/ImageFile.h"

namespace kevra {

struct ImageOutputOptions {
    std::string quality, exr_compression, bits;
};

void AddImageOutputOptions(CLI::App *sub, ImageOutputOptions &o);

// The checked settings for an output (its path, or --format's name when
// given); throws UsageError.
WriteOptions CheckImageOutputOptions(const ImageOutputOptions &o, const std::string &output, const std::string &format);

}  // namespace kevra
