#include "frames/StreamInput.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "base/Errors.h"
#include "media/ImageSniff.h"

namespace kevra {
namespace {

std::mutex g_mutex;
std::uint64_t g_limit = std::uint64_t{4} << 30;  // until the run sets its budget
std::map<std::string, std::vector<unsigned char>> g_streams;

bool StartsAsPngHeader(const std::vector<unsigned char> &bytes);

// The container a stream's first bytes show when they start a video ffmpeg
// pipes (NUT, y4m, Matroska), or null.
const char *VideoOnStream(const std::vector<unsigned char> &bytes) {
    auto starts = [&](const char *magic, std::size_t size) {
        return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
    };
    if (starts("nut/multimedia container", 24)) return "NUT";
    if (starts("YUV4MPEG2 ", 10)) return "y4m";
    if (starts("\x1a\x45\xdf\xa3", 4)) return "Matroska";
    if (starts("\x06\x0e\x2b\x34", 4)) return "MXF";
    if (starts("RIFF", 4) && bytes.size() >= 12 && std::memcmp(bytes.data() + 8, "AVI ", 4) == 0) return "AVI";
    // QuickTime and MP4 (fragmented, as a pipe carries it) open with their
    // file type box; HEIF and AVIF images share the box under brands of their own.
    if (bytes.size() >= 12 && std::memcmp(bytes.data() + 4, "ftyp", 4) == 0) {
        const std::string brand(reinterpret_cast<const char *>(bytes.data() + 8), 4);
        for (const char *image : {"heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis"})
            if (brand == image) return nullptr;
        return "QuickTime/MP4";
    }
    return nullptr;
}

// Reads the stream whole, refusing it once it holds more than `limit` bytes
// or once its first bytes show no image kevra reads.
std::vector<unsigned char> ReadWhole(const std::string &path, std::uint64_t limit) {
    const std::string name = StreamInputName(path);
    std::FILE *file = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw std::runtime_error("cannot read " + name + ": " + ErrnoText(errno));
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    bool checked = false;
    std::size_t n = 0;
    int err = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (bytes.size() + n > bytes.capacity()) {
            // Doubling, but never past what the limit lets the stream hold.
            bytes.reserve(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::max(bytes.capacity() * 2, bytes.size() + n), limit + sizeof chunk)));
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (!checked && (bytes.size() >= kSniffBytes || std::feof(file))) {
            checked = true;
            // A PNG signature over anything but a header fails in the PNG reader at once.
            const bool image = StartsAsPng(bytes) ? StartsAsPngHeader(bytes)
                                                  : SniffReadFormat(bytes.data(), bytes.size(), "") != nullptr;
            if (!image) break;
        }
        if (bytes.size() > limit) {
            if (file != stdin) std::fclose(file);
            throw std::runtime_error(name + " holds more than the memory budget of " + std::to_string(limit >> 20) +
                                     " MiB" + ": save it to a file and read that, or raise --memory");
        }
    }
    if (std::ferror(file)) err = errno;
    if (file != stdin) std::fclose(file);
    if (err != 0) throw std::runtime_error("cannot read " + name + ": " + ErrnoText(err));
    if (bytes.empty()) throw std::runtime_error(name + " is empty, not an image");
    if (const char *video = VideoOnStream(bytes)) {
        throw std::runtime_error(name + " holds a " + video +
                                 " video, and kevra reads video from files only: save it to a file and render that");
    }
    if (!StartsAsPng(bytes) && SniffReadFormat(bytes.data(), bytes.size(), "") == nullptr) {
        throw std::runtime_error(NotReadMessage(name, bytes.data(), std::min(bytes.size(), kSniffBytes), ""));
    }
    return bytes;
}

}  // namespace

bool IsStreamInput(const std::string &path) {
    if (path == "-") return true;
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string StreamInputName(const std::string &path) { return path == "-" ? "standard input" : path; }

void SetStreamInputLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_limit = bytes;
}

const std::vector<unsigned char> &StreamInputBytes(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto found = g_streams.find(path);
    if (found != g_streams.end()) return found->second;
    return g_streams.emplace(path, ReadWhole(path, g_limit)).first->second;
}

bool StartsAsPng(const std::vector<unsigned char> &bytes) {
    const FileFormat *format = SniffReadFormat(bytes.data(), std::min(bytes.size(), kSniffBytes), "");
    return format != nullptr && format->reader == FormatCoder::kKevraPng;
}

namespace {

// PNG's signature followed by the header chunk every PNG starts with.
bool StartsAsPngHeader(const std::vector<unsigned char> &bytes) {
    static const unsigned char kHeader[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    return StartsAsPng(bytes) && bytes.size() >= 16 && std::memcmp(bytes.data() + 8, kHeader, 8) == 0;
}

}  // namespace

}  // namespace kevra
