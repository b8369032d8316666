/*
 * Encodes RGBA rows as a PNG by splitting the image into bands that worker threads filter and
 * deflate separately. Workers take band indexes from a shared counter and each fills the result
 * slot of its band. After the join, the calling thread appends the deflated bands in image order,
 * combines their checksums, and wraps the stream in chunks.
 */
#include "BandedPng.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace kevra_bench {
namespace {

// Most significant byte first, as PNG and the zlib trailer need: 0x0102 becomes 00 00 01 02.
void PutBig32(std::vector<uint8_t> &out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The length counts the data alone, while the CRC covers type and data; start is therefore taken
// after the length is written.
void PutChunk(std::vector<uint8_t> &out, const char type[4], const uint8_t *data, std::size_t size) {
    PutBig32(out, static_cast<uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0) out.insert(out.end(), data, data + size);
    PutBig32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(size + 4))));
}

// One band: its rows filtered and deflated, and what the checksum needs.
struct Band {
    std::vector<uint8_t> deflated;
    // 1 is the Adler-32 of no bytes.
    uLong adler = 1;
    std::size_t filtered_bytes = 0;
};

void CompressBand(const uint8_t *const *rows, int y0, int y1, std::size_t row_bytes, int pixel_bytes, bool last,
                  Band *band) {
    // Sub: each byte less the same byte of the pixel to its left.
    std::vector<uint8_t> filtered((row_bytes + 1) * static_cast<std::size_t>(y1 - y0));
    uint8_t *f = filtered.data();
    for (int y = y0; y < y1; ++y) {
        const uint8_t *row = rows[y];
        *f++ = 1;
        // The first pixel has no left neighbour, so its bytes stay as they are. Differences wrap
        // modulo 256: 3 less 5 is stored as 254.
        for (std::size_t i = 0; i < row_bytes; ++i) {
            *f++ = static_cast<uint8_t>(row[i] - (i >= static_cast<std::size_t>(pixel_bytes) ? row[i - pixel_bytes] : 0));
        }
    }
    band->filtered_bytes = filtered.size();
    band->adler = adler32(1, filtered.data(), static_cast<uInt>(filtered.size()));

    z_stream z{};
    // Negative window bits give raw deflate without header or trailer; EncodeBandedPng writes one
    // of each for the joined stream.
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) throw std::runtime_error("deflateInit2 failed");
    band->deflated.resize(deflateBound(&z, static_cast<uLong>(filtered.size())) + 16);
    z.next_in = filtered.data();
    z.avail_in = static_cast<uInt>(filtered.size());
    z.next_out = band->deflated.data();
    z.avail_out = static_cast<uInt>(band->deflated.size());
    // A sync flush ends on a byte boundary without marking a final block, so the next band can
    // follow directly; only the last band closes the stream.
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    band->deflated.resize(z.total_out);
    deflateEnd(&z);
    if (rc != (last ? Z_STREAM_END : Z_OK)) throw std::runtime_error("deflate failed");
}

}  // namespace

std::vector<uint8_t> EncodeBandedPng(const uint8_t *const *rows, int width, int height, int bits, int threads) {
    const int pixel_bytes = bits == 16 ? 8 : 4;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * pixel_bytes;
    threads = std::max(threads, 1);
    // A few bands per thread keep the threads busy to the end; every band
    // costs a sync flush (a few bytes) and restarts the matcher's window.
    const int bands = std::max(1, std::min(height, threads * 4));
    std::vector<Band> band(static_cast<std::size_t>(bands));
    std::atomic<int> next{0};
    auto work = [&] {
        for (int b = next++; b < bands; b = next++) {
            // The 64-bit product cannot overflow, and each band starts where the previous one
            // ends: 10 rows in 4 bands split at 0, 2, 5, 7 and 10.
            const int y0 = static_cast<int>(int64_t{height} * b / bands);
            const int y1 = static_cast<int>(int64_t{height} * (b + 1) / bands);
            CompressBand(rows, y0, y1, row_bytes, pixel_bytes, b == bands - 1, &band[static_cast<std::size_t>(b)]);
        }
    };
    std::vector<std::thread> helpers;
    // Counting starts at 1 because the calling thread works too.
    for (int i = 1; i < std::min(threads, bands); ++i) helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers) t.join();

    std::vector<uint8_t> stream = {0x78, 0x01};  // zlib header: deflate, 32K window, fastest
    uLong adler = adler32(0, nullptr, 0);
    for (const Band &b : band) {
        stream.insert(stream.end(), b.deflated.begin(), b.deflated.end());
        // Combining depends on order and on the length of the second part, so bands are taken top
        // to bottom.
        adler = adler32_combine(adler, b.adler, static_cast<z_off_t>(b.filtered_bytes));
    }
    PutBig32(stream, static_cast<uint32_t>(adler));

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {static_cast<uint8_t>(bits), 6, 0, 0, 0});  // RGBA, deflate, adaptive, no interlace
    PutChunk(png, "IHDR", header.data(), header.size());
    constexpr std::size_t kIdatBytes = 1 << 20;
    for (std::size_t at = 0; at < stream.size(); at += kIdatBytes) {
        PutChunk(png, "IDAT", stream.data() + at, std::min(kIdatBytes, stream.size() - at));
    }
    PutChunk(png, "IEND", nullptr, 0);
    return png;
}

}  // namespace kevra_bench
