// PNG files of every colour type and depth read as straight RGBA.
#include <png.h>

#include <csetjmp>
#include <cstdio>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

// The four numbers go to libpng's IHDR as they are, so bit_depth counts bits per sample, or per
// palette index. An empty palette or transparency means that chunk is not written.
struct PngSpec {
    int width, height, bit_depth, color_type;
    bool interlaced;
    std::vector<png_color> palette;
    // One alpha per palette entry, counted from index 0. The list may be shorter than the palette,
    // and entries past its end are opaque: {128} over two colours gives alphas 128 and 255.
    std::vector<png_byte> transparency;  // tRNS for a palette
};

// libpng requires that an error handler does not return, so this one jumps to the setjmp in
// WriteRawPng and the message is dropped. libpng calls it through a C function pointer, hence the
// C linkage.
extern "C" void TestPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Only trivially destructible locals after setjmp, so a jump skips no destructor.
bool WriteRawPng(std::FILE *file, const PngSpec &layout, png_bytep *rows) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, TestPngError, nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in a later libpng call lands here with a nonzero value. Both pointers were set
    // before setjmp and are not changed between it and a jump, so they are still valid to destroy.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette must be set before tRNS, whose entries refer to it, and both before
    // png_write_info, which writes them ahead of the pixels.
    if (!layout.palette.empty())
        png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
    if (!layout.transparency.empty()) {
        png_set_tRNS(png, info, layout.transparency.data(), static_cast<int>(layout.transparency.size()), nullptr);
    }
    png_write_info(png, info);
    // png_write_image makes the Adam7 passes itself, so an interlaced file takes the same full
    // rows as a plain one.
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Writes rows of packed bytes exactly as PNG stores them.
void WriteTestPng(const std::string &path, const PngSpec &layout, std::vector<std::vector<png_byte>> rows) {
    // libpng wants an array of pointers to writable rows. Taking rows by value gives buffers that
    // are not const and that live until the write is done.
    std::vector<png_bytep> pointers;
    for (auto &row : rows) pointers.push_back(row.data());
    std::FILE *file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const bool ok = WriteRawPng(file, layout, pointers.data());
    // The file is closed before the result is checked, because a failing ASSERT_TRUE returns at
    // once and would leave it open.
    std::fclose(file);
    ASSERT_TRUE(ok);
}

using Rgba = std::array<uint16_t, 4>;

class PngRead : public CliTest {};

TEST_F(PngRead, EveryColourTypeExpandsToStraightRgba) {
    struct Case {
        const char *what;
        PngSpec layout;
        // Samples narrower than a byte are packed from the high bit: 0b10100000 at width 3 is 1,
        // 0, 1 and five padding bits, and 0x01 at 4 bits is index 0, then index 1. Sixteen-bit
        // samples are big-endian, so 0x03, 0xE8 is 1000.
        std::vector<std::vector<png_byte>> rows;
        int bits;
        // Grey is repeated into red, green and blue, and a missing alpha becomes full scale.
        // Colour is not multiplied by alpha: grey 1000 with alpha 30000 stays 1000.
        std::vector<Rgba> pixels;  // row by row
    } cases[] = {
        {"grey 1-bit",
         {3, 1, 1, PNG_COLOR_TYPE_GRAY, false, {}, {}},
         {{0b10100000}},
         8,
         {{255, 255, 255, 255}, {0, 0, 0, 255}, {255, 255, 255, 255}}},
        {"grey 8-bit",
         {2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {}, {}},
         {{0, 200}},
         8,
         {{0, 0, 0, 255}, {200, 200, 200, 255}}},
        {"grey+alpha 16-bit",
         {1, 1, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, {}, {}},
         {{0x03, 0xE8, 0x75, 0x30}},
         16,
         {{1000, 1000, 1000, 30000}}},
        {"palette 4-bit with transparency",
         {2, 1, 4, PNG_COLOR_TYPE_PALETTE, false, {{255, 0, 0}, {0, 0, 255}}, {128}},
         {{0x01}},
         8,
         {{255, 0, 0, 128}, {0, 0, 255, 255}}},
        {"RGB 16-bit",
         {1, 1, 16, PNG_COLOR_TYPE_RGB, false, {}, {}},
         {{0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00}},
         16,
         {{65535, 1, 32768, 65535}}},
        {"RGBA 8-bit interlaced",
         {2, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, {}, {}},
         {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 10, 11, 12, 13, 14, 15, 16}},
         8,
         {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("in.png");
        WriteTestPng(path, c.layout, c.rows);
        const kevra::Image image = kevra::ReadPng(path);
        // The size checks are fatal because the loop below indexes c.pixels by the image's own
        // size and would run past the end of the list if the image were larger.
        ASSERT_EQ(image.width, c.layout.width);
        ASSERT_EQ(image.height, c.layout.height);
        EXPECT_EQ(image.bits, c.bits);
        for (int i = 0; i < image.width * image.height; ++i) {
            // Pixels are listed row by row, so in the 2 x 2 case i = 3 is x = 1, y = 1. Samples
            // are uint16_t at both depths, and 8-bit ones keep their 0 to 255 range.
            const uint16_t *p = image.at(i % image.width, i / image.width);
            EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.pixels[i]) << "pixel " << i;
        }
    }
}

TEST_F(PngRead, WrittenImagesReadBackUnchanged) {
    for (int bits : {8, 16}) {
        const kevra::Image image = PatternImage(17, 9, bits);
        // Both depths write to the same name, so the second write also replaces an existing file
        // and one name is expected at the end.
        kevra::WritePng(Path("out.png"), image);
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path("out.png")), image)) << bits << " bits";
    }
    EXPECT_EQ(Files(), std::vector<std::string>{"out.png"});  // no temporary file left behind
}

// A small ICC profile for RGB: its header and one tag of varied bytes
// (libpng drops a profile whose compressed form is only a few bytes long).
std::string TinyIccProfile() {
    // 244 is the 128-byte header, a 4-byte tag count, one 12-byte tag entry and 100 bytes of tag
    // data. Header fields not set below stay zero.
    std::string p(244, '\0');
    auto put = [&](std::size_t at, const std::string &bytes) { p.replace(at, bytes.size(), bytes); };
    // The profile's first field is its own length and must match the string's size, or libpng
    // rejects the profile.
    put(0, PngBigEndian(244));
    put(8, PngBigEndian(0x02100000));
    put(12, "mntr");
    put(16, "RGB ");
    put(20, "XYZ ");
    put(36, "acsp");
    put(68, PngBigEndian(0xF6D6) + PngBigEndian(0x10000) + PngBigEndian(0xD32D));  // D50
    // The tag table holds a count of 1, then the tag's name, offset and size. The data starts at
    // 128 + 4 + 12 = 144 and ends at 144 + 100 = 244, exactly the profile's end.
    put(128, PngBigEndian(1) + "desc" + PngBigEndian(144) + PngBigEndian(100));
    // As 37 is odd, the hundred values do not repeat: 11, 48, 85 and so on.
    for (int i = 0; i < 100; ++i) p[144 + i] = static_cast<char>((i * 37 + 11) % 256);
    return p;
}

// The ancillary chunk types in a PNG file, in order, with their data.
std::vector<std::pair<std::string, std::string>> Chunks(const std::string &png) {
    std::vector<std::pair<std::string, std::string>> chunks;
    // The walk starts after the 8-byte signature. A chunk has 12 bytes around its data (length,
    // type and CRC), so a 13-byte IHDR moves it from 8 to 33.
    for (std::size_t at = 8; at + 12 <= png.size();) {
        // The length is big-endian. The casts keep bytes above 0x7F from becoming negative where
        // char is signed.
        const uint32_t length = static_cast<uint32_t>(
            static_cast<unsigned char>(png[at]) << 24 | static_cast<unsigned char>(png[at + 1]) << 16 |
            static_cast<unsigned char>(png[at + 2]) << 8 | static_cast<unsigned char>(png[at + 3]));
        const std::string type = png.substr(at + 4, 4);
        if (type != "IHDR" && type != "IDAT" && type != "IEND") chunks.emplace_back(type, png.substr(at + 8, length));
        at += 12 + length;
    }
    return chunks;
}

// The effect does not change colours: what the input says they mean
// reaches the output unchanged, chunk for chunk.
TEST_F(PngRead, ColourDescriptionsReachTheOutput) {
    // Two rows of four RGBA pixels, each row led by filter byte 0 (no filter), to match the 4 x 2
    // header used below.
    const std::string pixels =
        PngChunk("IDAT", Deflate('\0' + std::string(4 * 4, '\x7f') + '\0' + std::string(4 * 4, '\x40')));
    // The two densities differ, so a swap of x and y would show. The last byte, 1, makes the unit
    // the metre; the third case uses 0, which gives only the pixel's shape.
    const std::string phys = PngChunk("pHYs", PngBigEndian(2835) + PngBigEndian(3780) + '\x01');
    std::string chrm_data;
    // White, red, green and blue as x, y pairs, scaled by 100000: 31270 stands for 0.3127.
    for (uint32_t v : {31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u}) chrm_data += PngBigEndian(v);
    struct Case {
        const char *what;
        // The iCCP text is given its length, 10, because it holds nulls: eight letters of name,
        // the terminator and the compression method 0. Without it the string would stop at the
        // name.
        std::string chunks;
        std::vector<std::string> args;
    } cases[] = {
        {"an ICC profile and a pixel size",
         PngChunk("iCCP", std::string("Tiny RGB\0\0", 10) + Deflate(TinyIccProfile())) + phys,
         {"--kevra", "20"}},
        {"sRGB with its gamma and chromaticities, at 16 bits and kept size",
         PngChunk("sRGB", "\x01") + PngChunk("gAMA", PngBigEndian(45455)) + PngChunk("cHRM", chrm_data),
         {"--kevra", "-35", "--depth", "16", "--keep-size"}},
        {"a gamma alone, aspect-only pixels",
         PngChunk("gAMA", PngBigEndian(55555)) + PngChunk("pHYs", PngBigEndian(10) + PngBigEndian(11) + '\0'),
         {"--height", "-50", "--set-color", "on"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string in = PngSignature() + PngHeaderChunk(4, 2) + c.chunks + pixels + PngChunk("IEND", "");
        WriteBytes(Path("in.png"), in);
        std::vector<std::string> args = {"render", "in.png", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        const std::string out = ReadText(Path("out.png"));
        EXPECT_EQ(kevra::ReadPng(Path("out.png")).color, kevra::ReadPng(Path("in.png")).color);
        auto in_chunks = Chunks(in), out_chunks = Chunks(out);
        // The profile is compressed anew; its name and data are what count,
        // and the chunks' order among themselves is the writer's.
        for (auto *chunks : {&in_chunks, &out_chunks}) {
            for (auto &[type, data] : *chunks) {
                // Only the name before the first null stays in the comparison; the other chunks
                // are compared byte for byte. The loop goes through pointers so that both lists
                // are changed in place.
                if (type == "iCCP") data = data.substr(0, data.find('\0'));
            }
        }
        // Sorting removes order but keeps duplicates, so a chunk that is lost, added or written
        // twice still fails the comparison.
        std::sort(in_chunks.begin(), in_chunks.end());
        std::sort(out_chunks.begin(), out_chunks.end());
        EXPECT_EQ(out_chunks, in_chunks);
    }
}

}  // namespace
}  // namespace kevra_cli_test
