// libFuzzer target: kevra's own PNG reader (libpng behind it) over arbitrary
// bytes in memory, the three ways a run reads: into an image of 16-bit
// samples, straight into a host world at the depth the header asks for,
// within a budget, and into a world whose rows arrive from a thread (a still
// rendered while it decodes). Every run ends in pixels of the header's size
// or in kevra's own error; the sanitizers catch a read or write out of bounds
// (and a world's padding is checked), -timeout a hang and -rss_limit_mb a
// blow-up. The bytes are read once more with every chunk's CRC made to
// match, so that damage reaches the image data inflated ahead (which only
// files whose checksums match take): there the arriving world, and the
// world of a sequence's frame read whole from a file into storage and a
// world kept from input to input (as from frame to frame), must hold what
// the world read row by row holds, or fail with the same error.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>
#include <zlib.h>

#include "png/Png.h"
#include "simhost/ArrivingRows.h"

namespace {

constexpr std::uint64_t kWorldBudget = std::uint64_t{64} << 20;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "kevra_png_fuzz: %s\n", what);
    std::abort();
}

void ReadAsImage(const std::vector<unsigned char> &bytes) {
    const kevra::Image image = kevra::ReadPngBytes("image.png", bytes);
    if (image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4) {
        Fail("storage not of the image's size");
    }
    for (uint16_t v : image.rgba) {
        if (v > image.max_value()) Fail("a sample beyond its depth's full scale");
    }
}

std::unique_ptr<simhost::World> ReadAsWorld(const std::vector<unsigned char> &bytes) {
    kevra::ColorDescription color;
    auto world = kevra::ReadPngWorldBytes(
        "image.png", bytes,
        [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; }, &color,
        kWorldBudget);
    if (!world || !world->PaddingIntact()) Fail("a world written outside its rows");
    return world;
}

// As a still rendered while it decodes: the world returned at once, its rows
// arriving from the decoding thread; waiting for all of them ends (they
// arrive or fail), and then the decoding ends in the world or the file's error.
std::unique_ptr<simhost::World> ReadAsArrivingWorld(const std::vector<unsigned char> &bytes) {
    kevra::ColorDescription color;
    std::unique_ptr<kevra::PngWorldDecoding> decoding;
    auto world = kevra::StartPngWorldBytes(
        "image.png", bytes,
        [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; }, &color,
        kWorldBudget, &decoding);
    if (!world) Fail("no world");
    if (decoding) {
        const bool arrived = world->arriving()->WaitFor(world->height());
        decoding->Finish();  // throws the file's error
        if (!arrived) Fail("rows that never arrived from a decoding that succeeded");
        decoding.reset();
    }
    if (!world->PaddingIntact()) Fail("a world written outside its rows");
    return world;
}

// A file of this process's own for the frames.
const std::string &FramePath() {
    static const std::string path = [] {
        char name[] = "/tmp/kevra_png_fuzz_frame_XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) Fail("no file for the frames");
        close(fd);
        std::atexit([] { unlink(FramePath().c_str()); });
        return std::string(name);
    }();
    return path;
}

// As a sequence's frame: the bytes in a file, read whole into storage kept
// from input to input and into the world the input before gave (`last`).
std::unique_ptr<simhost::World> ReadAsFrame(const std::vector<unsigned char> &bytes,
                                            std::unique_ptr<simhost::World> last) {
    static kevra::PngFrameStorage storage(kWorldBudget / 2);
    std::FILE *file = std::fopen(FramePath().c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
        Fail("the frame's file not written");
    kevra::ColorDescription color;
    auto world = kevra::ReadPngWorld(
        FramePath(), [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; },
        &color, kWorldBudget, &storage, std::move(last));
    if (!world || !world->PaddingIntact()) Fail("a world written outside its rows");
    return world;
}

// The bytes with each chunk's CRC made to match its type and data.
std::vector<unsigned char> WithMatchingCrcs(std::vector<unsigned char> bytes) {
    std::size_t at = 8;
    while (at + 12 <= bytes.size()) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > bytes.size() - at - 12) break;
        const uLong crc = crc32(0, bytes.data() + at + 4, static_cast<uInt>(length + 4));
        for (int i = 0; i < 4; ++i) bytes[at + 8 + length + i] = static_cast<unsigned char>(crc >> (24 - 8 * i));
        at += 12 + length;
    }
    return bytes;
}

// The read's error, or "" and its pixels; the world kept in *keep when given.
std::string Outcome(const std::function<std::unique_ptr<simhost::World>()> &read, std::vector<uint8_t> *pixels,
                    std::unique_ptr<simhost::World> *keep = nullptr) {
    try {
        auto world = read();
        for (A_long y = 0; y < world->height(); ++y) {
            const uint8_t *row = world->row_bytes(y);
            pixels->insert(pixels->end(), row,
                           row + static_cast<std::size_t>(world->width()) * simhost::PixelBytes(world->depth()));
        }
        if (keep != nullptr) *keep = std::move(world);
        return "";
    } catch (const std::runtime_error &e) {
        return e.what();
    }
}

// The arriving world and the frame's against the world read row by row.
void CompareReads(const std::vector<unsigned char> &bytes) {
    static std::unique_ptr<simhost::World> last_frame;
    std::vector<uint8_t> row_by_row, arriving, frame;
    const std::string a = Outcome([&] { return ReadAsWorld(bytes); }, &row_by_row);
    const std::string b = Outcome([&] { return ReadAsArrivingWorld(bytes); }, &arriving);
    if (a != b) Fail(("the arriving world's outcome differs: [" + a + "] against [" + b + "]").c_str());
    if (row_by_row != arriving) Fail("the arriving world's pixels differ");
    // The frame's messages name its file, not "image.png".
    std::string c = Outcome([&] { return ReadAsFrame(bytes, std::move(last_frame)); }, &frame, &last_frame);
    for (std::size_t at = c.find(FramePath()); at != std::string::npos; at = c.find(FramePath()))
        c.replace(at, FramePath().size(), "image.png");
    if (a != c) Fail(("the frame's outcome differs: [" + a + "] against [" + c + "]").c_str());
    if (row_by_row != frame) Fail("the frame's pixels differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::vector<unsigned char> bytes(data, data + size);
    try {
        ReadAsImage(bytes);
    } catch (const std::runtime_error &) {
        // kevra's own refusal: what a damaged file must give.
    }
    try {
        ReadAsWorld(bytes);
    } catch (const std::runtime_error &) {
    }
    try {
        ReadAsArrivingWorld(bytes);
    } catch (const std::runtime_error &) {
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) CompareReads(WithMatchingCrcs(bytes));
    return 0;
}
