// A PNG file held in memory, for libpng to read through Read. Its chunks are
// stepped over once, in memory (no seek per chunk). Its image data can be
// inflated ahead in one call to libdeflate, which inflates a whole stream
// 1.4 to 1.8 times as fast as zlib inflates it row by row. The rows of a
// file of 8 or 16 bits a sample are then unfiltered here (PngUnfilter; the
// caller expands them, PngExpand), and libpng reads the file with an empty
// stream in place of its image data (View::kChecked), to read and check
// every other chunk as ever; the rows of a file of fewer bits are
// unfiltered and expanded by libpng, which reads the file with the inflated
// data stored uncompressed in its place (View::kStored). Should the inflating fail, a reader opened
// afresh on View::kFile reads the file's own bytes, so that a damaged file
// fails with libpng's verdict.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "png/MappedBuffer.h"

namespace kevra {

class PngInMemory {
public:
    // The file's bytes, read whole and owned, or held by the caller for as
    // long as this lives.
    explicit PngInMemory(MappedBuffer owned);
    PngInMemory(const unsigned char *bytes, std::size_t size);
    // Storage the caller lends for as long as this lives (a reader of a
    // sequence's frames keeps it from frame to frame): the file's bytes,
    // which this may write over as it does owned ones, and room for the
    // rows inflated ahead, taken when large enough.
    struct Lent {
        unsigned char *data = nullptr;
        std::size_t size = 0;
    };
    PngInMemory(Lent file, Lent rows);
    ~PngInMemory();
    PngInMemory(const PngInMemory &) = delete;
    PngInMemory &operator=(const PngInMemory &) = delete;

    std::size_t size() const { return size_; }
    // The bytes of image data (IDAT) the file holds, as far as its chunks go.
    std::uint64_t image_data_bytes() const { return image_data_bytes_; }

    // Whether the image data can be inflated ahead, its rows and the file's
    // bytes (or the copy of its image data) taking at most max_bytes: a file
    // not interlaced whose first run of
    // image data chunks is whole, each of them and every critical chunk
    // after them with a matching CRC, a zlib stream with a 32 KiB window,
    // and rows that need at most kMaxRatio times the bytes of the data that
    // holds them unless lent storage takes them (so that a header claiming
    // far more than its data does not get storage for its claim). Decided
    // from the header's bytes, before libpng reads the file.
    static constexpr std::uint64_t kMaxRatio = 16;
    // The bytes of a file's rows as stored (each with its filter byte), from
    // its first `size` bytes (33 hold the header): 0 unless the file starts
    // with a valid header of an image that is not interlaced.
    static std::uint64_t StoredRowsBytes(const unsigned char *start, std::size_t size);
    bool PlanInflateAhead(std::uint64_t max_bytes);
    bool inflates_ahead() const { return planned_; }
    // Whether its rows, once inflated, are unfiltered here (8 or 16 bits a
    // sample), to be read through UnfilteredRow as stored; libpng reads
    // View::kChecked.
    bool unfilters() const { return planned_ && pixel_bytes_ != 0; }
    // Inflates the image data ahead (after PlanInflateAhead): true when it
    // holds exactly the header's rows, each with a filter type PNG has, and
    // its Adler-32 matches; false, and the views but kFile are not to be
    // read, otherwise.
    bool InflateAhead();
    // The image data gathered in one stream, the first step of InflateAhead
    // (which takes it once): from then on, readers of View::kFile may read
    // while it inflates, as neither writes what the other reads. False when
    // there is no memory for it.
    bool Gather();
    // Row y unfiltered in place (after InflateAhead, when unfilters()), as
    // libpng hands it over with no transformations asked for: rows are to
    // be asked for in order, from 0.
    const unsigned char *UnfilteredRow(std::size_t y);
    // Row y as libpng gave it unfiltered (no transformations), in place of
    // the inflated one, so that UnfilteredRow can go on from row y + 1.
    void TakeUnfilteredRow(std::size_t y, const unsigned char *row);

    // What a reader sees: the file as it is; or, once planned, the file
    // with its image data stored uncompressed, as one IDAT chunk whose CRC
    // is not filled in (the reader is to skip the critical chunks' CRCs:
    // those of the file's were checked in PlanInflateAhead); or the file
    // with its image data replaced by one IDAT chunk of an empty stream.
    enum class View { kFile, kStored, kChecked };
    struct Cursor {
        View view = View::kFile;
        std::uint64_t at = 0;
        // Where in the run of IDAT chunks the last read was (see ReadRun).
        std::size_t run_chunk = 0;
        std::uint64_t run_chunk_at = 0;
        std::uint64_t run_data_at = 0;
    };
    // Up to n bytes at the cursor, which moves past them; the count given.
    std::size_t Read(Cursor &cursor, unsigned char *out, std::size_t n) const;

private:
    struct Chunk {
        std::uint32_t length;
        std::uint32_t crc;
    };
    void Walk();
    bool CriticalChunksAfterRunMatch() const;
    std::size_t ReadFile(std::uint64_t at, unsigned char *out, std::size_t n) const;
    std::size_t ReadRun(Cursor &cursor, std::uint64_t at, unsigned char *out, std::size_t n) const;
    std::size_t ReadStored(std::uint64_t at, unsigned char *out, std::size_t n) const;
    bool FiltersKnown() const;
    std::uint64_t StoredChunkBytes() const;

    MappedBuffer owned_;
    unsigned char *writable_ = nullptr;  // the file's bytes when owned or lent
    Lent lent_rows_;
    const unsigned char *bytes_ = nullptr;
    std::size_t size_ = 0;
    std::uint64_t image_data_bytes_ = 0;

    // The first run of IDAT chunks: [run_begin_, run_end_) of the file.
    std::size_t run_begin_ = 0;
    std::size_t run_end_ = 0;
    bool run_whole_ = false;  // every chunk of it inside the file, each CRC matching
    std::vector<Chunk> run_;
    std::uint64_t run_data_ = 0;  // the run's data bytes

    bool planned_ = false;
    std::uint64_t rows_bytes_ = 0;  // the rows as stored, each with its filter byte
    std::uint64_t height_ = 0;
    unsigned pixel_bytes_ = 0;             // a stored pixel's, when unfiltered here; 0 otherwise
    std::vector<unsigned char> zero_row_;  // the row above the first
    unsigned char empty_idat_[23] = {};
    // The run's data gathered in one stream, once inflating ahead began: in
    // place in the owned bytes (the run's own chunks then read from it), or
    // a copy of the caller's.
    bool gathered_ = false;  // the run's chunks are then read from the gathered data
    const unsigned char *gathered_data_ = nullptr;
    MappedBuffer gathered_copy_;
    MappedBuffer rows_;
    unsigned char *rows_data_ = nullptr;  // rows_, or the lent rows
    bool inflated_ = false;
    unsigned char adler_[4] = {};
};

}  // namespace kevra
