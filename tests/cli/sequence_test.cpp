// Sequences: keyframed controls over a still, and input patterns; every
// frame must equal a single render at that frame's control values (each in
// the layer's own rectangle, so that frames and single renders compare).
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using SequenceTest = CliTest;

std::string FrameName(const char *pattern, int n) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, n);
    return name;
}

TEST_F(SequenceTest, KeyframesInterpolateBetweenKeysAndHoldOutside) {
    kevra::WritePng(Path("still.png"), PatternImage(30, 20, 8));
    // At 4 fps the frames sit at 0, 0.25, ... 1.25 s. Kevra runs 0 -> 100 over
    // the first second and holds; Height holds 50 until frame 1, then runs to
    // 100 at frame 5; Stretching switches off at frame 3 and stays off.
    RunOk({"render", "still.png", "-o", "f_%02d.png", "--keep-size", "--frames", "6", "--fps", "4", "--jobs", "3",
           "--kevra", "0@0s,100@1s", "--height", "50@1,100@5f", "--stretching", "on@0,off@3"});
    const char *expected[][3] = {{"0", "50", "on"},   {"25", "50", "on"},     {"50", "62.5", "on"},
                                 {"75", "75", "off"}, {"100", "87.5", "off"}, {"100", "100", "off"}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        RunOk({"render", "still.png", "-o", "ref.png", "--keep-size", "--kevra", expected[i][0], "--height",
               expected[i][1], "--stretching", expected[i][2]});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path(FrameName("f_%02d.png", i))), kevra::ReadPng(Path("ref.png"))));
    }
}

TEST_F(SequenceTest, InputPatternsKeepTheirFrameNumbersAndKeysCountThem) {
    fs::create_directories(Path("in"));
    fs::create_directories(Path("out"));
    // Frames 3 to 5, each a little different; frame 4 is a 16-bit file.
    auto write_frames = [&](int frame4_width) {
        for (int n = 3; n <= 5; ++n) {
            kevra::Image image = PatternImage(n == 4 ? frame4_width : 24, 16, n == 4 ? 16 : 8);
            image.at(n, 0)[0] = 0;
            kevra::WritePng(Path(FrameName("in/f_%04d.png", n)), image);
        }
    };
    write_frames(25);
    const RunResult r = Run({"render", "in/f_%04d.png", "-o", "out/o_%04d.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("in/f_0004.png is 25 x 16"), std::string::npos) << r.errors;

    write_frames(24);
    RunOk({"render", "in/f_%04d.png", "-o", "out/o_%04d.png", "--keep-size", "--kevra", "10@3,30@5"});
    const char *kevra_at[] = {"10", "20", "30"};
    for (int n = 3; n <= 5; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // The first frame sets the depth: frame 4 renders at 8 bits too.
        RunOk({"render", FrameName("in/f_%04d.png", n), "-o", "ref.png", "--keep-size", "--kevra", kevra_at[n - 3],
               "--depth", "8"});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path(FrameName("out/o_%04d.png", n))), kevra::ReadPng(Path("ref.png"))));
    }
}

// Frames read ahead, rendered and written behind on their own threads, or
// several at once: each output is its own input's render, none missing.
TEST_F(SequenceTest, EveryScheduleWritesEachFrameFromItsOwnInput) {
    fs::create_directories(Path("in"));
    for (int n = 0; n < 12; ++n) {
        kevra::Image image = PatternImage(40, 24, 8);
        for (int x = 0; x < 40; ++x) image.at(x, n)[1] = static_cast<uint16_t>(20 * n);  // a row of its own
        kevra::WritePng(Path(FrameName("in/f_%02d.png", n)), image);
    }
    std::vector<std::string> expected;
    for (int n = 0; n < 12; ++n) {
        RunOk({"render", FrameName("in/f_%02d.png", n), "-o", "ref.png", "--keep-size", "--kevra", "25"});
        expected.push_back(ReadText(Path("ref.png")));
    }
    for (const char *jobs : {"1", "2", "12"}) {
        SCOPED_TRACE(std::string("--jobs ") + jobs);
        fs::remove_all(Path("out"));
        RunOk({"render", "in/f_%02d.png", "-o", "out/o_%02d.png", "--keep-size", "--kevra", "25", "--jobs", jobs});
        for (int n = 0; n < 12; ++n) EXPECT_EQ(ReadText(Path(FrameName("out/o_%02d.png", n))), expected[n]) << n;
        EXPECT_EQ(std::distance(fs::directory_iterator(Path("out")), fs::directory_iterator{}), 12);
    }
}

// A damaged frame that a reader reaches ahead of the render is reported as
// that frame's error once the frames before it are written; the frames read
// after it are dropped and nothing partial is left.
TEST_F(SequenceTest, ADamagedFrameReadAheadStopsTheRunAtThatFrame) {
    fs::create_directories(Path("in"));
    for (int n = 0; n < 10; ++n) kevra::WritePng(Path(FrameName("in/f_%02d.png", n)), PatternImage(300, 200, 8));
    const std::string png = ReadText(Path("in/f_04.png"));
    std::ofstream(Path("in/f_04.png"), std::ios::binary | std::ios::trunc) << png.substr(0, png.size() / 2);
    const RunResult r = Run({"render", "in/f_%02d.png", "-o", "out/o_%02d.png", "--jobs", "1", "--kevra", "30"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.errors, "kevra: error: in/f_04.png: damaged or truncated PNG (the file ends before its data does)\n");
    std::vector<std::string> written;
    for (const auto &e : fs::directory_iterator(Path("out"))) written.push_back(e.path().filename().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written, (std::vector<std::string>{"o_00.png", "o_01.png", "o_02.png", "o_03.png"}));
}

}  // namespace
}  // namespace kevra_cli_test
