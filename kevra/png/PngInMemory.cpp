#include "png/PngInMemory.h"

#include "png/PngUnfilter.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kevra {
namespace {

std::uint32_t Big32(const unsigned char *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void PutBig32(unsigned char *p, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// A chunk's CRC: over its type and its data.
std::uint32_t ChunkCrc(const unsigned char *type, std::size_t length) { return libdeflate_crc32(0, type, length + 4); }

// Stored deflate blocks hold at most this many bytes each.
constexpr std::uint64_t kStoredBlock = 65535;
constexpr std::uint64_t kStoredHeader = 5;

std::uint64_t StoredBlocks(std::uint64_t bytes) {
    return std::max<std::uint64_t>(1, (bytes + kStoredBlock - 1) / kStoredBlock);
}

// Channels of a PNG colour type; 0 for a type PNG does not have.
unsigned Channels(unsigned color_type) {
    switch (color_type) {
        case 0: return 1;
        case 2: return 3;
        case 3: return 1;
        case 4: return 2;
        case 6: return 4;
        default: return 0;
    }
}

}  // namespace

PngInMemory::PngInMemory(MappedBuffer owned)
    : owned_(std::move(owned)), writable_(owned_.data()), bytes_(owned_.data()), size_(owned_.size()) {
    Walk();
}

PngInMemory::PngInMemory(Lent file, Lent rows)
    : writable_(file.data), lent_rows_(rows), bytes_(file.data), size_(file.size) {
    Walk();
}

PngInMemory::PngInMemory(const unsigned char *bytes, std::size_t size) : bytes_(bytes), size_(size) { Walk(); }

PngInMemory::~PngInMemory() = default;

// Steps over the chunks from the signature up to IEND or a chunk the file
// does not hold whole, counting the image data's bytes and noting the first
// run of IDAT chunks.
void PngInMemory::Walk() {
    std::uint64_t at = 8;
    bool in_run = false;
    bool run_ended = false;
    bool run_inside = true;
    while (at + 8 <= size_) {
        const unsigned char *head = bytes_ + at;
        const std::uint64_t length = Big32(head);
        const std::uint64_t data_at = at + 8;
        const std::uint64_t left = size_ - data_at;
        const bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
        if (idat) image_data_bytes_ += std::min(length, left);
        if (idat && !run_ended) {
            if (!in_run) run_begin_ = static_cast<std::size_t>(at);
            in_run = true;
            if (length + 4 <= left) {
                run_.push_back({static_cast<std::uint32_t>(length), Big32(bytes_ + data_at + length)});
                run_data_ += length;
            } else {
                run_inside = false;
            }
        } else if (in_run && !run_ended) {
            run_ended = true;
            run_end_ = static_cast<std::size_t>(at);
        }
        if (std::memcmp(head + 4, "IEND", 4) == 0 || length + 4 > left) break;
        at = data_at + length + 4;
    }
    run_whole_ = in_run && run_ended && run_inside;
}

bool PngInMemory::CriticalChunksAfterRunMatch() const {
    std::uint64_t at = run_end_;
    while (at + 12 <= size_) {
        const unsigned char *head = bytes_ + at;
        const std::uint64_t length = Big32(head);
        if (length > size_ - at - 12) return true;  // libpng finds the file short
        const bool critical = (head[4] & 0x20) == 0;
        if (critical && ChunkCrc(head + 4, static_cast<std::size_t>(length)) != Big32(head + 8 + length)) return false;
        if (std::memcmp(head + 4, "IEND", 4) == 0) return true;
        at += 12 + length;
    }
    return true;
}

std::uint64_t PngInMemory::StoredRowsBytes(const unsigned char *start, std::size_t size) {
    if (size < 33 || std::memcmp(start + 12, "IHDR", 4) != 0) return 0;
    const unsigned char *ihdr = start + 16;
    const std::uint64_t width = Big32(ihdr);
    const std::uint64_t height = Big32(ihdr + 4);
    const unsigned depth = ihdr[8];
    const unsigned channels = Channels(ihdr[9]);
    if (width == 0 || height == 0 || channels == 0 || depth == 0 || depth > 16 || ihdr[12] != 0) return 0;
    if (width > (std::uint64_t{1} << 31) || height > (std::uint64_t{1} << 31)) return 0;
    return height * ((width * channels * depth + 7) / 8 + 1);
}

bool PngInMemory::PlanInflateAhead(std::uint64_t max_bytes) {
    rows_bytes_ = StoredRowsBytes(bytes_, size_);
    if (rows_bytes_ == 0 || !run_whole_ || run_data_ < 2) return false;
    // Beside the rows: the file's bytes, or the copy of its image data made
    // from bytes the caller holds.
    const std::uint64_t beside = writable_ == nullptr ? run_data_ : size_;
    // Storage lent for the rows is held already, whatever the header claims.
    const bool rows_lent = lent_rows_.size >= rows_bytes_;
    if ((!rows_lent && rows_bytes_ > kMaxRatio * run_data_) || rows_bytes_ > max_bytes ||
        beside > max_bytes - rows_bytes_)
        return false;
    // zlib's header: deflate with a 32 KiB window (a smaller one lets zlib
    // refuse distances libdeflate takes).
    const unsigned char *first = bytes_ + run_begin_ + 8;
    if (run_.front().length == 0 || first[0] != 0x78) return false;
    std::uint64_t at = run_begin_;
    for (const Chunk &chunk : run_) {
        if (ChunkCrc(bytes_ + at + 4, chunk.length) != chunk.crc) return false;
        at += 12 + std::uint64_t{chunk.length};
    }
    if (!CriticalChunksAfterRunMatch()) return false;
    height_ = Big32(bytes_ + 20);
    const unsigned depth = bytes_[24];
    const unsigned color_type = bytes_[25];
    if ((depth == 8 || depth == 16) && (color_type != 3 || depth == 8)) {
        pixel_bytes_ = Channels(color_type) * depth / 8;
        // An IDAT chunk of a zlib stream of one empty stored block.
        static const unsigned char kEmpty[] = {0, 0, 0, 11,   'I',  'D', 'A', 'T', 0x78, 0x01,
                                               1, 0, 0, 0xff, 0xff, 0,   0,   0,   1};
        std::memcpy(empty_idat_, kEmpty, sizeof kEmpty);
        PutBig32(empty_idat_ + sizeof kEmpty, ChunkCrc(empty_idat_ + 4, 11));
    }
    planned_ = true;
    return true;
}

// Every row's filter type one PNG has (libpng's own verdict is taken on
// any other).
bool PngInMemory::FiltersKnown() const {
    const std::uint64_t stride = rows_bytes_ / height_;
    for (std::uint64_t y = 0; y < height_; ++y) {
        if (rows_data_[y * stride] > 4) return false;
    }
    return true;
}

void PngInMemory::TakeUnfilteredRow(std::size_t y, const unsigned char *row) {
    const std::size_t stride = static_cast<std::size_t>(rows_bytes_ / height_);
    std::memcpy(rows_data_ + y * stride + 1, row, stride - 1);
}

const unsigned char *PngInMemory::UnfilteredRow(std::size_t y) {
    const std::size_t stride = static_cast<std::size_t>(rows_bytes_ / height_);
    unsigned char *row = rows_data_ + y * stride;
    if (zero_row_.empty()) zero_row_.assign(stride - 1, 0);
    const unsigned char *prior = y == 0 ? zero_row_.data() : row - stride + 1;
    UnfilterRow(row[0], row + 1, prior, stride - 1, pixel_bytes_);
    return row + 1;
}

bool PngInMemory::Gather() {
    if (!planned_) return false;
    if (gathered_) return true;
    // The run's data in one stream: moved together in place over the
    // chunks' own lengths and CRCs (which the file view then serves from
    // run_), or copied from bytes the caller holds.
    unsigned char *into = nullptr;
    if (writable_ != nullptr) {
        into = writable_ + run_begin_;
    } else {
        try {
            gathered_copy_ = MappedBuffer(static_cast<std::size_t>(run_data_));
        } catch (const std::bad_alloc &) {
            return false;
        }
        into = gathered_copy_.data();
    }
    std::uint64_t from = run_begin_;
    std::uint64_t to = 0;
    for (const Chunk &chunk : run_) {
        std::memmove(into + to, bytes_ + from + 8, chunk.length);
        from += 12 + std::uint64_t{chunk.length};
        to += chunk.length;
    }
    gathered_data_ = into;
    gathered_ = true;
    return true;
}

bool PngInMemory::InflateAhead() {
    if (!Gather()) return false;
    if (lent_rows_.size >= rows_bytes_) {
        rows_data_ = lent_rows_.data;
    } else {
        try {
            rows_ = MappedBuffer(static_cast<std::size_t>(rows_bytes_));
        } catch (const std::bad_alloc &) {
            return false;  // libpng inflates it row by row then
        }
        rows_data_ = rows_.data();
    }
    libdeflate_decompressor *inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) return false;
    std::size_t in_used = 0;
    std::size_t out_made = 0;
    const libdeflate_result result =
        libdeflate_zlib_decompress_ex(inflater, gathered_data_, static_cast<std::size_t>(run_data_), rows_data_,
                                      static_cast<std::size_t>(rows_bytes_), &in_used, &out_made);
    libdeflate_free_decompressor(inflater);
    // Exactly the rows, and nothing after the stream (libpng's verdict on
    // anything else is taken from the file's own bytes).
    if (result != LIBDEFLATE_SUCCESS || in_used != run_data_ || out_made != rows_bytes_) return false;
    if (!FiltersKnown()) return false;
    std::memcpy(adler_, gathered_data_ + in_used - 4, 4);
    inflated_ = true;
    return true;
}

std::uint64_t PngInMemory::StoredChunkBytes() const {
    return 12 + 2 + StoredBlocks(rows_bytes_) * kStoredHeader + rows_bytes_ + 4;
}

std::size_t PngInMemory::Read(Cursor &cursor, unsigned char *out, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
        const std::uint64_t at = cursor.at;
        std::size_t got = 0;
        if (at < run_begin_ || (cursor.view == View::kFile && !gathered_)) {
            got = ReadFile(at, out + done, n - done);
        } else if (cursor.view == View::kFile) {
            got = at < run_end_ ? ReadRun(cursor, at - run_begin_, out + done, n - done)
                                : ReadFile(at, out + done, n - done);
        } else if (cursor.view == View::kChecked) {
            const std::uint64_t within = at - run_begin_;
            if (within < sizeof empty_idat_) {
                got = std::min<std::size_t>(n - done, static_cast<std::size_t>(sizeof empty_idat_ - within));
                std::memcpy(out + done, empty_idat_ + within, got);
            } else {
                got = ReadFile(within - sizeof empty_idat_ + run_end_, out + done, n - done);
            }
        } else {
            const std::uint64_t stored = StoredChunkBytes();
            got = at - run_begin_ < stored ? ReadStored(at - run_begin_, out + done, n - done)
                                           : ReadFile(at - run_begin_ - stored + run_end_, out + done, n - done);
        }
        if (got == 0) break;
        cursor.at += got;
        done += got;
    }
    return done;
}

std::size_t PngInMemory::ReadFile(std::uint64_t at, unsigned char *out, std::size_t n) const {
    if (at >= size_) return 0;
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
    std::memcpy(out, bytes_ + at, got);
    return got;
}

// The run's chunks as the file had them, from the gathered data.
// The cursor's run_chunk notes where the last read was, so that reading on
// from there does not step over every chunk before it again.
std::size_t PngInMemory::ReadRun(Cursor &cursor, std::uint64_t at, unsigned char *out, std::size_t n) const {
    if (at < cursor.run_chunk_at) cursor.run_chunk = cursor.run_chunk_at = cursor.run_data_at = 0;
    for (; cursor.run_chunk < run_.size(); ++cursor.run_chunk) {
        const Chunk &chunk = run_[cursor.run_chunk];
        const std::uint64_t chunk_at = cursor.run_chunk_at;
        const std::uint64_t data_at = cursor.run_data_at;
        const std::uint64_t bytes = 12 + std::uint64_t{chunk.length};
        if (at < chunk_at + bytes) {
            const std::uint64_t within = at - chunk_at;
            unsigned char head[8];
            PutBig32(head, chunk.length);
            std::memcpy(head + 4, "IDAT", 4);
            if (within < 8) {
                const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(8 - within));
                std::memcpy(out, head + within, got);
                return got;
            }
            if (within < 8 + std::uint64_t{chunk.length}) {
                const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(8 + chunk.length - within));
                std::memcpy(out, gathered_data_ + data_at + (within - 8), got);
                return got;
            }
            unsigned char crc[4];
            PutBig32(crc, chunk.crc);
            const std::uint64_t in_crc = within - 8 - chunk.length;
            const std::size_t got = std::min<std::size_t>(n, static_cast<std::size_t>(4 - in_crc));
            std::memcpy(out, crc + in_crc, got);
            return got;
        }
        cursor.run_chunk_at += bytes;
        cursor.run_data_at += chunk.length;
    }
    return 0;
}

// One IDAT chunk holding a zlib stream of stored blocks: the inflated rows
// as they are, then their Adler-32 (the file's own, checked by libdeflate).
std::size_t PngInMemory::ReadStored(std::uint64_t at, unsigned char *out, std::size_t n) const {
    const std::uint64_t stream = StoredChunkBytes() - 12;
    unsigned char small[8];
    const unsigned char *from = nullptr;
    std::uint64_t available = 0;
    if (at < 8) {
        PutBig32(small, stream);
        std::memcpy(small + 4, "IDAT", 4);
        from = small + at;
        available = 8 - at;
    } else if (at < 10) {
        small[0] = 0x78;  // deflate, 32 KiB window
        small[1] = 0x01;  // no dictionary; the check bits
        from = small + (at - 8);
        available = 10 - at;
    } else if (at < 8 + stream - 4) {
        const std::uint64_t within_blocks = at - 10;
        const std::uint64_t block = within_blocks / (kStoredBlock + kStoredHeader);
        const std::uint64_t within = within_blocks % (kStoredBlock + kStoredHeader);
        const std::uint64_t first = block * kStoredBlock;
        const std::uint64_t length = std::min(kStoredBlock, rows_bytes_ - first);
        if (within < kStoredHeader) {
            const bool last = first + length == rows_bytes_;
            small[0] = last ? 1 : 0;
            small[1] = static_cast<unsigned char>(length);
            small[2] = static_cast<unsigned char>(length >> 8);
            small[3] = static_cast<unsigned char>(~length);
            small[4] = static_cast<unsigned char>(~length >> 8);
            from = small + within;
            available = kStoredHeader - within;
        } else {
            from = rows_data_ + first + (within - kStoredHeader);
            available = length - (within - kStoredHeader);
        }
    } else if (at < 8 + stream) {
        from = adler_ + (at - (8 + stream - 4));
        available = 8 + stream - at;
    } else {
        // The chunk's CRC, which the reader skips.
        std::memset(small, 0, 4);
        from = small + (at - 8 - stream);
        available = 12 + stream - at;
    }
    const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(n, available));
    std::memcpy(out, from, got);
    return got;
}

}  // namespace kevra
