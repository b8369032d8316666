// A picture's file encoded in memory by OpenImageIO, and checked before a
// byte of it reaches the output: the writers report success for files that
// no reader opens (see EncodedImage.cpp), and a file is only as good as the
// next program's ability to read it. Part of the media module.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

#include "media/ImageFile.h"

namespace kevra {

// The whole encoded file of `pixels` (float samples, desc's channels) as the
// format's writer makes it; throws std::runtime_error naming `path` when the
// writer refuses.
std::vector<unsigned char> EncodeImageBytes(const std::string &path, const FileFormat &format,
                                            const OIIO::ImageSpec &desc, const float *pixels);

// Opens the encoded bytes again, header only, and throws std::runtime_error
// naming `path` unless they hold an image of the format with desc's size,
// channels and sample type.
void CheckEncodedImage(const std::vector<unsigned char> &bytes, const std::string &path, const FileFormat &format,
                       const OIIO::ImageSpec &desc);

}  // namespace kevra
