// The image formats kevra reads and writes, in one table: each format's
// titles, names and extensions, who reads and writes it, and what its files
// hold. Messages, help and the choice of a format by an output's name all
// come from it, in its order.
#pragma once

#include <string>
#include <vector>

#include "pixels/Picture.h"

namespace kevra {

// Who reads or writes a format's files.
enum class FormatCoder {
    kNone,         // nobody: kevra does not write it
    kKevraPng,     // kevra's own: read through libpng, written by its band encoder (png/)
    kImageModule,  // the image module (media/oiio/), through the library's reader or writer `library`
};

struct FileFormat {
    const char *title;       // as messages name it: "PNG", "Radiance HDR"
    const char *name;        // --format's name: "png"
    const char *library;     // OpenImageIO's name for it
    const char *extensions;  // lower case, space-separated, the usual one first
    FormatCoder reader;
    FormatCoder writer;
    bool alpha;          // stores an alpha channel
    bool premultiplied;  // stores colour premultiplied by alpha
    bool types[4];       // writes k8, k16, kHalf, kFloat samples
    // The image module's writer reads back what it wrote, so it gets a file
    // by name instead of an in-memory stream (see EncodedImage.cpp).
    bool reads_back = false;

    bool written() const { return writer != FormatCoder::kNone; }
};

// Every format kevra reads, in the order messages list them; the first
// written one is the format of outputs without a name to go by (standard
// output, devices, FIFOs).
const std::vector<FileFormat> &FileFormats();

// "PNG, EXR, TIFF, ...": the formats kevra reads, for messages.
std::string ReadFormatList();
// "png, exr, tiff, ...": --format's names of the formats kevra writes.
std::string WrittenFormatNames();
// "PNG (.png), EXR (.exr), TIFF (.tif, .tiff), ...": the formats kevra
// writes with their extensions, for messages about an output's name.
std::string WrittenFormatExtensions();

// The written format of the name (--format) or of the path's extension;
// null when none matches.
const FileFormat *FindWrittenFormat(const std::string &name_or_path);
// The written format whose extensions hold `extension` (lower case, without
// its dot); null when none does.
const FileFormat *WrittenFormatWithExtension(const std::string &extension);
// The format, read or written, whose extensions hold `extension`; null
// when none does.
const FileFormat *FormatWithExtension(const std::string &extension);
// The format of the name, read or written ("cineon"); the name must be one
// of the table's.
const FileFormat &FileFormatNamed(const char *name);

// The sample type a picture of the type is written as: its own, or the
// nearest deeper (else shallower) one the format holds.
SampleType WrittenSampleType(const FileFormat &format, SampleType type);

}  // namespace kevra
