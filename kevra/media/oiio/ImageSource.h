// Where an input image's bytes come from: a file by its path, or bytes
// already in memory (standard input read whole, or a fuzzer's input), which
// the image library then reads in place.
#pragma once

#include <cstddef>
#include <string>

namespace kevra {

struct ImageSource {
    std::string path;                     // the file, or the name messages give the bytes
    const unsigned char *data = nullptr;  // in memory when not null
    std::size_t size = 0;

    bool in_memory() const { return data != nullptr; }
};

}  // namespace kevra
