// A shot rendered in parts, as a farm splits it: every frame of any range
// (chosen by --start/--end, --frames ranges with steps and lists, or a
// task that sees only its own files and names the shot with --shot) is the
// same file, byte for byte, as the whole shot's run writes, whatever the
// frames at once. Keys in frames count the input's frame numbers, keys in
// seconds the time from the shot's first frame, and the canvas holds the
// whole shot.
#include <sys/stat.h>

#include <map>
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
    std::string input;              // a pattern or a still
    std::vector<std::string> shot;  // the whole shot's options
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
        if (n >= 1013 && n <= 1016)
            fs::copy(Path(Numbered("in/f.", n, ".png")), Path(Numbered("filling/f.", n, ".png")));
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
            for (const auto &entry : fs::directory_iterator(Path(dir)))
                written.push_back(entry.path().filename().string());
            std::sort(written.begin(), written.end());
            std::vector<std::string> expected;
            for (int n : part.frames) expected.push_back(Numbered("o.", n, ".png"));
            EXPECT_EQ(written, expected);
            for (int n : part.frames) {
                EXPECT_EQ(ReadText(Path(Numbered(dir + "/o.", n, ".png"))),
                          ReadText(Path(Numbered(whole + "/o.", n, ".png"))))
                    << "frame " << n;
            }
        }
    }
}

// A re-queued task resumes: frames whose output is there are kept as they
// are (a present file is complete, since frames appear only by rename), the
// missing ones rendered; with all present nothing is written.
TEST_F(ShotTest, SkipExistingRendersOnlyTheMissingFrames) {
    kevra::WritePng(Path("still.png"), PatternImage(40, 30, 8));
    const std::vector<std::string> shot = {"render", "still.png", "--frames", "10", "--kevra", "0@0,90@9", "-q"};
    auto run = [&](const std::string &out, std::vector<std::string> extra) {
        std::vector<std::string> args = shot;
        args.insert(args.end(), {"-o", out});
        args.insert(args.end(), extra.begin(), extra.end());
        RunOk(args);
    };
    run("whole/f_####.png", {});
    run("farm/f_####.png", {"--skip-existing"});
    auto inodes = [&] {
        std::map<int, ino_t> by_frame;
        for (int n = 0; n < 10; ++n) {
            struct stat st {};
            if (stat(Path(Numbered("farm/f_", n, ".png")).c_str(), &st) == 0) by_frame[n] = st.st_ino;
        }
        return by_frame;
    };
    fs::remove(Path("farm/f_0004.png"));
    fs::remove(Path("farm/f_0007.png"));
    const std::map<int, ino_t> before = inodes();
    run("farm/f_@@@@.png", {"--skip-existing"});
    const std::map<int, ino_t> after = inodes();
    ASSERT_EQ(after.size(), 10u);
    for (int n = 0; n < 10; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        EXPECT_EQ(ReadText(Path(Numbered("farm/f_", n, ".png"))), ReadText(Path(Numbered("whole/f_", n, ".png"))));
        if (n != 4 && n != 7) EXPECT_EQ(after.at(n), before.at(n)) << "rewritten";
    }
    run("farm/f_%04d.png", {"--skip-existing"});
    EXPECT_EQ(inodes(), after);
}

// --first-out renumbers the outputs from the shot's first frame, the same
// in every part of the shot; keys keep counting the input's numbers.
TEST_F(ShotTest, FirstOutNumbersTheOutputsFromTheShotsFirstFrame) {
    fs::create_directories(Path("in"));
    for (int n = 1001; n <= 1006; ++n) kevra::WritePng(Path(Numbered("in/f.", n, ".png")), PatternImage(30, 20, 8));
    const std::vector<std::string> keys = {"--kevra", "0@1001,50@1006", "-q"};
    std::vector<std::string> args = {"render", "in/f.####.png", "-o", "whole/o.%04d.png"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunOk(args);
    args = {"render", "in/f.####.png", "-o", "part/o.####.png", "--first-out", "1", "--frames", "1003-1004"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunOk(args);
    const std::vector<std::string> expected = {"o.0003.png", "o.0004.png"};
    std::vector<std::string> written;
    for (const auto &entry : fs::directory_iterator(Path("part"))) written.push_back(entry.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, expected);
    EXPECT_EQ(ReadText(Path("part/o.0003.png")), ReadText(Path("whole/o.1003.png")));
    EXPECT_EQ(ReadText(Path("part/o.0004.png")), ReadText(Path("whole/o.1004.png")));
}

// A clip is its own shot: any frames of it (frame numbers from 0 or
// timecodes, with steps and lists) render as the whole clip's frames, and
// a part written as a video holds exactly those frames, from time 0.
TEST_F(ShotTest, AnyPartOfAClipIsTheWholeClipsFrames) {
    kevra::WritePng(Path("still.png"), PatternImage(64, 48, 8));
    RunOk({"render", "still.png", "-o", "clip.mov", "--frames", "24", "--fps", "24", "--kevra", "0@0,30@23",
           "--keep-size", "-q"});
    const std::vector<std::string> keys = {"--kevra", "-20@0,50@0.5s", "--height", "100@0,-60@23", "-q"};
    std::vector<std::string> args = {"render", "clip.mov", "-o", "whole/f.%04d.png"};
    args.insert(args.end(), keys.begin(), keys.end());
    RunOk(args);
    const std::vector<Part> parts = {
        {{"--frames", "5-12x3"}, {5, 8, 11}},
        {{"--start", "00:00:00:21"}, {21, 22, 23}},
        {{"--frames", "0,00:00:00:10-12"}, {0, 10, 11, 12}},
    };
    for (const Part &part : parts) {
        const std::string dir = "part-" + std::to_string(&part - parts.data());
        args = {"render", "clip.mov", "-o", dir + "/f.####.png"};
        args.insert(args.end(), keys.begin(), keys.end());
        args.insert(args.end(), part.args.begin(), part.args.end());
        RunOk(args);
        std::vector<std::string> written, expected;
        for (const auto &entry : fs::directory_iterator(Path(dir))) written.push_back(entry.path().filename().string());
        std::sort(written.begin(), written.end());
        for (int n : part.frames) expected.push_back(Numbered("f.", n, ".png"));
        EXPECT_EQ(written, expected) << part.args.front() << " " << part.args.back();
        for (int n : part.frames) {
            EXPECT_EQ(ReadText(Path(Numbered(dir + "/f.", n, ".png"))), ReadText(Path(Numbered("whole/f.", n, ".png"))))
                << "frame " << n;
        }
    }
    // Trimmed into a video: frames 6 to 17, the first at time 0.
    args = {"render", "clip.mov", "-o", "trim.mov", "--start", "6", "--end", "00:00:00:17"};
    args.insert(args.end(), keys.begin(), keys.end());
    const RunResult trim = Run(args);
    ASSERT_EQ(trim.status, 0) << trim.errors;
    const std::string probe =
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
        "stream=nb_read_frames,start_time -of csv=p=0 " +
        Quote(Path("trim.mov")) + " > " + Quote(Path("probe.txt"));
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(ReadText(Path("probe.txt")), "0.000000,12\n");
}

}  // namespace
}  // namespace kevra_cli_test
