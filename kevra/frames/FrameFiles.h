// A frame file in whatever format its name says: PNG read through libpng
// and written by kevra's own encoder (png/Png.h), every other format through
// OpenImageIO (see media/ImageFile.h). Inputs are told apart by their content, outputs by their
// extension or --format.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "media/ColorSpaces.h"
#include "media/ImageFile.h"
#include "pixels/Picture.h"
#include "pixels/PixelAspect.h"
#include "png/Png.h"
#include "png/PngBands.h"
#include "simhost/World.h"

namespace kevra {

struct FrameHeader {
    int width = 0;
    int height = 0;
    SampleType type = SampleType::k8;
    int frames_per_second[2] = {0, 0};  // the rate the file states (see ColorDescription); 0/0: none
};

// Whether the input goes to the PNG reader: a PNG by its first bytes or its
// name, standard input, a pipe or a device.
bool IsPngFrame(const std::string &path);

FrameHeader ReadFrameHeader(const std::string &path);
// Reads a PNG frame (a file, or a stream read whole: see StreamInput.h)
// straight into a world whose depth `depth` picks from the header (see
// ReadPngWorld, and its max_world_bytes).
// With `storage` and `reuse`, a file (not a stream) is read as a sequence's
// frame (ReadPngWorld's storage and reuse).
std::unique_ptr<simhost::World> ReadPngFrameWorld(const std::string &path,
                                                  const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                  ColorDescription *color, std::uint64_t max_world_bytes,
                                                  PngFrameStorage *storage = nullptr,
                                                  std::unique_ptr<simhost::World> reuse = nullptr);
// The same, returning once the world is made, its rows decoding meanwhile
// (see StartPngWorld).
std::unique_ptr<simhost::World> StartPngFrameWorld(const std::string &path,
                                                   const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                   ColorDescription *color, std::uint64_t max_world_bytes,
                                                   std::unique_ptr<PngWorldDecoding> *decoding);
// The frame as straight RGBA; refuses one whose pixels would need more than
// memory_budget bytes before reading them.
Picture ReadFrameFile(const std::string &path, std::size_t memory_budget);

struct FrameWriteOptions {
    std::string format;               // --format; empty: by the output's name
    float background[3] = {0, 0, 0};  // what alpha is composited over for formats without alpha
    ColorSettings color;              // --colorspace, --ocio, --raw, --linear-light
    // With --linear-light, an 8- or 16-bit input's sample type: its
    // display-encoded outputs return to it from the float render.
    std::optional<SampleType> linear_light_input;
    std::optional<PixelAspect> pixel_aspect;  // --pixel-aspect, stated in every output; none: the input's
    PngCompression png_compression = PngCompression::kDefault;  // --compression
    WriteOptions encoding;  // --quality, --exr-compression, --bits (its background unused: see above)
};

// The format an output is written in, by its extension. Outputs that are
// not regular files (standard output, devices, FIFOs) take the first
// written format unless their extension names another. Throws
// std::runtime_error naming the file and the formats kevra writes when a
// file's extension is not one of them.
const FileFormat &OutputFormat(const std::string &path);
// Throws std::runtime_error naming the formats kevra writes when --format
// names none of them.
void CheckFrameFormat(const std::string &format);
// Writes the frame atomically in its format, its colours converted from
// the world's space to the output's (see ColorSpaces.h) and labelled so.
void WriteFrame(const std::string &path, Picture picture, const FrameWriteOptions &options);

// Whether WriteFrameFromWorld encodes the output straight from the world,
// with no picture made of it (PNG does).
bool FrameEncodesFromWorld(const std::string &path, const FrameWriteOptions &options);
// Whether its encoder is the image library's (every format but PNG).
bool FrameEncodesThroughLibrary(const std::string &path, const FrameWriteOptions &options);
// A world written while the render into it runs (see
// simhost::World::finishing): its rows as the host announces them, and what
// must succeed before the file is committed (the input's decoding).
struct RowsInFlight {
    const simhost::ArrivingRows *finishing = nullptr;
    std::function<void()> before_commit;
};
// Writes the world's rectangle whose top-left corner is (left, top), as
// WriteFrame writes PictureFromWorld's picture of it, with the input's
// colour description and metadata. With `in_flight`, a PNG encoded straight
// from the world takes its rows as they finish; any other output waits for
// them all first.
void WriteFrameFromWorld(const std::string &path, const simhost::World &world, int left, int top, int width, int height,
                         const ColorDescription &color, std::shared_ptr<const ImageMetadata> metadata, bool half,
                         const FrameWriteOptions &options, const RowsInFlight *in_flight = nullptr);

// The picture of an 8- or 16-bit image.
Picture PictureOf(Image image);

// Refuses a frame of a sequence whose size is not its first frame's,
// naming both sizes: every frame of a sequence shares one plan and canvas.
void CheckSequenceFrameSize(const std::string &path, int width, int height, int first_width, int first_height);

}  // namespace kevra
