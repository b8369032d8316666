// What ImageMetadata holds: the attributes OpenImageIO read from the file.
// Only the image and video layers include this.
#pragma once

#include <OpenImageIO/paramlist.h>

#include <string>

#include "pixels/Picture.h"

namespace kevra {

struct ImageMetadata {
    std::string format;               // the reader's name for the file's format
    OIIO::ParamValueList attributes;  // colour space, ICC profile, pixel aspect, timecode, ...
};

}  // namespace kevra
