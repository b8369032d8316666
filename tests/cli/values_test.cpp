// What a user types: keyframe lists, times, rates, colours, option names,
// frame-number patterns and range checks.
#include <array>

#include <gtest/gtest.h>

#include "settings/Controls.h"
#include "settings/FramePattern.h"
#include "settings/Values.h"

namespace kevra_cli_test {
namespace {

using namespace kevra;

// Feeds typed text to the parsers and compares the exact result, or expects a throw where the text
// must be refused. SplitKeys cuts a setting into value and time texts, and ParseSetting gives the
// finished keys, checked against the range in a ControlSpec. FramePattern has three outcomes: a
// pattern, an empty result for a plain name, or a throw. The tests share no state, so each can run
// alone.
TEST(Values, KeyframeListsSplitIntoKeysEvenWhenValuesHoldCommas) {
    struct Case {
        const char *text;
        std::vector<std::pair<std::string, std::string>> keys;  // value, time ("" for none)
    } cases[] = {
        {"30", {{"30", ""}}},
        {"-1.5", {{"-1.5", ""}}},
        {"0@0s,100@2s", {{"0", "0s"}, {"100", "2s"}}},
        {"10,20@0s,30,40%@12", {{"10,20", "0s"}, {"30,40%", "12"}}},
        {"#000000@0,#FF0000@1s", {{"#000000", "0"}, {"#FF0000", "1s"}}},
    };
    for (const Case &c : cases) {
        // A comma right after a time starts the next key, while one inside a value stays put:
        // "10,20@0s,30,40%@12" gives "10,20" at "0s" and "30,40%" at "12".
        const std::vector<KeyText> keys = SplitKeys(c.text);
        ASSERT_EQ(keys.size(), c.keys.size()) << c.text;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(keys[i].value, c.keys[i].first) << c.text;
            EXPECT_EQ(keys[i].time.value_or(""), c.keys[i].second) << c.text;
        }
    }
    // A single value may go without a time, but in a list each key needs one, so "0@0s,100" is
    // refused. Empty values, empty times and a second @ are refused too.
    for (const char *bad : {"0@0s,100", "0@0s,,1@1s", "@1s", "1@", "0@0s,", "1@2@3"}) {
        EXPECT_THROW(SplitKeys(bad), ValueError) << bad;
    }
}

TEST(Values, TimesAreSecondsOrFramesAndRatesAreExact) {
    const Ratio ntsc = ParseFps("30000/1001");
    EXPECT_EQ(ntsc.num, 30000);
    EXPECT_EQ(ntsc.den, 1001);
    // A decimal rate keeps its digits as a fraction, 2997/100, and is not rounded to the nearby
    // 30000/1001.
    const Ratio decimal = ParseFps("29.97");
    EXPECT_EQ(decimal.num, 2997);
    EXPECT_EQ(decimal.den, 100);
    EXPECT_DOUBLE_EQ(ParseTime("1.5s").Seconds(ntsc), 1.5);
    // 30 frames at 30000/1001 last 30 * 1001 / 30000 = 1.001 seconds.
    EXPECT_DOUBLE_EQ(ParseTime("30f").Seconds(ntsc), 1.001);
    // A number without a unit counts frames: 30 / 25 = 1.2 seconds.
    EXPECT_DOUBLE_EQ(ParseTime("30").Seconds(Ratio{25, 1}), 1.2);
    for (const char *bad : {"", "s", "2 s", "-1s", "1m", "nan", "infs"})
        EXPECT_THROW(ParseTime(bad), ValueError) << bad;
    for (const char *bad : {"0", "-30", "abc", "30/0", "1/2/3", "5000"}) EXPECT_THROW(ParseFps(bad), ValueError) << bad;
}

TEST(Values, NumbersSwitchesAndColoursTakeTheWholeText) {
    EXPECT_EQ(ParseNumber("+1e2"), 100.0);
    // The C library's strtod would take " 1", "inf", "nan" and "0x10", so the parser has to turn
    // them away itself.
    for (const char *bad : {"", "1.5.2", "12abc", " 1", "inf", "nan", "0x10"}) {
        EXPECT_THROW(ParseNumber(bad), ValueError) << bad;
    }
    EXPECT_TRUE(ParseSwitch("ON"));
    EXPECT_FALSE(ParseSwitch("off"));
    EXPECT_THROW(ParseSwitch("maybe"), ValueError);
    const PF_Pixel orange = ParseColor("#FF8000");
    EXPECT_EQ(orange.alpha, 255);
    EXPECT_EQ(orange.red, 255);
    EXPECT_EQ(orange.green, 128);
    EXPECT_EQ(orange.blue, 0);
    struct Color {
        const char *text;
        // Short hex doubles each digit, with or without the #: F80 becomes FF, 88, 00, which is
        // 255, 136, 0. Names match in full and in any case, so "yellowgreen" must not stop at
        // "yellow".
        int red, green, blue;
    } colors[] = {
        {"00ff00", 0, 255, 0},         {"#F80", 255, 136, 0},           {"abc", 170, 187, 204},
        {"tomato", 255, 99, 71},       {"RebeccaPurple", 102, 51, 153}, {"aliceblue", 240, 248, 255},
        {"yellowgreen", 154, 205, 50},
    };
    for (const Color &c : colors) {
        const PF_Pixel p = ParseColor(c.text);
        EXPECT_EQ((std::array<int, 4>{p.alpha, p.red, p.green, p.blue}),
                  (std::array<int, 4>{255, c.red, c.green, c.blue}))
            << c.text;
    }
    for (const char *bad : {"#FFFF", "#GG0000", "#red", "reddish", "#FF00000", ""}) {
        EXPECT_THROW(ParseColor(bad), ValueError) << bad;
    }
}

TEST(Controls, OptionNamesDeriveFromLabels) {
    EXPECT_EQ(OptionName("Kevra"), "kevra");
    EXPECT_EQ(OptionName("Set Color"), "set-color");
    // Runs of spaces and underscores become one hyphen, and those at the ends are dropped.
    EXPECT_EQ(OptionName("  Two  Words__3 "), "two-words-3");
}

TEST(Controls, ValuesOutsideTheDeclaredRangeAreRefusedByName) {
    ControlSpec slider;
    slider.name = "Kevra";
    slider.option = "kevra";
    slider.valid_min = -1000;
    slider.valid_max = 1000;
    EXPECT_EQ(ParseSetting(slider, "1000").keys.at(0).number, 1000);
    EXPECT_EQ(ParseSetting(slider, "-50@0s,50@1s").keys.size(), 2u);
    try {
        // The first key is in range and the second is not, so the check has to cover later keys as
        // well. The limits themselves are allowed, as 1000 above shows.
        ParseSetting(slider, "0@0s,1000.5@2s");
        FAIL() << "accepted a value outside the range";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "--kevra: 1000.5 is outside the range of Kevra, -1000 to 1000");
    }
    ControlSpec fixed_check;
    fixed_check.kind = ControlKind::kCheckbox;
    fixed_check.name = "Set Color";
    fixed_check.option = "set-color";
    // A control that cannot vary refuses a time even on a single key.
    fixed_check.can_vary = false;
    EXPECT_TRUE(ParseSetting(fixed_check, "on").keys.at(0).on);
    EXPECT_THROW(ParseSetting(fixed_check, "on@0s"), std::runtime_error);
}

TEST(FramePatterns, FormatAndRecogniseFrameNumbers) {
    struct Case {
        const char *text;
        int64_t number;
        const char *name;
    } cases[] = {{"in_%04d.png", 7, "in_0007.png"},
                 {"in_%04d.png", 12345, "in_12345.png"},
                 {"%d.png", 12, "12.png"},
                 {"a%%b_%03d", 12, "a%b_012"},
                 {"sh010.####.exr", 1001, "sh010.1001.exr"},
                 {"sh010.####.exr", 7, "sh010.0007.exr"},
                 {"out/f_@@@.png", 42, "out/f_042.png"},
                 {"take#2_##.png", 7, "take#2_07.png"}};
    for (const Case &c : cases) {
        // A field is %d, %0Nd, or a run of at least two # or @. The width is a minimum, so 12345
        // in %04d keeps all five digits, and the lone # in "take#2_##.png" stays literal.
        const auto pattern = FramePattern::Parse(c.text);
        ASSERT_TRUE(pattern) << c.text;
        EXPECT_EQ(pattern->Format(c.number), c.name);
    }
    for (const char *plain : {"plain.png", "50%.png", "%4d.png", "%s.png", "take#2.png", "a@b.png"}) {
        EXPECT_FALSE(FramePattern::Parse(plain)) << plain;
    }
    // Two fields throw instead of counting as a plain name, because the number could belong in
    // either.
    for (const char *two : {"%d_%04d.png", "v##_####.png", "f_%04d_@@.png"}) {
        EXPECT_THROW(FramePattern::Parse(two), ValueError) << two;
    }
}

}  // namespace
}  // namespace kevra_cli_test
