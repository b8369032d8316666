#include "frames/StreamInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Declared here because ReadWhole needs it before its definition at the end.
bool StartsAsPngHeader(const std::vector<unsigned char> &bytes);

// The container a stream's first bytes show when they start a video ffmpeg
// pipes (NUT, y4m, Matroska, MPEG transport and program streams, ...), or
// null.
const char *VideoOnStream(const std::vector<unsigned char> &bytes) {
    auto starts = [&](const char *magic, std::size_t size) {
        return bytes.size() >= size && std::memcmp(bytes.data(), magic, size) == 0;
    };
    if (starts("nut/multimedia container", 24)) return "NUT";
    if (starts("YUV4MPEG2 ", 10)) return "y4m";
    if (starts("\x1a\x45\xdf\xa3", 4)) return "Matroska";
    if (starts("\x06\x0e\x2b\x34", 4)) return "MXF";
    // A transport stream's 188-byte packets each open with 0x47; a program
    // stream opens with its pack header.
    if (bytes.size() > 188 && bytes[0] == 0x47 && bytes[188] == 0x47) return "MPEG transport stream";
    const unsigned char pack_header[] = {0x00, 0x00, 0x01, 0xba};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), pack_header, 4) == 0) return "MPEG program stream";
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

// A stream as far as it has been read: its first bytes, to tell what it
// holds, then, for an image, all of it. Read through its descriptor alone,
// so that a video's reader goes on from the byte after the last one here.
struct Stream {
    int fd = -1;
    bool own_fd = false;
    std::vector<unsigned char> bytes;
    const char *video = nullptr;  // the container its first bytes show
    int error = 0;                // errno of a read that failed
    bool at_end = false;
    bool whole = false;  // an image's, read to its end and checked
};
std::map<std::string, Stream> g_streams;

// Up to `size` more bytes; false once the stream ends or fails.
bool ReadMore(Stream &stream, std::size_t size) {
    const std::size_t had = stream.bytes.size();
    stream.bytes.resize(had + size);
    ssize_t n = 0;
    do {
        n = read(stream.fd, stream.bytes.data() + had, size);
    } while (n < 0 && errno == EINTR);
    stream.bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) stream.error = errno;
    if (n <= 0) stream.at_end = true;
    return n > 0;
}

// Opens the stream and reads the bytes that tell its format.
Stream OpenAndSniff(const std::string &path) {
    Stream stream;
    const std::string name = StreamInputName(path);
    if (path == "-") {
        stream.fd = STDIN_FILENO;
    } else {
        stream.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream.fd < 0) throw std::runtime_error("cannot read " + name + ": " + ErrnoText(errno));
        stream.own_fd = true;
    }
    while (stream.bytes.size() < kSniffBytes && ReadMore(stream, kSniffBytes - stream.bytes.size())) {
    }
    if (stream.error != 0) throw std::runtime_error("cannot read " + name + ": " + ErrnoText(stream.error));
    stream.video = VideoOnStream(stream.bytes);
    return stream;
}

Stream &SniffedLocked(const std::string &path) {
    auto found = g_streams.find(path);
    if (found == g_streams.end()) found = g_streams.emplace(path, OpenAndSniff(path)).first;
    return found->second;
}

// Reads the rest of the stream, refusing it once it holds more than
// `limit` bytes or when its first bytes show no image kevra reads.
void ReadRest(Stream &stream, const std::string &path, std::uint64_t limit) {
    const std::string name = StreamInputName(path);
    if (stream.video != nullptr) {
        throw std::runtime_error(name + " holds a " + stream.video +
                                 " video, not an image: kevra render reads it as a video");
    }
    // A PNG signature over anything but a header fails in the PNG reader at once.
    const std::vector<unsigned char> &head = stream.bytes;
    const bool image =
        StartsAsPng(head) ? StartsAsPngHeader(head) : SniffReadFormat(head.data(), head.size(), "") != nullptr;
    constexpr std::size_t kChunk = 1 << 16;
    while (image && !stream.at_end) {
        if (stream.bytes.size() + kChunk > stream.bytes.capacity()) {
            // Doubling, but never past what the limit lets the stream hold.
            stream.bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                std::max(stream.bytes.capacity() * 2, stream.bytes.size() + kChunk), limit + kChunk)));
        }
        ReadMore(stream, kChunk);
        if (stream.bytes.size() > limit) {
            throw std::runtime_error(name + " holds more than the memory budget of " + std::to_string(limit >> 20) +
                                     " MiB" + ": save it to a file and read that, or raise --memory");
        }
    }
    if (stream.error != 0) throw std::runtime_error("cannot read " + name + ": " + ErrnoText(stream.error));
    if (stream.bytes.empty()) throw std::runtime_error(name + " is empty, not an image");
    if (!StartsAsPng(stream.bytes) && SniffReadFormat(stream.bytes.data(), stream.bytes.size(), "") == nullptr) {
        throw std::runtime_error(
            NotReadMessage(name, stream.bytes.data(), std::min(stream.bytes.size(), kSniffBytes), ""));
    }
    stream.whole = true;
    if (stream.own_fd) close(stream.fd);
    stream.own_fd = false;
}

}  // namespace

bool IsStreamInput(const std::string &path) {
    if (path == "-") return true;
    struct stat st {};
    // Missing paths and directories are not streams, so they go to the file readers, which report
    // them.
    return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::string StreamInputName(const std::string &path) { return path == "-" ? "standard input" : path; }

// Has to run before the first read, as streams already stored are not measured again.
void SetStreamInputLimit(std::uint64_t bytes) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_limit = bytes;
}

const std::vector<unsigned char> &StreamInputBytes(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Stream &stream = SniffedLocked(path);
    if (!stream.whole) ReadRest(stream, path, g_limit);
    return stream.bytes;
}

const char *StreamInputVideo(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return SniffedLocked(path).video;
}

StreamHead TakeStreamInputHead(const std::string &path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Stream &stream = SniffedLocked(path);
    StreamHead head{stream.fd, std::move(stream.bytes)};
    stream.bytes.clear();
    return head;
}

bool StartsAsPng(const std::vector<unsigned char> &bytes) {
    const FileFormat *format = SniffReadFormat(bytes.data(), std::min(bytes.size(), kSniffBytes), "");
    return format != nullptr && format->reader == FormatCoder::kKevraPng;
}

namespace {

// PNG's signature followed by the header chunk every PNG starts with.
bool StartsAsPngHeader(const std::vector<unsigned char> &bytes) {
    static const unsigned char kHeader[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Sixteen bytes cover the signature and the header chunk's length and type, so the comparison
    // stays inside the data.
    return StartsAsPng(bytes) && bytes.size() >= 16 && std::memcmp(bytes.data() + 8, kHeader, 8) == 0;
}

}  // namespace

}  // namespace kevra
