// Hostile and damaged image files, each made here from a valid one (by
// oiiotool or byte by byte): every one either renders what it holds or fails
// with one line of kevra's own naming the file, exit status 1, no output
// left behind, and no crash or hang.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <utime.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CliFixture.h"
#include "media/FileFormats.h"

namespace kevra_cli_test {
namespace {

// A resource limit for a run (resource -1: none).
struct Limit {
    int resource;
    rlim_t value;
};
constexpr Limit kNoLimit = {-1, 0};

class HostileTest : public CliTest {
protected:
    // Runs a shell command in the scratch directory, its output discarded.
    void Shell(const std::string &command) const {
        const int status =
            std::system(("cd " + Quote(dir_.string()) + " && (" + command + ") >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }
    // Sets the bytes at `offset` of a scratch file.
    void Patch(const std::string &name, long offset, const std::string &bytes) const {
        std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // kevra killed after a minute: a hang fails the case instead of the run.
    // Also gives the most memory it held.
    // `limit`: a resource limit for kevra (RLIMIT_AS, RLIMIT_FSIZE), if any.
    RunResult RunBounded(const std::vector<std::string> &args, long *peak_kb = nullptr,
                         const std::string &input = "/dev/null", Limit limit = kNoLimit) const {
        std::string command = "cd " + Quote(dir_.string()) + " && exec timeout --kill-after=5 60 " + Quote(KEVRA_CLI);
        for (const std::string &arg : args) command += " " + Quote(arg);
        command += " >" + Quote(Path(".stdout")) + " 2>" + Quote(Path(".stderr")) + " <" + Quote(input);
        const pid_t child = fork();
        if (child == 0) {
            const struct rlimit rl = {limit.value, limit.value};
            // A file over the size limit fails its write (EFBIG) instead of killing kevra.
            signal(SIGXFSZ, SIG_IGN);
            if (limit.resource >= 0 && setrlimit(limit.resource, &rl) != 0) _exit(126);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int raw = 0;
        struct rusage usage {};
        RunResult result;
        if (child > 0 && wait4(child, &raw, 0, &usage) == child && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        if (peak_kb != nullptr) *peak_kb = usage.ru_maxrss;
        result.errors = ReadText(Path(".stderr"));
        fs::remove(Path(".stdout"));
        fs::remove(Path(".stderr"));
        return result;
    }
};

TEST_F(HostileTest, TiledFilesRenderAsTheirScanlineTwins) {
    // Tiles that do not divide the image, in the three tiled formats' forms kevra reads.
    Shell("oiiotool --pattern checker:width=7:height=5 70x45 4 -d uint8 --tile 16 16 -o tiled8.tif");
    Shell("oiiotool --pattern checker:width=7:height=5 70x45 4 -d uint16 --tile 32 16 -o tiled16.tif");
    Shell("oiiotool --pattern checker:width=7:height=5 70x45 4 -d half --tile 16 16 -o tiled.exr");
    for (const std::string name : {"tiled8.tif", "tiled16.tif", "tiled.exr"}) {
        SCOPED_TRACE(name);
        const std::string twin = "scan-" + name;
        Shell("oiiotool " + name + " --scanline -o " + twin);
        const RunResult tiled = RunBounded({"render", name, "-o", "a.png", "--kevra", "30"});
        ASSERT_EQ(tiled.status, 0) << tiled.errors;
        EXPECT_EQ(tiled.errors, "");
        RunOk({"render", twin, "-o", "b.png", "--kevra", "30"});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path("a.png")), kevra::ReadPng(Path("b.png"))));
    }
}

TEST_F(HostileTest, HostileFilesFailInOneLineOfKevrasOwn) {
    Shell("oiiotool --pattern checker 64x64 4 -d uint8 --tile 32 32 -o tiled.iff");
    // An SGI file whose bytes per channel are 0.
    Shell("oiiotool --pattern checker 32x32 3 -d uint8 -o zero-bpc.sgi");
    Patch("zero-bpc.sgi", 2, std::string(2, '\0'));
    // An RLA file with its window fields scrambled, and a DDS header
    // claiming a huge mipmapped texture, here with no extension that says so.
    Shell("oiiotool --pattern checker 32x32 4 -d uint8 -o scrambled.rla");
    Patch("scrambled.rla", 0, "\x7f\xff\x80\x00\x7f\xff\x80\x00");
    {
        std::string dds = "DDS " + std::string(124, '\0');
        dds[4] = 124;
        dds[12] = dds[16] = '\xff';
        dds[28] = '\x40';
        WriteBytes(Path("texture.bin"), dds + std::string(256, '\x55'));
    }
    // Found by fuzzing: a DPX whose user data claims 760 MB, and an EXR whose
    // tiles are 8 x 2293768 pixels for a picture of 12 x 9, each of which
    // the library allocated as claimed.
    Shell("oiiotool --pattern checker 12x9 3 -d uint8 -o user.dpx");
    Patch("user.dpx", 32, "\x2f\x77\x6f\x72");
    // And a DPX whose element claims 111 bits a sample, which the library's
    // reader took for doubles and read past its rows.
    Shell("oiiotool --pattern checker 12x9 3 -d uint8 -o odd-depth.dpx");
    Patch("odd-depth.dpx", 803, "\x6f");
    Shell("oiiotool --pattern checker 12x9 4 -d half --tile 8 8 -o tall-tiles.exr");
    {
        const std::string exr = ReadText(Path("tall-tiles.exr"));
        const std::string tiles("tiles\0tiledesc\0\x09\0\0\0", 19);  // then x size, y size, mode
        const std::size_t at = exr.find(tiles);
        ASSERT_NE(at, std::string::npos);
        Patch("tall-tiles.exr", static_cast<long>(at + tiles.size() + 4), std::string("\x08\x00\x23\x00", 4));
    }
    // A Cineon file whose first channel claims 1 bit a sample, on which the
    // reader's library stopped the program.
    kevra::WritePng(Path("small.png"), PatternImage(12, 9, 8));
    Shell("convert small.png one-bit.cin");
    Patch("one-bit.cin", 198, "\x01");
    // A name with a newline in it: still one line, the newline written as an escape.
    WriteBytes(Path("two\nlines.png"), "not a picture");
    struct Case {
        const char *file;
        const char *message;  // the start of the line after "kevra: error: "
    } cases[] = {
        {"two\nlines.png", "two\\nlines.png is not a PNG file"},
        {"one-bit.cin",
         "one-bit.cin is a damaged Cineon file: its channels have bit depths the format does not define"},
        {"odd-depth.dpx",
         "odd-depth.dpx is a damaged DPX file: its image elements have bit depths the format does not define"},
        {"user.dpx", "user.dpx is a damaged DPX file: its header gives a section longer than the file"},
        {"tall-tiles.exr",
         "tall-tiles.exr is a damaged EXR file: its tiles are 8 x 2293768, far larger than its image"},
        {"tiled.iff", "tiled.iff is IFF, a format kevra does not read (it reads PNG, EXR, TIFF, DPX, "},
        {"zero-bpc.sgi", "zero-bpc.sgi is SGI, a format kevra does not read"},
        {"scrambled.rla", "scrambled.rla is RLA, a format kevra does not read"},
        {"texture.bin", "texture.bin is DirectDraw Surface (DDS), a format kevra does not read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult r = RunBounded({"render", c.file, "-o", "out.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind(std::string("kevra: error: ") + c.message, 0), 0u) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

TEST_F(HostileTest, AFileCutShortFailsNamingItsFormat) {
    // Every format kevra reads, whole and then cut: at half (the pixels),
    // and a 10-bit DPX cut inside its first rows, which used to render black.
    struct Case {
        const char *file;
        const char *make;  // from the card, card.png
        const char *format;
        long cut = 0;  // bytes kept; 0: half
    } cases[] = {
        {"card.exr", "oiiotool card.png -o card.exr", "EXR"},
        {"tiled.exr", "oiiotool card.png --tile 64 64 -o tiled.exr", "EXR"},
        {"card.tif", "oiiotool card.png -d uint16 -o card.tif", "TIFF"},
        {"raw.tif", "oiiotool card.png --compression none -o raw.tif", "TIFF"},
        {"card.dpx", "oiiotool card.png --resize 48x48 --ch R,G,B -d uint10 -o card.dpx", "DPX", 2100},
        {"card.cin", "convert card.png card.cin", "Cineon"},
        {"card.jpg", "oiiotool card.png --ch R,G,B -o card.jpg", "JPEG"},
        {"card.tga", "oiiotool card.png --compression rle -o card.tga", "Targa"},
        {"raw.tga", "oiiotool card.png -o raw.tga", "Targa"},
        {"card.bmp", "oiiotool card.png -o card.bmp", "BMP"},
        {"card.hdr", "oiiotool card.png --ch R,G,B -o card.hdr", "Radiance HDR"},
        {"card.webp", "oiiotool card.png -o card.webp", "WebP"},
    };
    kevra::WritePng(Path("card.png"), PatternImage(160, 120, 8));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Shell(c.make);
        const RunResult whole = RunBounded({"render", c.file, "-o", "whole.png"});
        EXPECT_EQ(whole.status, 0) << whole.errors;
        const std::string bytes = ReadText(Path(c.file));
        const std::string cut = std::string("cut-") + c.file;
        WriteBytes(Path(cut), bytes.substr(0, c.cut > 0 ? static_cast<std::size_t>(c.cut) : bytes.size() / 2));
        const RunResult r = RunBounded({"render", cut, "-o", "out.png"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind("kevra: error: " + cut + " is a damaged ", 0), 0u) << r.errors;
        EXPECT_NE(r.errors.find(c.format), std::string::npos) << r.errors;
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

// A PNG of the size, every pixel transparent black: small on disk, large decoded.
std::string BlankPng(int width, int height) {
    z_stream z{};
    deflateInit(&z, 1);
    const std::string row(static_cast<std::size_t>(width) * 4 + 1, '\0');
    std::string out;
    char buffer[1 << 16];
    for (int y = 0; y <= height; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.data()));
        z.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, y < height ? Z_NO_FLUSH : Z_FINISH);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return PngSignature() + PngHeaderChunk(width, height) + PngChunk("IDAT", out) + PngChunk("IEND", "");
}

// A TIFF of a few hundred bytes whose header claims width x height float
// RGBA in one strip the file does not hold.
std::string ClaimingTiff(unsigned width = 12000, unsigned height = 12000) {
    std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    auto le16 = [](unsigned v) { return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}; };
    auto le32 = [&](unsigned v) { return le16(v & 0xffff) + le16(v >> 16); };
    const unsigned entries[][4] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 4, 300}, {259, 3, 1, 8},
                                   {262, 3, 1, 2},     {273, 4, 1, 400},    {277, 3, 1, 4},   {278, 4, 1, height},
                                   {279, 4, 1, 100},   {284, 3, 1, 1},      {338, 3, 1, 2},   {339, 3, 4, 320}};
    tiff += le16(12);
    for (const auto &e : entries)
        tiff += le16(e[0]) + le16(e[1]) + le32(e[2]) + (e[1] == 3 && e[2] == 1 ? le16(e[3]) + le16(0) : le32(e[3]));
    tiff += le32(0);
    tiff.resize(582, '\0');
    for (int i = 0; i < 4; ++i) tiff.replace(300 + 2 * i, 2, le16(32)), tiff.replace(320 + 2 * i, 2, le16(3));
    return tiff;
}

// The most a hostile file may make kevra hold. A kevra built with
// AddressSanitizer also keeps freed blocks in its quarantine (256 MB by
// default) before reusing them, so it holds that much more for the same run.
constexpr long kQuarantineKb = kAddressSanitizer ? 256 * 1024 : 0;
constexpr long kPeakBoundKb = 300 * 1024 + kQuarantineKb;

TEST_F(HostileTest, MemoryFollowsTheDataNotTheHeader) {
    {
        // A valid header over random image data, as much as the header may claim for it.
        std::string noise(2800000, '\0');
        unsigned v = 12345;
        for (char &c : noise) c = static_cast<char>((v = v * 1103515245u + 12345u) >> 23);
        WriteBytes(Path("noise.png"),
                   PngSignature() + PngHeaderChunk(26000, 27000) + PngChunk("IDAT", noise) + PngChunk("IEND", ""));
    }
    WriteBytes(Path("blank.png"), BlankPng(8000, 8000));
    WriteBytes(Path("claim_1.tif"), ClaimingTiff());
    WriteBytes(Path("claim_2.tif"), ClaimingTiff());
    // Rows too long for any world, as a sequence.
    WriteBytes(Path("wide_1.tif"), ClaimingTiff(200000000, 1));
    WriteBytes(Path("wide_2.tif"), ClaimingTiff(200000000, 1));
    // An EXR whose one attribute of our own says it is nearly 2 GiB long.
    Shell("oiiotool --pattern constant:color=0.5,0.5,0.5,1 16x16 4 -d half --attrib kevra:note abcdefgh -o long.exr");
    {
        std::string exr = ReadText(Path("long.exr"));
        const std::string attribute("kevra:note\0string\0", 18);  // its name and type, then its length
        const std::size_t at = exr.find(attribute);
        ASSERT_NE(at, std::string::npos);
        Patch("long.exr", static_cast<long>(at + attribute.size()), std::string("\x00\x00\xf0\x7f", 4));
    }
    // A clip of a few kilobytes whose container claims 16000 x 16000 frames,
    // which its decoder allocated (a gigabyte before kevra's budget refused it).
    Shell("ffmpeg -v error -f lavfi -i color=c=gray:size=4096x256 -frames:v 2 -c:v ffv1 claim.mkv");
    {
        const std::string mkv = ReadText(Path("claim.mkv"));
        const std::size_t width = mkv.find(std::string("\xb0\x82\x10\x00", 4));   // PixelWidth, 2 bytes: 4096
        const std::size_t height = mkv.find(std::string("\xba\x82\x01\x00", 4));  // PixelHeight: 256
        ASSERT_NE(width, std::string::npos);
        ASSERT_NE(height, std::string::npos);
        Patch("claim.mkv", static_cast<long>(width + 2), "\x3e\x80");
        Patch("claim.mkv", static_cast<long>(height + 2), "\x3e\x80");
    }
    struct Case {
        std::vector<std::string> args;
        const char *message;  // the start of the line after "kevra: error: "
    } cases[] = {
        {{"render", "claim.mkv", "-o", "out.mkv"}, "claim.mkv claims frames of 16000 x 16000 in only "},
        {{"render", "noise.png", "-o", "out.png"},
         "noise.png: damaged or truncated PNG (its compressed image data is damaged)"},
        {{"render", "claim_%d.tif", "-o", "out_%d.exr"}, "claim_1.tif is a damaged or truncated TIFF file"},
        {{"render", "wide_%d.tif", "-o", "new/out_%d.png"},
         "wide_1.tif is 200000000 x 1, larger than the host's largest layer (30000 pixels a side): scale it down "
         "first"},
        {{"render", "long.exr", "-o", "out.exr"},
         "long.exr is a damaged EXR file: its header's \"kevra:note\" attribute claims 2146435072 bytes, more than the "
         "file holds"},
        {{"render", "blank.png", "-o", "out.png", "--memory", "64M"},
         "blank.png is 8000 x 8000 pixels, more than the memory budget of 64 MiB holds (raise it with --memory)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        long peak_kb = 0;
        const RunResult r = RunBounded(c.args, &peak_kb);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind(std::string("kevra: error: ") + c.message, 0), 0u) << r.errors;
        // Each claims a gigabyte or more; what the data holds is far less.
        EXPECT_LT(peak_kb, kPeakBoundKb);
    }
}

TEST_F(HostileTest, ManyJobsUnderAnAddressSpaceLimitRunFewerAtOnce) {
    if (kQuarantineKb > 0) GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, beyond any such limit";
    // 300 threads' stacks and their allocator arenas alone are more than
    // 4 GB of address space; frames used to fail after a hundred or so.
    kevra::WritePng(Path("in.png"), PatternImage(64, 48, 8));
    const RunResult r = RunBounded({"render", "in.png", "-o", "out/f_%03d.png", "--frames", "500", "--jobs", "300"},
                                   nullptr, "/dev/null", {RLIMIT_AS, rlim_t{4000000} * 1024});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(fs::exists(Path("out/f_499.png")));
    // A video's frames too (its encoder failed, said as a refused frame).
    Shell("ffmpeg -v error -f lavfi -i testsrc2=size=320x240:rate=24 -t 4 -c:v ffv1 clip.mkv");
    const RunResult video = RunBounded({"render", "clip.mkv", "-o", "out.mov", "--jobs", "300", "-q"}, nullptr,
                                       "/dev/null", {RLIMIT_AS, rlim_t{4000000} * 1024});
    EXPECT_EQ(video.status, 0) << video.errors;
    EXPECT_TRUE(fs::exists(Path("out.mov")));
}

TEST_F(HostileTest, AVideoUnderATightAddressSpaceLimitCountsItsModulesOnce) {
    if (kQuarantineKb > 0) GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, beyond any such limit";
    // The video module is loaded when the run plans its frames: counted
    // twice, as mapped and as still to load, it left a 1080p frame no room
    // under a limit of about 1 GB (31 MB of budget at 1.1 GB, against the
    // frame's 158 MB). 1.1 GB rather than 1.0: at 1.0 GB the budget clears
    // the frame by only 30 MB, and the run failed once under heavy load.
    Shell("ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=24 -t 0.25 -c:v ffv1 clip.mkv");
    const RunResult r = RunBounded({"render", "clip.mkv", "-o", "out.mkv", "--codec", "ffv1", "-q"}, nullptr,
                                   "/dev/null", {RLIMIT_AS, rlim_t{1100000} * 1024});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_TRUE(fs::exists(Path("out.mkv")));
}

TEST_F(HostileTest, AModuleWithoutRoomToLoadSaysToRaiseTheLimit) {
    if (kQuarantineKb > 0) GTEST_SKIP() << "AddressSanitizer maps terabytes of shadow memory, beyond any such limit";
    // kevra itself starts in 300 MB; the image module's libraries need more.
    kevra::WritePng(Path("in.png"), PatternImage(32, 24, 8));
    const RunResult r =
        RunBounded({"render", "in.png", "-o", "out.exr"}, nullptr, "/dev/null", {RLIMIT_AS, rlim_t{300000} * 1024});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("kevra-media.so, which reads and writes image formats beyond PNG: the address-space "
                            "limit leaves no room for its libraries (raise it with ulimit -v)\n"),
              std::string::npos)
        << r.errors;
    EXPECT_FALSE(fs::exists(Path("out.exr")));
}

TEST_F(HostileTest, PhotoshopFilesAreRefusedBeforeAnyReaderSeesThem) {
    // A layered PSD as ImageMagick writes one (a composite and two layers),
    // the same under names that say TIFF and PNG, a sequence of them, and one
    // whose layer section claims 2 GB.
    Shell(
        "convert -size 64x48 xc:red \\( -size 32x24 xc:blue \\) \\( -size 20x20 'xc:rgba(0,255,0,0.5)' \\) "
        "layers.psd && cp layers.psd layers.tif && cp layers.psd layers.png && cp layers.psd psd_1.psd && "
        "cp layers.psd psd_2.psd && "
        "cp layers.psd claims.psd");
    const std::string psd = ReadText(Path("layers.psd"));
    ASSERT_EQ(psd.substr(0, 4), "8BPS");
    {
        // The header (26 bytes), then the colour-mode and image-resource
        // sections, each after its length; then the layer section's length.
        auto be32 = [&](std::size_t at) {
            return static_cast<std::size_t>(static_cast<unsigned char>(psd[at])) << 24 |
                   static_cast<std::size_t>(static_cast<unsigned char>(psd[at + 1])) << 16 |
                   static_cast<std::size_t>(static_cast<unsigned char>(psd[at + 2])) << 8 |
                   static_cast<unsigned char>(psd[at + 3]);
        };
        std::size_t at = 26;
        at += 4 + be32(at);
        at += 4 + be32(at);
        Patch("claims.psd", static_cast<long>(at), "\x7f\xff\xff\xf0");
    }
    const std::string list = kevra::ReadFormatList();
    struct Case {
        std::vector<std::string> args;
        std::string input;  // standard input
        std::string named;  // the input as the message names it
    } cases[] = {
        {{"render", "layers.psd", "-o", "out.png"}, "/dev/null", "layers.psd"},
        {{"render", "layers.tif", "-o", "out.png"}, "/dev/null", "layers.tif"},
        {{"render", "layers.png", "-o", "out.png"}, "/dev/null", "layers.png"},
        {{"render", "psd_%d.psd", "-o", "out_%d.exr"}, "/dev/null", "psd_1.psd"},
        {{"render", "claims.psd", "-o", "out.png"}, "/dev/null", "claims.psd"},
        {{"render", "-", "-o", "out.png"}, Path("layers.psd"), "standard input"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        long peak_kb = 0;
        const RunResult r = RunBounded(c.args, &peak_kb, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "kevra: error: " + c.named + " is Photoshop PSD, a format kevra does not read (it reads " +
                                list +
                                "; to have another format added, ask the Kevra developers with a sample file)\n");
        EXPECT_LT(peak_kb, kPeakBoundKb);
        EXPECT_FALSE(fs::exists(Path("out.png")) || fs::exists(Path("out_1.exr")));
    }
}

TEST_F(HostileTest, AFailedRunTakesBackTheEmptyFoldersItMade) {
    kevra::WritePng(Path("in_1.png"), PatternImage(64, 48, 8));
    WriteBytes(Path("in_2.png"), "not a picture");
    fs::create_directories(Path("old"));
    struct Case {
        std::vector<std::string> args;
        rlim_t file_size;  // the most a file may hold (0: no limit)
        const char *gone;  // a folder the run made, empty when it failed
        const char *kept;  // what stays
    } cases[] = {
        // Every write fails (the file-size limit), so nothing is ever put in the folders.
        {{"render", "in_1.png", "-o", "new/a/b/f_%d.png", "--frames", "3"}, 1000, "new", "."},
        {{"render", "in_1.png", "-o", "old/x/y/f.png"}, 1000, "old/x", "old"},
        // Frame 1 is written before frame 2 fails: its folder stays.
        {{"render", "in_%d.png", "-o", "seq/a/f_%d.png", "--jobs", "1"}, 0, "seq/a/f_2.png", "seq/a/f_1.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[3]);
        const RunResult r =
            RunBounded(c.args, nullptr, "/dev/null", c.file_size ? Limit{RLIMIT_FSIZE, c.file_size} : kNoLimit);
        EXPECT_EQ(r.status, 1) << r.errors;
        EXPECT_FALSE(fs::exists(Path(c.gone)));
        EXPECT_TRUE(fs::exists(Path(c.kept)));
    }
}

TEST_F(HostileTest, StandardInputTakesAnyFormatWithinTheBudget) {
    kevra::WritePng(Path("card.png"), PatternImage(64, 48, 8));
    Shell("oiiotool card.png -o card.exr && oiiotool card.png -o card.tga && oiiotool card.png -o card.dpx");
    for (const char *file : {"card.exr", "card.tga", "card.dpx", "card.png"}) {
        SCOPED_TRACE(file);
        const RunResult piped = RunBounded({"render", "-", "-o", "piped.png", "--kevra", "20"}, nullptr, Path(file));
        ASSERT_EQ(piped.status, 0) << piped.errors;
        RunOk({"render", file, "-o", "named.png", "--kevra", "20"});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path("piped.png")), kevra::ReadPng(Path("named.png"))));
    }
    // A PNG signature over a chunk that claims 2 GiB, and more data than --memory.
    WriteBytes(Path("endless.bin"), PngSignature() + PngHeaderChunk(100, 100) + PngBigEndian(0x7fffffff) + "IDAT" +
                                        std::string(std::size_t{12} << 20, '\0'));
    struct Case {
        const char *input;
        std::vector<std::string> extra;
        const char *message;
    } cases[] = {
        {"/dev/zero", {}, "standard input is not an image kevra can read (it reads PNG, EXR, TIFF, "},
        {"endless.bin",
         {"--memory", "8M"},
         "standard input holds more than the memory budget of 8 MiB: save it to a file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> args = {"render", "-", "-o", "out.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = RunBounded(args, nullptr, c.input[0] == '/' ? c.input : Path(c.input));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors.rfind(std::string("kevra: error: ") + c.message, 0), 0u) << r.errors;
    }
}

TEST_F(HostileTest, ARunClearsTheTemporariesAKilledRunLeft) {
    kevra::WritePng(Path("in.png"), PatternImage(16, 12, 8));
    fs::create_directories(Path("out"));
    struct Temp {
        const char *name;
        bool old, locked, kept;
    } temps[] = {
        {".f.png.tmp-000000001", true, false, false},  // its run was killed
        {".f.png.tmp-000000002", true, true, true},    // a run still writing it
        {".f.png.tmp-000000003", false, false, true},  // just made by a run about to lock it
        {".notes.tmp-12", true, false, true},          // not kevra's naming
    };
    int held = -1;
    for (const Temp &t : temps) {
        const std::string path = Path("out/") + t.name;
        WriteBytes(path, "partial");
        if (t.old) {
            const struct utimbuf past = {std::time(nullptr) - 3600, std::time(nullptr) - 3600};
            utime(path.c_str(), &past);
        }
        if (t.locked) {
            held = open(path.c_str(), O_RDONLY);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
    }
    RunOk({"render", "in.png", "-o", "out/g.png"});
    for (const Temp &t : temps) EXPECT_EQ(fs::exists(Path("out/") + t.name), t.kept) << t.name;
    close(held);
}

}  // namespace
}  // namespace kevra_cli_test
