// An input that is not a file kevra can seek in (standard input as "-", a
// pipe, a device). Its first bytes tell its format: a video is left to its
// reader, which goes on from there as the stream comes; an image is read
// whole the first time it is needed and kept for the run, so that any
// reader can take it. What it may hold is bounded (the memory budget),
// checked as it is read; a stream whose first bytes show no image kevra
// reads stops there (so /dev/zero fails at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kevra {

// "-", or a path that is neither a regular file nor a folder.
bool IsStreamInput(const std::string &path);
// How it is named in messages: "standard input" for "-".
std::string StreamInputName(const std::string &path);
// The most bytes a stream may hold (the run's memory budget); until set, 4 GiB.
void SetStreamInputLimit(std::uint64_t bytes);

// The stream's bytes; throws kevra's sentence when it cannot be read, holds
// more than the limit, or starts like no image kevra reads.
const std::vector<unsigned char> &StreamInputBytes(const std::string &path);

// The container ("NUT", "Matroska") when the stream's first bytes show a
// video, else null.
const char *StreamInputVideo(const std::string &path);

// A video stream handed to its reader: the descriptor it goes on from (the
// stream's, open for the run) and the bytes already read from it.
struct StreamHead {
    int fd = -1;
    std::vector<unsigned char> bytes;
};
StreamHead TakeStreamInputHead(const std::string &path);

// Whether the bytes start with PNG's signature.
bool StartsAsPng(const std::vector<unsigned char> &bytes);

}  // namespace kevra
