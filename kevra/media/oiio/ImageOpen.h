// Opening an input image for the image library: the format told from the
// file's first bytes (ImageSniff.h), the header checked where that format's
// reader would trust it (ImageGuards.h), then that format's reader alone,
// reading the file or the bytes in memory. Failures are kevra's sentences
// naming the file: missing or unreadable, in no format kevra reads, damaged.
#pragma once

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <memory>
#include <string>

#include "media/ImageSniff.h"
#include "media/oiio/ImageSource.h"

namespace kevra {

struct OpenedImage {
    const FileFormat *format = nullptr;
    int memory_file = -1;                     // bytes in memory, as a file the reader opens by path
    std::unique_ptr<OIIO::ImageInput> input;  // open, its header read

    OpenedImage() = default;
    OpenedImage(OpenedImage &&) = default;
    OpenedImage &operator=(OpenedImage &&) = delete;
    ~OpenedImage();
};

OpenedImage OpenImage(const ImageSource &source);

// Throws kevra's sentence for a read that failed: the file's own problem
// (missing, unreadable) when the system can tell it, else `reason` after its
// name.
[[noreturn]] void FailRead(const ImageSource &source, const std::string &reason);

}  // namespace kevra
