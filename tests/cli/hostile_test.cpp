// Hostile and damaged image files, each made here from a valid one (by
// oiiotool or byte by byte): every one either renders what it holds or fails
// with one line of kevra's own naming the file, exit status 1, no output
// left behind, and no crash or hang.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

class HostileTest : public CliTest {
protected:
    // Runs a shell command in the scratch directory, its output discarded.
    void Shell(const std::string &command) const {
        const int status = std::system(("cd " + Quote(dir_.string()) + " && (" + command + ") >/dev/null 2>&1").c_str());
        ASSERT_EQ(status, 0) << command;
    }
    // Sets the bytes at `offset` of a scratch file.
    void Patch(const std::string &name, long offset, const std::string &bytes) const {
        std::fstream f(Path(name), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // kevra killed after a minute: a hang fails the case instead of the run.
    RunResult RunBounded(const std::vector<std::string> &args) const {
        std::vector<std::string> all = {"--kill-after=5", "60", KEVRA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::string command = "cd " + Quote(dir_.string()) + " && timeout";
        for (const std::string &arg : all) command += " " + Quote(arg);
        command += " >" + Quote(Path(".stdout")) + " 2>" + Quote(Path(".stderr")) + " </dev/null";
        const int raw = std::system(command.c_str());
        RunResult result;
        if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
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
    struct Case {
        const char *file;
        const char *message;  // the start of the line after "kevra: error: "
    } cases[] = {
        {"tiled.iff", "tiled.iff is IFF, a format kevra does not read (it reads EXR, TIFF, DPX, "},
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

}  // namespace
}  // namespace kevra_cli_test
