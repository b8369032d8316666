// libFuzzer target: kevra's video reader (FFmpeg's demuxers and decoders
// behind it) over arbitrary bytes as a clip in memory, and again as a stream
// read once from a pipe (as standard input is), its audio taken as a writer
// takes it. Whatever the bytes, the frame times are scanned and up to
// kFrames frames decoded and converted into bands of rows, every sample of
// which is read, and each run ends in frames or in kevra's own error, within
// the memory budget; the sanitizers catch a read or write out of bounds,
// -timeout a hang and -rss_limit_mb a blow-up.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>

#include "media/ffmpeg/AudioTap.h"
#include "media/ffmpeg/VideoLibrary.h"

namespace {

// A frame of 4 million pixels at most (the reader refuses larger ones by
// the budget): small files that claim large frames are decoded, sanitized,
// well within -timeout.
constexpr std::size_t kBudget = std::size_t{32} << 20;
constexpr int kFrames = 4;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "kevra_video_fuzz: %s\n", what);
    std::abort();
}

// Every sample of the band, so that a band pointing outside its frame is
// found; the sum keeps the reads.
unsigned ReadBand(const kevra::FrameRows &rows, const kevra::VideoInfo &info) {
    if (rows.y < 0 || rows.count <= 0 || rows.y + rows.count > info.height || rows.width != info.width)
        Fail("a band outside its frame");
    unsigned sum = 0;
    for (int r = 0; r < rows.count; ++r) {
        for (int x = 0; x < rows.width; ++x) {
            for (int c = 0; c < 4; ++c) sum += *rows.at(c, r, x);
        }
    }
    return sum;
}

// Decodes what `open` opens; a stream's audio is then taken to its end.
void Decode(const std::function<void *()> &open) {
    struct Reader {
        void *handle = nullptr;
        ~Reader() {
            if (handle != nullptr) kevra::LibraryCloseVideo(handle);
        }
    } reader;
    reader.handle = open();
    const kevra::VideoInfo &info = *kevra::LibraryVideoInfo(reader.handle);
    if (info.width <= 0 || info.height <= 0 || info.width > 30000 || info.height > 30000)
        Fail("a frame size kevra refuses");
    volatile unsigned sink = 0;
    for (int i = 0; i < kFrames; ++i) {
        int64_t pts = 0, duration = 0;
        struct Decoded {
            void *frame;
            ~Decoded() {
                if (frame != nullptr) kevra::LibraryFreeDecoded(frame);
            }
        } decoded{kevra::LibraryNextDecoded(reader.handle, &pts, &duration)};
        if (decoded.frame == nullptr) break;
        int rows = 0;
        kevra::LibraryConvertRows(reader.handle, decoded.frame, [&](const kevra::FrameRows &band) {
            if (band.y != rows) Fail("bands out of order");
            rows += band.count;
            sink = sink + ReadBand(band, info);
        });
        if (rows != info.height) Fail("a frame converted in part without an error");
    }
    if (kevra::AudioTap *tap = kevra::LibraryReaderAudioTap(reader.handle)) {
        // Reading on fails on damage as the frames do: the packet is freed then too.
        struct Packet {
            AVPacket *packet = av_packet_alloc();
            ~Packet() { av_packet_free(&packet); }
        } held;
        if (held.packet == nullptr) return;
        while (tap->Take(held.packet, true) == 1) av_packet_unref(held.packet);
    }
}

// The bytes as standard input gives them: the first ones as sniffed, the
// rest through a pipe that a thread of its own writes and closes.
void DecodeStream(const uint8_t *data, std::size_t size) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::size_t head = std::min<std::size_t>(size, 256);
    std::thread writer([&] {
        for (std::size_t done = head; done < size;) {
            const ssize_t n = write(fds[1], data + done, size - done);
            if (n <= 0) break;  // the reader gave up (EPIPE)
            done += static_cast<std::size_t>(n);
        }
        close(fds[1]);
    });
    try {
        Decode([&] { return kevra::LibraryOpenVideoStreamThreads("clip", fds[0], data, head, kBudget, true, 1); });
    } catch (const std::runtime_error &) {
    }
    close(fds[0]);
    writer.join();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // A reader that gives up closes the pipe under the writer: EPIPE, not a signal.
    signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    try {
        kevra::LibraryScanVideoTimesMemory("clip", data, size);
    } catch (const std::runtime_error &) {
        // kevra's own refusal: what a damaged clip must give.
    }
    try {
        // One decoder thread: starting a pool of them took nine tenths of a run.
        Decode([&] { return kevra::LibraryOpenVideoMemory("clip", data, size, kBudget, 1); });
    } catch (const std::runtime_error &) {
    }
    DecodeStream(data, size);
    return 0;
}
