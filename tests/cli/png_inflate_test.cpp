// A still's PNG whose image data is inflated ahead (libdeflate, then its rows
// unfiltered here or by libpng reading them stored) gives what libpng reading
// the file row by row gives:
// the same pixels, or the same refusal, for sound files and for files
// damaged behind valid chunk checksums (where only the stream shows it). So
// does a sequence's frame read whole into storage kept from frame to frame,
// into the world of the frame before.
#include <gtest/gtest.h>

#include <cstring>

#include "CliFixture.h"
#include "png/PngInMemory.h"

namespace kevra_cli_test {
namespace {

constexpr std::uint64_t kBudget = std::uint64_t{1} << 30;

// Rows of `row_bytes` as PNG stores them: a filter byte (all five in turn)
// and noisy bytes, which deflate barely shrinks; with `mask`, noise of
// those bits only (rows stored unfiltered then hold colours a tRNS key
// names).
std::string RowsOfBytes(int row_bytes, int height, unsigned mask = 0xff) {
    std::string rows;
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        rows += static_cast<char>(y % 5);
        for (int i = 0; i < row_bytes; ++i) {
            seed = seed * 1103515245u + 12345u;
            rows += static_cast<char>((seed >> 24) & mask);
        }
    }
    return rows;
}
std::string StoredRows(int width, int height, int bytes_per_pixel) {
    return RowsOfBytes(width * bytes_per_pixel, height);
}

// The zlib stream cut into IDAT chunks of `chunk` bytes.
std::string ImageData(const std::string &stream, std::size_t chunk) {
    std::string data;
    for (std::size_t at = 0; at < stream.size(); at += chunk) data += PngChunk("IDAT", stream.substr(at, chunk));
    return data;
}

struct Outcome {
    std::string error;
    std::vector<uint8_t> pixels;
};

std::function<simhost::Depth(const kevra::PngHeader &)> Depth() {
    return [](const kevra::PngHeader &h) { return h.bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8; };
}

std::vector<uint8_t> PixelsOf(const simhost::World &world) {
    std::vector<uint8_t> pixels;
    for (A_long y = 0; y < world.height(); ++y) {
        const uint8_t *row = world.row_bytes(y);
        pixels.insert(pixels.end(), row,
                      row + static_cast<std::size_t>(world.width()) * simhost::PixelBytes(world.depth()));
    }
    return pixels;
}

Outcome Read(const std::string &bytes, bool while_rendering) {
    const std::vector<unsigned char> data(bytes.begin(), bytes.end());
    kevra::ColorDescription color;
    Outcome outcome;
    try {
        std::unique_ptr<simhost::World> world;
        std::unique_ptr<kevra::PngWorldDecoding> decoding;
        if (while_rendering) {
            world = kevra::StartPngWorldBytes("in.png", data, Depth(), &color, kBudget, &decoding);
            if (decoding) decoding->Finish();
        } else {
            world = kevra::ReadPngWorldBytes("in.png", data, Depth(), &color, kBudget);
        }
        outcome.pixels = PixelsOf(*world);
    } catch (const std::runtime_error &e) {
        outcome.error = e.what();
    }
    return outcome;
}

kevra::PngInMemory::Lent Lent(std::string &bytes) {
    return {reinterpret_cast<unsigned char *>(bytes.data()), bytes.size()};
}

// Whether the file's image data is inflated ahead (planned, and inflated).
bool InflatesAhead(const std::string &bytes) {
    kevra::PngInMemory memory(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return memory.PlanInflateAhead(kBudget) && memory.InflateAhead();
}

// Whether its rows are then unfiltered and expanded by kevra, not libpng.
bool UnfiltersItself(const std::string &bytes) {
    kevra::PngInMemory memory(reinterpret_cast<const unsigned char *>(bytes.data()), bytes.size());
    return memory.PlanInflateAhead(kBudget) && memory.unfilters();
}

std::string Chunks(std::initializer_list<int> bytes) {
    std::string data;
    for (int b : bytes) data += static_cast<char>(b);
    return data;
}

// A palette of `n` colours.
std::string Palette(int n) {
    std::string colors;
    for (int i = 0; i < 3 * n; ++i) colors += static_cast<char>(i * 37 + 11);
    return PngChunk("PLTE", colors);
}
std::string PaletteAlpha(int n) {
    std::string alpha;
    for (int i = 0; i < n; ++i) alpha += static_cast<char>(i * 53);
    return PngChunk("tRNS", alpha);
}

// A file of one layout: its header, the chunks before its image data, and
// rows of noise `mask` lets through.
struct Layout {
    const char *what;
    int bits;
    int color_type;
    int channels;
    std::string before;  // PLTE, tRNS
    unsigned mask;
    bool kevras;  // unfiltered and expanded by kevra
};

std::string FileOf(const Layout &l, int w, int h, bool damaged) {
    const int row_bytes = (w * l.channels * l.bits + 7) / 8;
    std::string stream = Deflate(RowsOfBytes(row_bytes, h, l.mask));
    if (damaged) stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x55);
    return PngSignature() + PngHeaderChunk(w, h, l.bits, l.color_type) + l.before + ImageData(stream, 300) +
           PngChunk("IEND", "");
}

const Layout kLayouts[] = {
    {"grey, 8 bits", 8, 0, 1, "", 0xff, true},
    {"grey, 16 bits", 16, 0, 1, "", 0xff, true},
    {"grey, 8 bits, a tRNS grey", 8, 0, 1, PngChunk("tRNS", Chunks({0, 1})), 1, true},
    {"grey, 8 bits, a tRNS grey past 8 bits", 8, 0, 1, PngChunk("tRNS", Chunks({1, 1})), 1, true},
    {"grey, 16 bits, a tRNS grey", 16, 0, 1, PngChunk("tRNS", Chunks({1, 0})), 1, true},
    {"grey and alpha, 8 bits", 8, 4, 2, "", 0xff, true},
    {"grey and alpha, 16 bits", 16, 4, 2, "", 0xff, true},
    {"RGB, 16 bits", 16, 2, 3, "", 0xff, true},
    {"RGB, 8 bits, a tRNS colour", 8, 2, 3, PngChunk("tRNS", Chunks({0, 1, 0, 0, 0, 1})), 1, true},
    {"RGB, 16 bits, a tRNS colour", 16, 2, 3, PngChunk("tRNS", Chunks({1, 0, 0, 1, 1, 1})), 1, true},
    {"RGB, 8 bits, a tRNS of the wrong length", 8, 2, 3, PngChunk("tRNS", Chunks({0, 1, 0, 0})), 1, true},
    {"RGBA, 8 bits, a tRNS (not allowed)", 8, 6, 4, PngChunk("tRNS", Chunks({0, 1, 0, 0, 0, 1})), 1, true},
    {"a palette of 200 colours, indices past it", 8, 3, 1, Palette(200), 0xff, true},
    {"a palette with alpha for 100 of its colours", 8, 3, 1, Palette(256) + PaletteAlpha(100), 0xff, true},
    {"a palette with more alpha than colours", 8, 3, 1, Palette(16) + PaletteAlpha(20), 0xff, true},
    {"a palette of 4 bits", 4, 3, 1, Palette(16) + PaletteAlpha(3), 0xff, false},
    {"grey, 2 bits, a tRNS grey", 2, 0, 1, PngChunk("tRNS", Chunks({0, 2})), 0xff, false},
};

struct Case {
    const char *what;
    std::string bytes;
    bool ahead;  // the data inflated ahead
};

// Sound files and damaged ones, RGBA and not.
std::vector<Case> Cases() {
    const int w = 37, h = 29;
    const std::string end = PngChunk("IEND", "");
    const std::string rgba8 = StoredRows(w, h, 4);
    const std::string stream = Deflate(rgba8);
    const std::string head = PngSignature() + PngHeaderChunk(w, h);
    std::string damaged = stream;
    damaged[stream.size() / 2] = static_cast<char>(damaged[stream.size() / 2] ^ 0x55);
    std::string bad_adler = stream;
    bad_adler.back() = static_cast<char>(bad_adler.back() ^ 1);
    std::string bad_end_crc = end;
    bad_end_crc.back() = static_cast<char>(bad_end_crc.back() ^ 1);
    std::string bad_text_crc = PngChunk("tEXt", std::string("k\0v", 3));
    bad_text_crc.back() = static_cast<char>(bad_text_crc.back() ^ 1);
    std::string bad_idat_crc = ImageData(stream, 100);
    bad_idat_crc[20] = static_cast<char>(bad_idat_crc[20] ^ 1);
    std::string small_window = stream;
    small_window[0] = 0x08;  // a 256-byte window
    small_window[1] = 0x1d;  // its check bits
    return {
        {"RGBA, 8 bits, in chunks of 100 bytes", head + ImageData(stream, 100) + end, true},
        {"the same in one chunk", head + ImageData(stream, stream.size()) + end, true},
        {"RGBA, 16 bits",
         PngSignature() + PngHeaderChunk(w, h, 16) + ImageData(Deflate(StoredRows(w, h, 8)), 500) + end, true},
        {"RGB, 8 bits (alpha added)",
         PngSignature() + PngHeaderChunk(w, h, 8, 2) + ImageData(Deflate(StoredRows(w, h, 3)), 300) + end, true},
        {"grey and alpha, 16 bits",
         PngSignature() + PngHeaderChunk(w, h, 16, 4) + ImageData(Deflate(StoredRows(w, h, 4)), 300) + end, true},
        {"a text chunk after the data", head + ImageData(stream, 100) + PngChunk("tEXt", std::string("k\0v", 3)) + end,
         true},
        {"an ancillary chunk's checksum wrong after the data", head + ImageData(stream, 100) + bad_text_crc + end,
         true},
        {"the stream damaged behind valid checksums", head + ImageData(damaged, 100) + end, false},
        {"the stream's Adler-32 wrong", head + ImageData(bad_adler, 100) + end, false},
        {"rows missing", head + ImageData(Deflate(rgba8.substr(0, rgba8.size() - 50)), 100) + end, false},
        {"rows to spare", head + ImageData(Deflate(rgba8 + std::string(200, '\0')), 100) + end, false},
        {"bytes after the stream", head + ImageData(stream + "tail", 100) + end, false},
        {"a chunk between the data's chunks",
         head + ImageData(stream.substr(0, 200), 100) + PngChunk("tEXt", std::string("k\0v", 3)) +
             ImageData(stream.substr(200), 100) + end,
         false},
        {"an unknown critical chunk after the data", head + ImageData(stream, 100) + PngChunk("QQQQ", "x") + end, true},
        {"IEND's checksum wrong", head + ImageData(stream, 100) + bad_end_crc, false},
        {"an IDAT checksum wrong", head + bad_idat_crc + end, false},
        {"a zlib window of 256 bytes", head + ImageData(small_window, 100) + end, false},
        {"no IEND", head + ImageData(stream, 100), false},
    };
}

TEST(PngInflateAhead, GivesWhatReadingRowByRowGives) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(InflatesAhead(c.bytes), c.ahead);
        const Outcome row_by_row = Read(c.bytes, false);
        const Outcome ahead = Read(c.bytes, true);
        EXPECT_EQ(ahead.error, row_by_row.error);
        EXPECT_TRUE(ahead.pixels == row_by_row.pixels);
    }
}

// Every layout (grey, grey and alpha, RGB, a palette; 8 and 16 bits; with
// and without transparency, tRNS chunks libpng drops among them) whose rows
// kevra unfilters and expands itself gives libpng's pixels, sound, and
// libpng's verdict, damaged (some damage libpng reads through).
TEST(PngInflateAhead, EveryLayoutGivesWhatLibpngsExpansionGives) {
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.what);
        for (bool damaged : {false, true}) {
            SCOPED_TRACE(damaged ? "damaged" : "sound");
            const std::string file = FileOf(layout, 37, 29, damaged);
            EXPECT_EQ(InflatesAhead(file), !damaged);
            EXPECT_EQ(UnfiltersItself(file), layout.kevras);
            const Outcome row_by_row = Read(file, false);
            if (!damaged) EXPECT_EQ(row_by_row.error, "");
            const Outcome ahead = Read(file, true);
            EXPECT_EQ(ahead.error, row_by_row.error);
            EXPECT_TRUE(ahead.pixels == row_by_row.pixels);
        }
    }
}

// A frame of a sequence read whole into storage lent from frame to frame
// (PngFrameStorage: rows that inflate far beyond their data too, as a flat
// frame's do), its pixels into the world of the frame before when it is of
// the same size and depth: the same pixels or the same error as the frame
// read as it streams, with storage enough and with too little.
TEST(PngInflateAhead, ASequencesFramesReadWholeGiveWhatTheyGiveAsTheyStream) {
    const fs::path dir = fs::temp_directory_path() / ("kevra-frames-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "frame.png").string();
    std::vector<Case> cases = Cases();
    const int w = 301, h = 40;
    const std::string flat(static_cast<std::size_t>(h) * (w * 4 + 1), '\0');
    cases.push_back({"rows 300 times their data",
                     PngSignature() + PngHeaderChunk(w, h) + ImageData(Deflate(flat), 100) + PngChunk("IEND", ""),
                     true});
    for (const Layout &layout : kLayouts) {
        for (bool damaged : {false, true}) cases.push_back({layout.what, FileOf(layout, 37, 29, damaged), !damaged});
    }
    for (const std::uint64_t most : {kBudget, std::uint64_t{64}}) {
        SCOPED_TRACE(most);
        kevra::PngFrameStorage storage(most);
        std::unique_ptr<simhost::World> last;
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            WriteBytes(path, c.bytes);
            kevra::ColorDescription color;
            Outcome streamed, whole;
            try {
                streamed.pixels = PixelsOf(*kevra::ReadPngWorld(path, Depth(), &color, kBudget));
            } catch (const std::runtime_error &e) {
                streamed.error = e.what();
            }
            try {
                std::unique_ptr<simhost::World> world =
                    kevra::ReadPngWorld(path, Depth(), &color, kBudget, &storage, std::move(last));
                whole.pixels = PixelsOf(*world);
                last = std::move(world);
            } catch (const std::runtime_error &e) {
                whole.error = e.what();
            }
            EXPECT_EQ(whole.error, streamed.error);
            EXPECT_TRUE(whole.pixels == streamed.pixels);
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string file = c.bytes, rows(1 << 20, '\0');
        kevra::PngInMemory memory(Lent(file), Lent(rows));
        EXPECT_EQ(memory.PlanInflateAhead(kBudget) && memory.InflateAhead(), c.ahead);
    }
    fs::remove_all(dir);
}

// The storage kept from frame to frame holds at most its bytes however the
// frames before sized it: a grey frame whose file is large (a big ancillary
// chunk) and then an RGBA frame whose rows are, each of which fits alone.
TEST(PngInflateAhead, ASequencesStorageStaysWithinItsBytes) {
    const fs::path dir = fs::temp_directory_path() / ("kevra-storage-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "frame.png").string();
    const int w = 100, h = 100;
    const std::string grey = PngSignature() + PngHeaderChunk(w, h, 8, 0) + PngChunk("prVt", std::string(50000, 'x')) +
                             ImageData(Deflate(RowsOfBytes(w, h)), 8192) + PngChunk("IEND", "");
    const std::string flat(static_cast<std::size_t>(h) * (w * 4 + 1), '\0');
    const std::string rgba =
        PngSignature() + PngHeaderChunk(w, h) + ImageData(Deflate(flat), 8192) + PngChunk("IEND", "");
    const std::uint64_t most = 100000;
    kevra::PngFrameStorage storage(most);
    for (const std::string *frame : {&grey, &rgba, &grey}) {
        WriteBytes(path, *frame);
        kevra::ColorDescription color;
        EXPECT_NO_THROW(kevra::ReadPngWorld(path, Depth(), &color, kBudget, &storage, nullptr));
        EXPECT_LE(storage.file().size() + storage.rows().size(), most);
    }
    fs::remove_all(dir);
}

// While the data inflates, libpng decodes the first rows on a thread of its
// own and hands over at whichever row it has reached: read again and again,
// every handover gives the same pixels, for pixels of every size.
TEST(PngInflateAhead, RowsDecodedWhileTheDataInflatesHandOverAtAnyRow) {
    const int w = 512, h = 300;
    const Layout layouts[] = {
        {"RGBA, 8 bits", 8, 6, 4, "", 0xff, true},
        {"RGBA, 16 bits", 16, 6, 4, "", 0xff, true},
        {"grey, 8 bits", 8, 0, 1, "", 0xff, true},
        {"grey and alpha, 8 bits", 8, 4, 2, "", 0xff, true},
        {"RGB, 8 bits", 8, 2, 3, "", 0xff, true},
        {"RGB, 16 bits", 16, 2, 3, "", 0xff, true},
        {"a palette with alpha", 8, 3, 1, Palette(256) + PaletteAlpha(100), 0xff, true},
    };
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        const std::string file = FileOf(layout, w, h, false);
        ASSERT_TRUE(InflatesAhead(file));
        const Outcome row_by_row = Read(file, false);
        ASSERT_EQ(row_by_row.error, "");
        for (int i = 0; i < 20; ++i) {
            const Outcome ahead = Read(file, true);
            EXPECT_EQ(ahead.error, "");
            EXPECT_TRUE(ahead.pixels == row_by_row.pixels) << "read " << i;
        }
    }
}

}  // namespace
}  // namespace kevra_cli_test
