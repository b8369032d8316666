// Memory a file can make kevra take: hostile files fail at once with what
// they hold, under a memory cap far below what their headers claim; an
// output beyond the budget is refused before it is rendered; and frames
// beyond the budget run fewer at a time instead of failing.
#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using MemoryTest = CliTest;

// AddressSanitizer reserves terabytes of address space for its shadow
// memory, so a kevra built with it cannot start under a `ulimit -v` cap.
#define SKIP_UNDER_A_MEMORY_CAP_WITH_ASAN() \
    if (kAddressSanitizer) GTEST_SKIP() << "AddressSanitizer's shadow memory does not fit under ulimit -v"

// kevra under `ulimit -v` (virtual memory, in KB).
RunResult RunCapped(const fs::path &dir, const std::vector<std::string> &args, long cap_kb,
                    const std::string &input = "/dev/null") {
    std::string command =
        "cd " + Quote(dir.string()) + " && ulimit -v " + std::to_string(cap_kb) + " && " + Quote(KEVRA_CLI);
    for (const std::string &arg : args) command += " " + Quote(arg);
    command += " >/dev/null 2>" + Quote((dir / ".stderr").string()) + " <" + Quote(input);
    const int raw = std::system(command.c_str());
    RunResult result;
    if (raw != -1 && WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
    result.errors = ReadText(dir / ".stderr");
    fs::remove(dir / ".stderr");
    return result;
}

TEST_F(MemoryTest, HostileFilesFailAtOnceUnderAMemoryCap) {
    SKIP_UNDER_A_MEMORY_CAP_WITH_ASAN();
    const std::string end = PngChunk("IEND", "");
    const std::string pixel = PngChunk("IDAT", Deflate(std::string("\0\xff\xff\xff\xff", 5)));
    const std::string long_text = PngChunk("tEXt", std::string("a\0b", 3), 0x7fffffff);
    kevra::WritePng(Path("photo.png"), PatternImage(400, 300, 16));
    const std::string photo = ReadText(Path("photo.png"));
    struct Case {
        const char *what;
        std::string bytes;
        std::string message;  // after "kevra: error: NAME.png: "
    } cases[] = {
        {"a 30000 x 30000 16-bit header and a few bytes of data",
         PngSignature() + PngHeaderChunk(30000, 30000, 16) + PngChunk("IDAT", Deflate(std::string(100, '\0'))) + end,
         "damaged or truncated PNG (its header claims 30000 x 30000 pixels, more than its 12 bytes of image data can "
         "hold)"},
        {"the same, interlaced",
         PngSignature() + PngHeaderChunk(30000, 30000, 16, 6, 1) + PngChunk("IDAT", Deflate(std::string(100, '\0'))) +
             end,
         "damaged or truncated PNG (its header claims 30000 x 30000 pixels, more than its 12 bytes of image data can "
         "hold)"},
        {"a giant header padded with a 2 MB chunk to look big enough",
         PngSignature() + PngHeaderChunk(20000, 20000) + PngChunk("prVt", std::string(2000000, '\0')) +
             PngChunk("IDAT", Deflate(std::string(80001 * 3, '\0'))) + end,
         "damaged or truncated PNG (its header claims 20000 x 20000 pixels, more than its 255 bytes of image data can "
         "hold)"},
        {"an image data chunk claiming 2 GB that the file does not hold",
         PngSignature() + PngHeaderChunk(20000, 20000) + PngChunk("IDAT", Deflate(std::string(100, '\0')), 0x7fffffff) +
             end,
         "damaged or truncated PNG (a chunk claims more data than a PNG may hold)"},
        {"a text chunk claiming 2 GB before the image data", PngSignature() + PngHeaderChunk(1, 1) + long_text + end,
         "damaged or truncated PNG (a chunk claims more data than a PNG may hold)"},
        {"a text chunk claiming 2 GB after the image data",
         PngSignature() + PngHeaderChunk(1, 1) + pixel + long_text + end,
         "damaged or truncated PNG (a chunk claims more data than a PNG may hold)"},
        {"a real file cut short", photo.substr(0, photo.size() / 3),
         "damaged or truncated PNG (the file ends before its data does)"},
        {"a header with nothing after it", PngSignature() + PngHeaderChunk(30000, 30000, 16),
         "damaged or truncated PNG (the file ends before its data does)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(Path("hostile.png"), c.bytes);
        const RunResult r = RunCapped(dir_, {"render", "hostile.png", "-o", "out.png"}, 300 * 1024);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.errors, "kevra: error: hostile.png: " + c.message + "\n");
        // A budget far beyond the cap must not make kevra take what the header claims.
        const RunResult generous =
            RunCapped(dir_, {"render", "hostile.png", "-o", "out.png", "--memory", "64G"}, 300 * 1024);
        EXPECT_EQ(generous.errors, r.errors);
        // Through a pipe, whose size no header can outgrow either.
        const RunResult piped = RunCapped(dir_, {"render", "-", "-o", "out.png"}, 300 * 1024, Path("hostile.png"));
        EXPECT_EQ(piped.status, 1);
        EXPECT_EQ(piped.errors, "kevra: error: standard input: " + c.message + "\n");
        EXPECT_FALSE(fs::exists(Path("out.png")));
    }
}

TEST_F(MemoryTest, AnOutputBeyondTheBudgetIsRefusedBeforeRendering) {
    SKIP_UNDER_A_MEMORY_CAP_WITH_ASAN();
    // A 1 x 3000 layer leaned and stretched tenfold asks for a 30000 x 30000 output: its world alone is
    // 3.4 GB (PNG is encoded from the world, with no image beside it).
    kevra::WritePng(Path("tall.png"), PatternImage(1, 3000, 8));
    RunResult r = RunCapped(
        dir_, {"render", "tall.png", "-o", "out.png", "--kevra", "1000", "--height", "1000", "--memory", "1G"},
        2 * 1024 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors,
              "kevra: error: the effect's output is 30000 x 30000 pixels at 8 bits, which needs 3.4 GB of memory, more "
              "than the budget of 1.0 GB (raise it with --memory, or lower Kevra or Height)\n");
    // Without --memory the budget follows the process's own limit, less its threads' stacks and arenas.
    r = RunCapped(dir_, {"render", "tall.png", "-o", "out.png", "--kevra", "1000", "--height", "1000"}, 1024 * 1024);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find(" MB the address-space limit leaves (raise it with ulimit -v, or lower Kevra or Height)"),
              std::string::npos)
        << r.errors;
    EXPECT_FALSE(fs::exists(Path("out.png")));
}

TEST_F(MemoryTest, FramesBeyondTheBudgetRunFewerAtOnce) {
    // Each frame needs about 20 MB; a 30 MB budget lets one run at a time.
    kevra::WritePng(Path("in.png"), PatternImage(800, 600, 16));
    for (const char *input : {"in.png", "seq/f_%d.png"}) {
        SCOPED_TRACE(input);
        if (std::string(input) != "in.png") {
            fs::create_directories(Path("seq"));
            for (int n = 0; n < 6; ++n) fs::copy_file(Path("in.png"), Path("seq/f_" + std::to_string(n) + ".png"));
        }
        // One frame at a time, with frames read ahead and written behind
        // it, and several at once.
        for (const char *jobs : {"1", "6"}) {
            RunOk({"render", input, "-o", "out/f_%d.png", "--frames", "6", "--jobs", jobs, "--memory", "30M", "--kevra",
                   "0@0,20@6"});
            for (int n = 0; n < 6; ++n) EXPECT_TRUE(fs::exists(Path("out/f_" + std::to_string(n) + ".png")));
            fs::remove_all(Path("out"));
        }
    }
    const RunResult r = Run({"render", "in.png", "-o", "out.png", "--memory", "lots"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.errors, "kevra: error: --memory: 'lots' is not an amount of memory like 512M or 4G\n");
    // The range the message gives, its top end included.
    for (const char *amount : {"2P", "16E"}) RunOk({"render", "in.png", "-o", "out.png", "--memory", amount});
    for (const char *amount : {"1023K", "17E"}) {
        EXPECT_EQ(Run({"render", "in.png", "-o", "out.png", "--memory", amount}).errors,
                  std::string("kevra: error: --memory: '") + amount +
                      "' is outside 1M to 16E, the memory kevra can be given\n");
    }
}

}  // namespace
}  // namespace kevra_cli_test
