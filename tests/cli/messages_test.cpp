// What kevra says when it works: values in the units the README shows,
// warnings said once, help that states the exit codes, and a progress line
// that never wraps.
#include <gtest/gtest.h>

#include "CliFixture.h"
#include "run/Progress.h"

namespace kevra_cli_test {
namespace {

// Runs the kevra command on a small image and checks what it prints and writes: equal output for
// equivalent options, one warning for an unused colour, and help text with exit codes. SetUp
// writes in.png afresh through the base fixture's Path, so the base SetUp runs first. The progress
// line is tested apart from this fixture, by calling its formatter directly with fixed numbers.
class MessagesTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        kevra::WritePng(Path("in.png"), PatternImage(24, 16, 8));
    }
};

// Spellings of the same render give the same file.
TEST_F(MessagesTest, EquivalentSpellingsRenderAlike) {
    // Percentages in the floor case resolve against the 24 x 16 input, so 50%,50% equals 12,8;
    // another image size would need new pixel values here.
    struct Case {
        std::vector<std::string> a, b;
    } cases[] = {
        {{"--kevra", "30%"}, {"--kevra", "30"}},
        {{"--height", "-50%", "--floor", "50%,50%"}, {"--height", "-50", "--floor", "12,8"}},
        {{"--set-color", "on", "--color", "#f80"}, {"--set-color", "on", "--color", "#FF8800"}},
        {{"--set-color", "on", "--color", "tomato"}, {"--set-color", "on", "--color", "#ff6347"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a[1]);
        std::vector<std::string> a = {"render", "in.png", "-o", "a.png"},
                                 b = {"render", "-o", "b.png", "--kevra", "10"};
        a.insert(a.end(), {"--kevra", "10"});
        a.insert(a.end(), c.a.begin(), c.a.end());
        b.insert(b.end(), c.b.begin(), c.b.end());
        b.insert(b.end(), {"--", "in.png"});  // "--" ends the options
        // A case that sets --kevra itself drops the default of 10, so the option is given once.
        // The offsets differ because b names its input last: the pair sits at 4 and 5 in a, at 3
        // and 4 in b.
        if (c.a[0] == "--kevra") {
            a.erase(a.begin() + 4, a.begin() + 6);
            b.erase(b.begin() + 3, b.begin() + 5);
        }
        RunOk(a);
        RunOk(b);
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path("a.png")), kevra::ReadPng(Path("b.png"))));
    }
}

TEST_F(MessagesTest, AColourWithoutSetColorWarnsOnce) {
    // A video's too, whose run starts kevra again (HugePageMalloc.h).
    for (const char *output : {"out_%d.png", "out.mov"}) {
        SCOPED_TRACE(output);
        const RunResult r = Run({"render", "in.png", "-o", output, "--frames", "3", "--color", "red"});
        EXPECT_EQ(r.status, 0);
        // Comparing the whole error text, not searching it, is what catches a repeated warning.
        EXPECT_EQ(r.errors, "kevra: warning: --color has no effect unless --set-color is on\n");
    }
    RunResult r = Run({"render", "in.png", "-o", "out.png", "--color", "red", "--set-color", "off@0,on@1"});
    EXPECT_EQ(r.status, 2) << "Set Color cannot change over time";
    RunOk({"render", "in.png", "-o", "out.png", "--color", "red", "--set-color", "on"});
}

TEST_F(MessagesTest, HelpStatesTheExitCodesAndQuotesTheColour) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--help"}, {"render", "--help"}}) {
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.output.find("Exit status: 0 done, 1 a failure while running"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("2 a usage error"), std::string::npos);
        EXPECT_NE(r.output.find("130 interrupted"), std::string::npos);
    }
    // A shell may take an unquoted # as the start of a comment, hence the quotes.
    EXPECT_NE(Run({"render", "--help"}).output.find("--color '#RRGGBB'"), std::string::npos);
}

TEST(Progress, TheLineFitsTheTerminal) {
    for (int columns : {20, 40, 60, 80, 200}) {
        for (int64_t total : {1, 48, 123456}) {
            // A total of 1 gives 0 frames done, which covers the start of a run; 3725 seconds is 1
            // h 2 min 5 s, a time left beyond an hour.
            const std::string line = kevra::ProgressLine(total / 2, total, 12.5, 3725, columns);
            EXPECT_LT(static_cast<int>(line.size()), columns) << columns << " columns: " << line;
            if (columns >= 60) EXPECT_EQ(line.front(), '[') << "room for the bar: " << line;
        }
    }
    // A quarter done would be 7.5 cells of the bar, and the half cell stays unfilled.
    EXPECT_EQ(kevra::ProgressLine(12, 48, 2.0, 18, 80),
              "[#######.......................] 12/48 frames  2.0 fps  0:18 left");
}

}  // namespace
}  // namespace kevra_cli_test
