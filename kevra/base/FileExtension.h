// The extension of a file name, as kevra matches formats and containers by it.
#pragma once

#include <cctype>
#include <string>

namespace kevra {

// The lower-case extension of the last part of a path, without its dot: "MOV"
// for "take.v2/Clip.MOV" gives "mov"; a name without one gives "".
inline std::string FileExtension(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace kevra
