// Checks of a file's header made before the image library's reader sees it,
// for what that reader would otherwise trust: a length or a size the file's
// own bytes cannot hold. Each returns kevra's reason the file is damaged
// (or, starting "is ", what else makes it one kevra refuses), or "" when the
// header is sound as far as these checks go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace kevra {

// Reads `size` bytes at `offset` into `out`; false when the file ends first.
using ReadAt = std::function<bool(std::uint64_t offset, void *out, std::size_t size)>;

// An EXR header whose attributes each fit in the file and end where the
// header says they do, with a data window the host takes and tiles of a
// sane size for it.
std::string CheckExrHeader(const ReadAt &read, std::uint64_t file_size);
// A DPX file at least as long as its header says it is, and a DPX or Cineon
// file with its image data and every section its header sizes inside it.
std::string CheckFilmHeader(const ReadAt &read, std::uint64_t file_size, bool cineon);
// A Targa file long enough for the pixels its header gives (its reader
// fills what is missing with black and says nothing).
std::string CheckTargaHeader(const ReadAt &read, std::uint64_t file_size);

}  // namespace kevra
