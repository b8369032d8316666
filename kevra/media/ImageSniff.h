// Which image format a file holds, told from its first bytes (and, for the
// one format without a signature, Targa, from a check of its header). Only
// the formats kevra states it reads are handed to the image library, each to
// its own reader and no other: a file the library could read through a rare
// format's weaker reader is refused by name before any reader sees it.
#pragma once

#include <cstddef>
#include <string>

#include "media/FileFormats.h"

namespace kevra {

// The first bytes a format check looks at.
constexpr std::size_t kSniffBytes = 256;

// The accepted format whose signature the first bytes carry; path (its
// extension; empty for standard input) only decides Targa. Null when none.
const FileFormat *SniffReadFormat(const unsigned char *head, std::size_t size, const std::string &path);

// The name of a format kevra recognises but does not read ("SGI", "DDS",
// ...), by signature or extension; null when the file looks like no known
// format.
const char *SniffRefusedFormat(const unsigned char *head, std::size_t size, const std::string &path);

// kevra's sentence for a file in no format it reads: names the format when
// it is one kevra recognises, lists those it reads and how to ask for more.
std::string NotReadMessage(const std::string &shown_path, const unsigned char *head, std::size_t size,
                           const std::string &path);

}  // namespace kevra
