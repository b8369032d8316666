// A shot rendered in parts, as a farm splits it: every frame of any range
// (chosen by --start/--end, --frames ranges with steps and lists, or a
// task that sees only its own files and names the shot with --shot) is the
// same file, byte for byte, as the whole shot's run writes, whatever the
// frames at once. Keys in frames count the input's frame numbers, keys in
// seconds the time from the shot's first frame, and the canvas holds the
// whole shot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using ShotTest = CliTest;

std::string Numbered(const std::string &prefix, int n, const std::string &suffix) {
    std::string digits = std::to_string(n);
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return prefix + digits + suffix;
}

struct Part {
    std::vector<std::string> args;  // what picks the frames
    std::vector<int> frames;        // the frames it must write, and nothing else
};

struct ShotCase {
    const char *name;
    std::string input;               // a pattern or a still
    std::vector<std::string> shot;   // the whole shot's options
    std::vector<Part> parts;
};

TEST_F(ShotTest, EveryFrameOfAnyRangeIsTheWholeShotsFile) {
    fs::create_directories(Path("in"));
    fs::create_directories(Path("filling"));
    // 16-bit frames large enough for a PNG of several bands, each its own.
    for (int n = 1001; n <= 1024; ++n) {
        kevra::Image image = PatternImage(160, 120, 16);
        for (int x = 0; x < 160; ++x) image.at(x, n - 1001)[1] = static_cast<uint16_t>(2000 * (n - 1000));
        kevra::WritePng(Path(Numbered("in/f.", n, ".png")), image);
        // A render folder being filled: only frames 1013 to 1016 are there yet.
        if (n >= 1013 && n <= 1016) fs::copy(Path(Numbered("in/f.", n, ".png")), Path(Numbered("filling/f.", n, ".png")));
    }
    kevra::WritePng(Path("still.png"), PatternImage(150, 100, 16));

    const std::vector<ShotCase> cases = {
        {"a sequence, keys in frame numbers",
         "in/f.%04d.png",
         {"--kevra", "0@1001,80@1024", "--height", "100@1001,-60@1012", "--floor", "50%,70%"},
         {{{"--start", "1005", "--end", "1008"}, {1005, 1006, 1007, 1008}},
          {{"--frames", "1001-1024x5"}, {1001, 1006, 1011, 1016, 1021}},
          {{"--frames", "1003,1010-1012,1024"}, {1003, 1010, 1011, 1012, 1024}},
          {{"--start", "1022"}, {1022, 1023, 1024}},
          {{"--frames", "1024-1024"}, {1024}}}},
        {"a sequence, keys in seconds from its first frame",
         "in/f.%04d.png",
         {"--fps", "24", "--kevra", "-40@0s,90@0.5s", "--stretching", "on@0s,off@0.25s"},
         {{{"--frames", "1013-1020x3"}, {1013, 1016, 1019}}, {{"--start", "1001", "--frames", "2"}, {1001, 1002}}}},
        {"a task that sees only its own frames",
         "in/f.%04d.png",
         {"--kevra", "0@1001,80@1024"},
         {{{"--shot", "1001-1024"}, {1013, 1014, 1015, 1016}}}},
        {"a still over frames",
         "still.png",
         {"--frames", "48", "--fps", "24", "--kevra", "0@0,100@2s", "--height", "100@0,-100@47"},
         {{{"--shot", "0-47", "--frames", "12-23"}, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23}},
          {{"--frames", "48", "--start", "45"}, {45, 46, 47}},
          {{"--shot", "0-47", "--frames", "0,47"}, {0, 47}}}},
    };
    for (const ShotCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = std::string("whole-") + std::to_string(&c - cases.data());
        std::vector<std::string> args = {"render", c.input, "-o", whole + "/o.%04d.png", "--jobs", "8"};
        args.insert(args.end(), c.shot.begin(), c.shot.end());
        RunOk(args);
        for (const Part &part : c.parts) {
            const std::string dir = whole + "-part-" + std::to_string(&part - c.parts.data());
            std::string line;
            for (const std::string &a : part.args) line += a + " ";
            SCOPED_TRACE(line);
            const bool filling = part.args.front() == "--shot" && c.input.rfind("in/", 0) == 0;
            args = {"render", filling ? "filling/f.%04d.png" : c.input, "-o", dir + "/o.%04d.png", "--jobs", "1"};
            args.insert(args.end(), c.shot.begin(), c.shot.end());
            // A still's part names its shot itself.
            if (c.input == "still.png") args.erase(args.begin() + 6, args.begin() + 8);
            args.insert(args.end(), part.args.begin(), part.args.end());
            RunOk(args);
            std::vector<std::string> written;
            for (const auto &entry : fs::directory_iterator(Path(dir))) written.push_back(entry.path().filename().string());
            std::sort(written.begin(), written.end());
            std::vector<std::string> expected;
            for (int n : part.frames) expected.push_back(Numbered("o.", n, ".png"));
            EXPECT_EQ(written, expected);
            for (int n : part.frames) {
                EXPECT_EQ(ReadText(Path(Numbered(dir + "/o.", n, ".png"))), ReadText(Path(Numbered(whole + "/o.", n, ".png"))))
                    << "frame " << n;
            }
        }
    }
}

}  // namespace
}  // namespace kevra_cli_test
