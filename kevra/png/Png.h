// PNG files: read through libpng, written by kevra's own encoder (PngBands:
// bands of rows filtered and deflated on threads). Errors are thrown as
// std::runtime_error with a one-line message of kevra's own that names the
// file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixels/Image.h"
#include "png/MappedBuffer.h"
#include "png/PngBands.h"
#include "simhost/ArrivingRows.h"
#include "simhost/Limits.h"
#include "simhost/World.h"

namespace kevra {

using simhost::kMaxLayerSide;  // the host's largest layer side

struct PngHeader {
    int width = 0;
    int height = 0;
    int bits = 8;  // 8 or 16 once expanded
};

// Any PNG: 1 to 16 bits, grey, grey+alpha, RGB, RGBA or palette, expanded to
// RGBA at 8 bits (or 16 bits for 16-bit files); "-" reads standard input.
// Refuses images larger than the host takes, or larger than the file's data
// could hold, before reading their pixels; the pixels' storage grows as rows
// arrive, so a file that claims more than it holds fails having taken only
// what it held. Over-long chunks are refused.
Image ReadPng(const std::string &path);
PngHeader ReadPngHeader(const std::string &path);
// The same file straight into a world, 8-bit samples kept 8-bit for an
// 8-bit world and 16-bit ones read into their final layout; `depth` picks
// the world's depth from the header (and may throw to refuse the file, as
// for a frame of the wrong size) before any pixel storage is made. The
// world's storage is the header's claim, checked against the file's size;
// a claim above max_world_bytes is read the way ReadPng reads, storage
// growing with the rows found, and only then made a world.
std::unique_ptr<simhost::World> ReadPngWorld(const std::string &path,
                                             const std::function<simhost::Depth(const PngHeader &)> &depth,
                                             ColorDescription *color, std::uint64_t max_world_bytes);

// What reading a sequence's frames one after another keeps from frame to
// frame: storage for a frame's file read whole and for its rows inflated
// ahead (as a still's are: PngInMemory), together at most `most` bytes;
// a frame that needs more, or whose storage cannot be mapped, is read as it
// streams. A storage serves one read at a time.
class PngFrameStorage {
public:
    explicit PngFrameStorage(std::uint64_t most) : most_(most) {}
    std::uint64_t most() const { return most_; }
    MappedBuffer &file() { return file_; }
    MappedBuffer &rows() { return rows_; }

private:
    std::uint64_t most_;
    MappedBuffer file_, rows_;
};
// ReadPngWorld for a frame of a sequence: its file read whole into
// `storage` when it fits (null: as it streams), its pixels into `reuse`
// when that is a world of the file's size and depth (every pixel is
// overwritten), else into a new world. The same pixels, or the same error,
// either way.
std::unique_ptr<simhost::World> ReadPngWorld(const std::string &path,
                                             const std::function<simhost::Depth(const PngHeader &)> &depth,
                                             ColorDescription *color, std::uint64_t max_world_bytes,
                                             PngFrameStorage *storage, std::unique_ptr<simhost::World> reuse);

// A PNG decoding into its world on a thread of its own while the world is
// used: the world's rows are announced as they decode
// (simhost::World::arriving), and a damaged or truncated file fails them.
class PngWorldDecoding {
public:
    struct State;
    explicit PngWorldDecoding(std::unique_ptr<State> state);
    ~PngWorldDecoding();  // stops the decoding if it still runs, and waits for it
    PngWorldDecoding(const PngWorldDecoding &) = delete;
    PngWorldDecoding &operator=(const PngWorldDecoding &) = delete;
    // Waits for the decoding's end, the file's last chunks checked; throws
    // its error if it failed.
    void Finish();

private:
    std::unique_ptr<State> state_;
};

// ReadPngWorld returning once the world is made (after an eighth of its
// rows), its other rows decoding on a thread meanwhile into *decoding, which
// must end before the world. A file read whole first (interlaced, or a claim
// above max_world_bytes) leaves *decoding null: its world is all there.
// The colour chunks are those before the image data (PNG puts them there).
std::unique_ptr<simhost::World> StartPngWorld(const std::string &path,
                                              const std::function<simhost::Depth(const PngHeader &)> &depth,
                                              ColorDescription *color, std::uint64_t max_world_bytes,
                                              std::unique_ptr<PngWorldDecoding> *decoding);

// The same from bytes in memory (a stream read whole); `name` names them in
// messages.
Image ReadPngBytes(const std::string &name, const std::vector<unsigned char> &bytes);
std::unique_ptr<simhost::World> ReadPngWorldBytes(const std::string &name, const std::vector<unsigned char> &bytes,
                                                  const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                  ColorDescription *color, std::uint64_t max_world_bytes);
std::unique_ptr<simhost::World> StartPngWorldBytes(const std::string &name, const std::vector<unsigned char> &bytes,
                                                   const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                   ColorDescription *color, std::uint64_t max_world_bytes,
                                                   std::unique_ptr<PngWorldDecoding> *decoding);

// How PNG files are encoded: set once, before any is written (the
// encoder's threads for each frame, and the compression of the writers that
// take none of their own).
struct PngEncoding {
    PngCompression compression = PngCompression::kDefault;
    int threads = 0;  // 0: every hardware thread
};
void SetPngEncoding(const PngEncoding &encoding);

// Encodes RGBA at the image's bit depth, with its colour description, to an
// open stream; `path` names it in messages.
void WritePngStream(std::FILE *stream, const std::string &path, const Image &image);
void WritePngStream(std::FILE *stream, const std::string &path, const Image &image, PngCompression compression);
// Encodes the world's rectangle whose top-left corner is (left, top), as
// FromWorld would make it an image, straight from the world's rows (no
// image in between), with the colour description.
// With `finishing`, the world is the output of a render still running: each
// row is encoded once the host has announced it, and the encoding fails if
// the rows never finish (the render failed, or withdrew them).
void WritePngWorldStream(std::FILE *stream, const std::string &path, const simhost::World &world, int left, int top,
                         int width, int height, const ColorDescription &color, PngCompression compression,
                         const simhost::ArrivingRows *finishing = nullptr);
// Writes a PNG file atomically (see AtomicFile).
void WritePng(const std::string &path, const Image &image);

}  // namespace kevra
