// The media module's side of colour (see ColorSpaces.h): what a file's
// header says about its colours, the labels an output carries, and the
// conversions between spaces through OpenImageIO's OpenColorIO
// configuration ($OCIO or --ocio's file; the built-in linear, sRGB and
// Rec709 when none is set).
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>

#include "pixels/Image.h"
#include "pixels/Picture.h"

namespace kevra {

// The ICC profile and colour space the file states, or its format implies
// (EXR and float TIFF linear, other formats sRGB), and its pixel aspect.
ColorDescription FileColorDescription(const OIIO::ImageSpec &desc, const std::string &format, SampleType type);
// The frame rate the file states (EXR's framesPerSecond, DPX's frame
// rates) as num and den; `rate` is left as it is when it states none.
void ReadFrameRate(const OIIO::ImageSpec &desc, const std::string &format, int rate[2]);
// Puts the description's profile, space and pixel aspect into the header of an output
// in the format (OpenImageIO's name), replacing whatever the input's
// metadata said of them.
void LabelColors(OIIO::ImageSpec &desc, const ColorDescription &color, const std::string &format);

// A DPX output of a DPX input keeps its encoding: 10- or 12-bit samples
// when it is written at 16 bits, and its transfer while the values are
// still in the space that transfer implies.
void KeepDpxEncoding(OIIO::ImageSpec &desc, const OIIO::ParamValueList &input, const std::string &input_format,
                     const ColorDescription &color, const std::string &format);

// Converts `pixels` straight RGBA floats in place (alpha untouched); throws
// std::runtime_error naming the space or config at fault.
void LibraryConvertColors(const std::string &config, const std::string &from, const std::string &to, float *rgba,
                          std::size_t pixels);
// Throws std::runtime_error unless the config (empty: $OCIO, else built-in)
// has the space.
void LibraryCheckColorSpace(const std::string &config, const std::string &space);

}  // namespace kevra
