#include "png/PngBands.h"

#include "png/PngFilters.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kevra {
namespace {

// zlib's window: the most a match can reach back, and so the most of the
// filtered data before a band that can help compress it.
constexpr std::size_t kWindow = 32768;
// Bands are at least this large (raw bytes), so that restarting the matcher
// and the sync flush cost little, and at most about twice this much when the
// frame is large, so that the bands in flight stay small.
constexpr std::size_t kMinBandBytes = 256 * 1024;
constexpr std::size_t kMaxBandBytes = 1024 * 1024;
// Enough bands for whole rounds of a few on each core of a large machine.
constexpr std::size_t kMostBands = 64;
// The largest IDAT chunk written; readers take any size, this keeps a
// band's chunk headers few and its buffers modest.
constexpr std::size_t kMaxChunkBytes = 1 << 22;

// Buffers whose bytes are written before they are read, made without
// clearing them first: a 1080p frame's bands, filtered and deflated, are
// some 20 MB that would be cleared only to be written over.
template <typename T>
struct Uncleared : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = Uncleared<U>;
    };
    Uncleared() = default;
    template <typename U>
    Uncleared(const Uncleared<U> &) {}
    template <typename U>
    void construct(U *p) noexcept {
        ::new (static_cast<void *>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U *p, Args &&...args) {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<uint8_t, Uncleared<uint8_t>>;

enum class Filters { kSub, kAdaptive };

struct Deflate {
    int level;
    int strategy;
};

// How a compression setting encodes. With a probe, each band is deflated at
// the cheapest of the quick settings whose output on a sample of the band
// comes within kQuickEnough of the full setting's: on grain and noise the
// quick ones come out within a few percent and the full one costs several
// times as much, while on flat colour the full one wins by a factor and is
// fast anyway. The sample stands in for the full setting at a cheaper one
// (estimate) that comes within a percent or two of it on grain and noise,
// where the full setting's long hash chains cost most: where the estimate
// falls well short of the full setting (flat colour), the sample shrinks so
// far that the full setting is taken anyway.
struct Level {
    Deflate full;
    Filters filters;
    uint8_t zlib_flags;  // FLG byte for CMF 0x78 with the matching FLEVEL
    bool probe = false;
};

// Cheapest first: run-length matching alone (grain and noise, where longer
// matches do not pay), then level 4's lazy matching on short hash chains
// (smooth gradients, above all at 16 bits, where it comes within a percent
// of level 6 at a third of its cost).
constexpr Deflate kQuick[] = {{1, Z_RLE}, {4, Z_FILTERED}};
// zlib's level 5: level 6's matching on chains a quarter as long.
constexpr Deflate kEstimate = {5, Z_FILTERED};

Level LevelFor(PngCompression c) {
    switch (c) {
        case PngCompression::kFast: return {{1, Z_RLE}, Filters::kSub, 0x01};
        case PngCompression::kDefault: return {{6, Z_FILTERED}, Filters::kAdaptive, 0x9C, true};
        case PngCompression::kSmall: return {{9, Z_FILTERED}, Filters::kAdaptive, 0xDA};
    }
    return {{6, Z_FILTERED}, Filters::kAdaptive, 0x9C, true};
}

// A quick setting is taken when its sample comes out at most this much
// larger than the full setting's.
constexpr double kQuickEnough = 1.03;
// Bands whose sample shrinks by more than this factor at the estimate get
// the full setting.
constexpr double kCompressible = 6;
// The sample: this many bytes from the middle of the band.
constexpr std::size_t kProbeBytes = 16 * 1024;

void PutBig32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// One chunk: length, type, data, CRC of type and data.
void WriteChunk(const PngSink &sink, const char *type, const uint8_t *data, std::size_t size) {
    uint8_t head[8];
    PutBig32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    // libdeflate's CRC-32 (folded with carry-less multiplies where the
    // processor has them) is three times zlib's on this machine.
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    PutBig32(tail, static_cast<uint32_t>(crc));
    sink(head, 8);
    if (size > 0) sink(data, size);
    sink(tail, 4);
}

// Filters rows and keeps the previous row for the next.
class RowFilter {
public:
    RowFilter(const PngFormat &format, Filters filters)
        : n_(format.row_bytes()), bpp_(format.pixel_bytes()), filters_(filters), up_(n_, 0), row_(n_) {}
    uint8_t *row() { return row_.data(); }
    // Filters row() into out (1 + n bytes: filter type, bytes); row() becomes the previous row.
    void Filter(uint8_t *out) {
        const PngFilter f =
            filters_ == Filters::kSub ? PngFilter::kSub : ChoosePngFilter(row_.data(), up_.data(), n_, bpp_);
        out[0] = static_cast<uint8_t>(f);
        FilterPngRow(f, row_.data(), up_.data(), n_, bpp_, out + 1);
        row_.swap(up_);
    }
    // Takes row() as the previous row without filtering it.
    void Skip() { row_.swap(up_); }

private:
    std::size_t n_, bpp_;
    Filters filters_;
    std::vector<uint8_t> up_, row_;
};

struct Band {
    int y0 = 0, y1 = 0;
    Bytes deflated;
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
    bool done = false;
};

// One thread's deflater, reset between uses: its window and tables are
// allocated once, not for every band and probe (fresh ones cost page faults
// and clearing that small bands and samples feel).
class Deflater {
public:
    Deflater() : current_{6, Z_DEFAULT_STRATEGY}, retune_(ZlibRetunesAfterReset()) {
        if (deflateInit2(&z_, current_.level, Z_DEFLATED, -15, 8, current_.strategy) != Z_OK) throw std::bad_alloc();
    }
    ~Deflater() { deflateEnd(&z_); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    // Deflates data into out (raw deflate, primed with dict), ending in flush.
    void Into(const Deflate &d, const uint8_t *dict, std::size_t dict_size, const uint8_t *data, std::size_t size,
              int flush, Bytes *out) {
        z_stream *z = &z_;
        const bool same = d.level == current_.level && d.strategy == current_.strategy;
        if (same || retune_) {
            // After a reset the stream has seen no input, so deflateParams
            // only sets the level and strategy.
            if (deflateReset(z) != Z_OK || (!same && deflateParams(z, d.level, d.strategy) != Z_OK)) {
                throw std::runtime_error("deflate could not be set up");
            }
        } else {
            deflateEnd(z);
            z_ = z_stream{};
            if (deflateInit2(z, d.level, Z_DEFLATED, -15, 8, d.strategy) != Z_OK) throw std::bad_alloc();
        }
        current_ = d;
        if (dict_size > 0 && deflateSetDictionary(z, dict, static_cast<uInt>(dict_size)) != Z_OK) {
            throw std::runtime_error("deflateSetDictionary failed");
        }
        out->resize(deflateBound(z, static_cast<uLong>(size)) + 64);
        z->next_in = const_cast<uint8_t *>(data);
        z->avail_in = static_cast<uInt>(size);
        z->next_out = out->data();
        z->avail_out = static_cast<uInt>(out->size());
        for (;;) {
            const int rc = deflate(z, flush);
            if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
            // Done once the input is all taken and, when flushing, all out.
            if (z->avail_in == 0 && z->avail_out != 0 && (flush != Z_FINISH || rc == Z_STREAM_END)) break;
            if (z->avail_out == 0) {
                // deflateBound leaves room; grow rather than fail if it ever did not.
                const std::size_t used = out->size();
                out->resize(used * 2);
                z->next_out = out->data() + used;
                z->avail_out = static_cast<uInt>(out->size() - used);
            }
        }
        out->resize(out->size() - z->avail_out);
    }

private:
    // zlib before 1.2.12 let deflateParams flush a block into a stream just
    // reset (it went by high_water, which a reset keeps): there a change of
    // setting takes a fresh stream.
    static bool ZlibRetunesAfterReset() {
        int major = 0, minor = 0, revision = 0;
        if (std::sscanf(zlibVersion(), "%d.%d.%d", &major, &minor, &revision) < 2) return false;
        return major > 1 || (major == 1 && (minor > 2 || (minor == 2 && revision >= 12)));
    }

    z_stream z_{};
    Deflate current_;
    bool retune_;
};

// The setting a band is deflated at: the full one, or the cheapest quick one
// that does nearly as well on a sample of the band's filtered data (data,
// data_size), primed like the band with up to a window of the bytes before
// it (from begin on): unprimed, a sample misses the matches that reach back
// further than itself, and on content whose repeats lie rows apart (grain
// that recurs) it takes a quick setting that comes out larger on the band
// (bench/README.md).
Deflate Choose(const Level &level, const uint8_t *begin, const uint8_t *data, std::size_t data_size, Deflater *deflater,
               Bytes *scratch) {
    if (!level.probe) return level.full;
    const std::size_t size = std::min(kProbeBytes, data_size);
    const uint8_t *sample = data + (data_size - size) / 2;
    const std::size_t dict_size = std::min(kWindow, static_cast<std::size_t>(sample - begin));
    deflater->Into(kEstimate, sample - dict_size, dict_size, sample, size, Z_FINISH, scratch);
    const double full = static_cast<double>(scratch->size());
    // Data that compresses this well is quick at the full setting too, and a
    // sample says least about how the rest of such a band will go.
    if (full * kCompressible < static_cast<double>(size)) return level.full;
    for (const Deflate &quick : kQuick) {
        deflater->Into(quick, sample - dict_size, dict_size, sample, size, Z_FINISH, scratch);
        if (static_cast<double>(scratch->size()) <= kQuickEnough * full) return quick;
    }
    return level.full;
}

// Filters and deflates rows [y0, y1), primed with the window of filtered
// rows before y0 (the decoder has them when it reaches the band; a shorter
// priming saves a few rows' reading and filtering but loses every match
// that reaches back further, on grain that recurs rows apart most of them).
void CompressBand(const PngFormat &format, const PngRowSource &source, const Level &level, bool last, Band *band,
                  Deflater *deflater) {
    const std::size_t line = format.row_bytes() + 1;
    RowFilter filter(format, level.filters);
    const int primed =
        static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(band->y0), (kWindow + line - 1) / line));
    const std::size_t rows = static_cast<std::size_t>(band->y1 - band->y0);
    Bytes filtered(line * (static_cast<std::size_t>(primed) + rows));
    int y = band->y0 - primed;
    if (y > 0) {
        source(y - 1, filter.row());
        filter.Skip();
    }
    for (uint8_t *out = filtered.data(); y < band->y1; ++y, out += line) {
        source(y, filter.row());
        filter.Filter(out);
    }
    const std::size_t dict_size = std::min(line * static_cast<std::size_t>(primed), kWindow);
    const uint8_t *own = filtered.data() + line * static_cast<std::size_t>(primed);
    band->filtered_bytes = line * rows;
    band->adler = libdeflate_adler32(1, own, band->filtered_bytes);
    Bytes scratch;
    const Deflate d = Choose(level, filtered.data(), own, band->filtered_bytes, deflater, &scratch);
    deflater->Into(d, own - dict_size, dict_size, own, band->filtered_bytes, last ? Z_FINISH : Z_SYNC_FLUSH,
                   &band->deflated);
}

void CheckFormat(const PngFormat &f, const PngWriteOptions &options) {
    if (f.width <= 0 || f.height <= 0) throw std::invalid_argument("a PNG needs at least one pixel");
    if (f.bits != 8 && f.bits != 16) throw std::invalid_argument("PNG rows here are 8 or 16 bits a sample");
    if (f.channels < 1 || f.channels > 4) throw std::invalid_argument("PNG pixels have 1 to 4 samples");
    // PNG's limit on a side; the rows must also fit in memory sizes and zlib's 32-bit counts.
    constexpr uint32_t kPngMax = 0x7fffffff;
    if (static_cast<uint32_t>(f.width) > kPngMax || static_cast<uint32_t>(f.height) > kPngMax ||
        static_cast<uint64_t>(f.width) * f.pixel_bytes() + 1 > std::numeric_limits<uInt>::max() / 4) {
        throw std::invalid_argument("the image is too large for a PNG");
    }
    for (const PngChunk &c : options.chunks) {
        const bool letters = c.type.size() == 4 && std::all_of(c.type.begin(), c.type.end(), [](char ch) {
                                 return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
                             });
        if (!letters || !(c.type[0] >= 'a' && c.type[0] <= 'z')) {
            throw std::invalid_argument("\"" + c.type + "\" is not an ancillary PNG chunk type");
        }
        if (c.data.size() > kPngMax) throw std::invalid_argument("the " + c.type + " chunk is too large");
    }
}

// The band boundaries, from the image alone: bands of at least
// kMinBandBytes, at most kMostBands of them unless that makes bands far
// above kMaxBandBytes. The thread count must not enter: the bands decide the
// file's bytes, and a frame rendered by a run with other cores or other
// frames at once (a farm's chunk of a shot) must be the same file.
std::vector<Band> PlanBands(const PngFormat &f) {
    const std::size_t line = f.row_bytes() + 1;
    const std::size_t total = line * static_cast<std::size_t>(f.height);
    std::size_t count = std::min<std::size_t>(kMostBands, total / kMinBandBytes);
    count = std::max<std::size_t>({count, total / kMaxBandBytes, 1});
    count = std::min(count, static_cast<std::size_t>(f.height));
    std::vector<Band> bands(count);
    for (std::size_t b = 0; b < count; ++b) {
        bands[b].y0 = static_cast<int>(static_cast<uint64_t>(f.height) * b / count);
        bands[b].y1 = static_cast<int>(static_cast<uint64_t>(f.height) * (b + 1) / count);
    }
    return bands;
}

// The signature, the header and the chunks the options carry: everything
// before the image data.
void WriteHead(const PngFormat &format, const PngWriteOptions &options, const PngSink &sink) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    sink(kSignature, 8);
    uint8_t ihdr[13];
    PutBig32(ihdr, static_cast<uint32_t>(format.width));
    PutBig32(ihdr + 4, static_cast<uint32_t>(format.height));
    static const uint8_t kColourType[5] = {0, 0, 4, 2, 6};
    ihdr[8] = static_cast<uint8_t>(format.bits);
    ihdr[9] = kColourType[format.channels];
    ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, not interlaced
    WriteChunk(sink, "IHDR", ihdr, sizeof ihdr);
    for (const PngChunk &c : options.chunks) WriteChunk(sink, c.type.c_str(), c.data.data(), c.data.size());
}

// The threads' helpers: take the next bands due, compress each, and let
// whichever thread finished the next one due write out those done, in
// order. The first error stops every thread and is the frame's.
class BandEncoder {
public:
    BandEncoder(const PngFormat &format, const PngRowSource &rows, const Level &level, const PngSink &sink,
                std::vector<Band> bands, int threads)
        : format_(format),
          rows_(rows),
          level_(level),
          sink_(sink),
          bands_(std::move(bands)),
          // Bands compressed ahead of the one being written: enough to keep
          // every thread busy, few enough that a slow output does not pile them up.
          ahead_(static_cast<std::size_t>(threads) * 2) {}

    // One thread's work: bands compressed until none is left or one failed.
    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        std::unique_ptr<Deflater> deflater;
        while (!error_ && next_ < bands_.size()) {
            if (next_ >= written_ + ahead_) {
                room_.wait(lock);
                continue;
            }
            Band &band = bands_[next_++];
            const bool last = next_ == bands_.size();
            lock.unlock();
            try {
                if (!deflater) deflater = std::make_unique<Deflater>();
                CompressBand(format_, rows_, level_, last, &band, deflater.get());
                lock.lock();
                band.done = true;
            } catch (...) {
                lock.lock();
                if (!error_) error_ = std::current_exception();
                room_.notify_all();
                break;
            }
            WriteReady(lock);
        }
    }

    // Once every thread has ended: the bands the last writer left, if another
    // thread finished them, and the frame's error if any.
    void Finish() {
        std::unique_lock<std::mutex> lock(mutex_);
        WriteReady(lock);
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Writes the bands that are done, in order; the lock is dropped while
    // bytes go out.
    void WriteReady(std::unique_lock<std::mutex> &lock) {
        if (writing_) return;
        writing_ = true;
        while (written_ < bands_.size() && bands_[written_].done && !error_) {
            Band &band = bands_[written_];
            lock.unlock();
            try {
                WriteBand(band, written_ == 0, written_ + 1 == bands_.size());
                lock.lock();
            } catch (...) {
                lock.lock();
                if (!error_) error_ = std::current_exception();
            }
            ++written_;
            room_.notify_all();
        }
        writing_ = false;
    }

    // A band's deflated bytes as IDAT chunks: the zlib header before the
    // first, the combined checksum after the last.
    void WriteBand(Band &band, bool first, bool last) {
        Bytes data;
        data.swap(band.deflated);
        if (first) {
            const uint8_t header[2] = {0x78, level_.zlib_flags};
            data.insert(data.begin(), header, header + 2);
        }
        adler_ = adler32_combine(adler_, band.adler, static_cast<z_off_t>(band.filtered_bytes));
        if (last) {
            uint8_t trailer[4];
            PutBig32(trailer, static_cast<uint32_t>(adler_));
            data.insert(data.end(), trailer, trailer + 4);
        }
        for (std::size_t at = 0; at < data.size();) {
            const std::size_t size = std::min(kMaxChunkBytes, data.size() - at);
            WriteChunk(sink_, "IDAT", data.data() + at, size);
            at += size;
        }
    }

    const PngFormat &format_;
    const PngRowSource &rows_;
    const Level level_;
    const PngSink &sink_;
    std::vector<Band> bands_;
    const std::size_t ahead_;
    std::mutex mutex_;
    std::condition_variable room_;  // a band was written: one more may start
    std::size_t next_ = 0;          // the next band to compress
    std::size_t written_ = 0;       // bands written to the sink
    bool writing_ = false;          // a thread is writing bands out
    std::exception_ptr error_;
    uLong adler_ = adler32(0, nullptr, 0);
};

}  // namespace

void EncodePng(const PngFormat &format, const PngRowSource &rows, const PngWriteOptions &options, const PngSink &sink) {
    CheckFormat(format, options);
    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(threads, 1);
    std::vector<Band> bands = PlanBands(format);
    threads = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), bands.size()));
    WriteHead(format, options, sink);
    BandEncoder encoder(format, rows, LevelFor(options.compression), sink, std::move(bands), threads);
    std::vector<std::thread> helpers;
    try {
        for (int i = 1; i < threads; ++i) helpers.emplace_back([&encoder] { encoder.Work(); });
    } catch (...) {
        // Fewer threads than asked: the ones running finish the frame.
    }
    encoder.Work();
    for (std::thread &t : helpers) t.join();
    encoder.Finish();
    WriteChunk(sink, "IEND", nullptr, 0);
}

bool ParsePngCompression(const std::string &name, PngCompression *out) {
    for (PngCompression c : {PngCompression::kFast, PngCompression::kDefault, PngCompression::kSmall}) {
        if (name == PngCompressionName(c)) {
            *out = c;
            return true;
        }
    }
    return false;
}

const char *PngCompressionName(PngCompression compression) {
    switch (compression) {
        case PngCompression::kFast: return "fast";
        case PngCompression::kDefault: return "default";
        case PngCompression::kSmall: return "small";
    }
    return "default";
}

}  // namespace kevra
