// The image formats kevra reads and writes, in one table: a format is
// chosen by the output's extension, and an extension no entry claims is
// refused with the list of those that are written.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixels/Image.h"
#include "png/Png.h"
#include "simhost/World.h"

namespace kevra {

struct ImageFormat {
    const char *name;                     // "PNG"
    std::vector<std::string> extensions;  // lower case, with the dot: ".png"
};

// Every format kevra writes; the first is the one for outputs without a
// name to go by (standard output, devices, FIFOs).
const std::vector<ImageFormat> &WritableFormats();

// The format an output is written in, by its extension. Outputs that are
// not regular files (standard output, devices, FIFOs) take the first format
// unless their extension names another. Throws std::runtime_error naming
// the file and the formats kevra writes when a file's extension is not one
// of them.
const ImageFormat &OutputFormat(const std::string &path);

// Reads an image file straight into a world whose depth `depth` picks from
// the header (see ReadPngWorld, and its max_world_bytes).
std::unique_ptr<simhost::World> ReadWorld(const std::string &path,
                                          const std::function<simhost::Depth(const PngHeader &)> &depth,
                                          ColorDescription *color, std::uint64_t max_world_bytes);

// Reads an image file ("-": standard input).
Image ReadImage(const std::string &path);

}  // namespace kevra
