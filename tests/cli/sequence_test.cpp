// Sequences: keyframed controls over a still, and input patterns; every
// frame must equal a single render at that frame's control values (each in
// the layer's own rectangle, so that frames and single renders compare).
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
    RunOk({"render", "still.png", "-o", "f_%02d.png", "--keep-size", "--frames", "6", "--fps", "4", "--jobs", "3", "--kevra",
           "0@0s,100@1s", "--height", "50@1,100@5f", "--stretching", "on@0,off@3"});
    const char *expected[][3] = {{"0", "50", "on"},   {"25", "50", "on"},     {"50", "62.5", "on"},
                                 {"75", "75", "off"}, {"100", "87.5", "off"}, {"100", "100", "off"}};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        RunOk({"render", "still.png", "-o", "ref.png", "--keep-size", "--kevra", expected[i][0], "--height", expected[i][1],
               "--stretching", expected[i][2]});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path(FrameName("f_%02d.png", i))), kevra::ReadPng(Path("ref.png"))));
    }
}

TEST_F(SequenceTest, InputPatternsKeepTheirFrameNumbersAndStartAtTimeZero) {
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
    RunOk({"render", "in/f_%04d.png", "-o", "out/o_%04d.png", "--keep-size", "--kevra", "10@0,30@2"});
    const char *kevra_at[] = {"10", "20", "30"};
    for (int n = 3; n <= 5; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        // The first frame sets the depth: frame 4 renders at 8 bits too.
        RunOk({"render", FrameName("in/f_%04d.png", n), "-o", "ref.png", "--keep-size", "--kevra", kevra_at[n - 3],
               "--depth", "8"});
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path(FrameName("out/o_%04d.png", n))), kevra::ReadPng(Path("ref.png"))));
    }
}

}  // namespace
}  // namespace kevra_cli_test
