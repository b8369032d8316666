// The media module's side of ImageFile.h: OpenImageIO itself.
#pragma once

#include <cstdio>
#include <string>

#include "media/ImageFile.h"

namespace kevra {

ImageHeader LibraryReadHeader(const std::string &path);
// The layer whose channels (NAME.R, .G, .B, .A) later reads render.
void LibrarySetLayer(const std::string &layer);
Picture LibraryReadImage(const std::string &path, std::size_t memory_budget);
Picture LibraryReadImageBytes(const std::string &name, const unsigned char *data, std::size_t size,
                              std::size_t memory_budget);
void LibraryEncodeImage(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                        const WriteOptions &options);

}  // namespace kevra
