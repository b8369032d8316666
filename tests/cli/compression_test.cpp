// --compression: every setting writes the same pixels, the sizes rank as
// the names say on content where they differ, also for the frames of a
// video, and a wrong name is a usage error naming the option.
#include <gtest/gtest.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

class CompressionTest : public CliTest {};

TEST_F(CompressionTest, SettingsWriteTheSamePixels) {
    RunOk({"card", "--size", "640x360", "-o", "card.png"});
    std::uintmax_t size[3] = {};
    const char *names[3] = {"fast", "default", "small"};
    kevra::Image first;
    for (int i = 0; i < 3; ++i) {
        const std::string out = std::string(names[i]) + ".png";
        RunOk({"render", "card.png", "-o", out, "--kevra", "30", "--compression", names[i], "--jobs", "1"});
        size[i] = fs::file_size(Path(out));
        const kevra::Image image = kevra::ReadPng(Path(out));
        if (i == 0) first = image;
        EXPECT_TRUE(SameImage(image, first)) << names[i];
    }
    // The card is flat colour: the fast setting's run-length matching misses most of what the others find.
    EXPECT_GT(size[0], 2 * size[1]);
    EXPECT_LE(size[2], size[1]);
}

TEST_F(CompressionTest, AVideosFramesTakeTheSetting) {
    RunOk({"card", "--size", "640x360", "-o", "card.png"});
    const std::string clip = "cd " + Quote(dir_.string()) +
                             " && ffmpeg -nostdin -v error -loop 1 -framerate 10 -i card.png -frames:v 2 -c:v ffv1"
                             " -pix_fmt rgba clip.mkv";
    ASSERT_EQ(std::system(clip.c_str()), 0);
    RunOk({"render", "clip.mkv", "-o", "fast/f_%d.png", "--compression", "fast", "-q"});
    RunOk({"render", "clip.mkv", "-o", "small/f_%d.png", "--compression", "small", "-q"});
    EXPECT_TRUE(SameImage(kevra::ReadPng(Path("fast/f_1.png")), kevra::ReadPng(Path("small/f_1.png"))));
    EXPECT_GT(fs::file_size(Path("fast/f_1.png")), 2 * fs::file_size(Path("small/f_1.png")));
}

TEST_F(CompressionTest, UnknownSettingIsAUsageError) {
    RunOk({"card", "-o", "card.png"});
    const RunResult r = Run({"render", "card.png", "-o", "out.png", "--compression", "best"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.errors.find("--compression"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(Path("out.png")));
}

}  // namespace
}  // namespace kevra_cli_test
