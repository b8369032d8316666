// Reading and writing images through OpenImageIO: EXR, TIFF, DPX, JPEG, PNG,
// Targa and the other formats it knows. Pixels reach kevra straight (files
// that store premultiplied colour, as EXR does, are un-premultiplied on the
// way in and premultiplied again on the way out) and metadata is kept from
// the input to the output. Errors are thrown as std::runtime_error with
// kevra's own one-sentence message naming the file; the library's own
// wording never reaches the user.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "media/FileFormats.h"
#include "pixels/Picture.h"

namespace kevra {

struct ImageHeader {
    int width = 0;
    int height = 0;
    SampleType type = SampleType::k8;
    bool alpha = false;
    int frames_per_second[2] = {0, 0};  // as the file states it (see ColorDescription); 0/0: none
};

// The header alone: size and sample type.
ImageHeader ReadImageFileHeader(const std::string &path);

// The whole image, straight RGBA. Refuses an image larger than the host takes
// or whose pixels would need more than memory_budget bytes before reading
// them; storage grows with the rows actually decoded.
Picture ReadImageFile(const std::string &path, std::size_t memory_budget);
// The same from bytes in memory (a stream read whole); `name` names them in messages.
Picture ReadImageBytes(const std::string &name, const unsigned char *data, std::size_t size, std::size_t memory_budget);

struct WriteOptions {
    float background[3] = {0, 0, 0};  // what alpha is composited over for formats without alpha
    int quality = 0;                  // --quality, 1 to 100, for JPEG and WebP; 0: the format's default
    std::string exr_compression;      // --exr-compression, one of ExrCompressions(); empty: zip
    int bits = 0;                     // --bits for DPX: 8, 10, 12 or 16; 0: the picture's own
};

// The names --exr-compression takes, as OpenEXR names its compressions.
const std::vector<std::string> &ExrCompressions();
// The sample sizes --bits takes for DPX.
const std::vector<int> &DpxBits();

// Writes the picture in the format, atomically (see AtomicFile), in the
// picture's sample type or the nearest one the format holds, with the
// picture's metadata.
void WriteImageFile(const std::string &path, const Picture &picture, const FileFormat &format,
                    const WriteOptions &options = {});
// The same, to an open stream; path names it in messages.
void EncodeImageFile(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                     const WriteOptions &options = {});

// Un-premultiplies (and premultiplies) float RGBA in place, so that
// Premultiply(Unpremultiply(p)) gives back p exactly wherever alpha is not 0.
void UnpremultiplyFloats(std::vector<float> &rgba);
void PremultiplyFloats(std::vector<float> &rgba);

}  // namespace kevra
