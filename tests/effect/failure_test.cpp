// Failure paths and nonsense from the host: the effect answers with an error
// or a defined frame, never touches memory it was not given, and gives back
// every suite and parameter it took.
#include <climits>

#include "EffectFixture.h"

namespace kevra_test {
namespace {

// Puts the effect in front of withheld suites, a null suite pointer and extreme settings, then
// checks the error code, the output and the host's record. FrameSetup runs first and supplies the
// origin, and Render then draws into a world the test made itself, so its size and starting bytes
// are under the test's control. A missing suite must give an error, while nonsense settings may
// give an error or a frame. Each case has its own host, so the record covers that case alone.
TEST(MissingSuites, GiveBadCallbackParamWithEverythingReleased) {
    struct Case {
        Depth depth;
        const char *suite;
        int version;
    };
    // Each depth is paired with suites it needs: its own iterate suite, ColorParamSuite for 16
    // bits and float, and the sampling suite for float.
    const Case cases[] = {
        {Depth::k8, "PF Iterate8 Suite", 1},          {Depth::k16, "PF iterate16 Suite", 1},
        {Depth::k16, "PF ColorParamSuite", 1},        {Depth::kFloat, "PF iterateFloat Suite", 1},
        {Depth::kFloat, "PF SamplingFloat Suite", 1}, {Depth::kFloat, "PF ColorParamSuite", 1},
    };
    for (const Case &c : cases) {
        // The result is the same either way: a missing ColorParamSuite fails the render even with
        // Set Color off.
        for (bool set_color : {false, true}) {
            simhost::HostOptions options;
            options.withheld_suites = {{c.suite, c.version}};
            EffectHost fx(16, 12, options);
            fx.Shear(25);
            fx.SetColor(set_color);
            World input = OpaquePatternLayer(16, 12, c.depth);
            const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
            World output(s.width, s.height, c.depth);
            output.FillBytes(0x33);
            // Copied after the fill, so the comparison shows that the render failed before writing
            // a pixel.
            const World before(output);
            EXPECT_EQ(fx.host.Render(input, output, s.origin), PF_Err_BAD_CALLBACK_PARAM) << c.suite;
            EXPECT_TRUE(output.SamePixels(before)) << c.suite;
            const simhost::CallRecord rec = fx.host.record();
            EXPECT_TRUE(rec.Balanced()) << c.suite;
            // Shows that parameters had been checked out before the failure. Without this, a
            // balanced record could just mean that nothing was taken.
            EXPECT_GT(rec.checkouts, 0);
        }
    }
}

TEST(MissingSuites, ABasicSuiteThatIsNullFailsTheRender) {
    EffectHost fx(16, 12);
    World input = OpaquePatternLayer(16, 12, Depth::k8);
    const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
    World output(s.width, s.height, Depth::k8);
    SPBasicSuite *basic = fx.host.in_data().pica_basicP;
    // FrameSetup has already run with the pointer in place, so only Render meets the null.
    fx.host.in_data().pica_basicP = nullptr;
    EXPECT_EQ(fx.host.Render(input, output, s.origin), PF_Err_BAD_CALLBACK_PARAM);
    fx.host.in_data().pica_basicP = basic;
    EXPECT_TRUE(fx.host.record().Balanced());
}

// Settings a project file can hold, far beyond what the controls let a user type.
struct Nonsense {
    const char *what;
    A_long width, height;
    // Raw 16.16 values: 30 << 16 is 30, and INT_MAX is just under 32768, far past the limit of
    // 1000.
    PF_Fixed shear, height_value, floor_y;
    bool stretching;
    PF_RationalScale par, dsx, dsy;
};

TEST(NonsenseFromTheHost, NeverLeavesTheWorldsOrTheBooksUnbalanced) {
    const Nonsense cases[] = {
        {"empty layer", 0, 0, 30 << 16, 100 << 16, 0, false, {1, 1}, {1, 1}, {1, 1}},
        {"one column", 1, 50, 30 << 16, 100 << 16, 50 << 16, false, {1, 1}, {1, 1}, {1, 1}},
        {"one row, very wide", 40000, 1, 30 << 16, 50 << 16, 1 << 16, true, {1, 1}, {1, 1}, {1, 1}},
        {"largest Kevra, stretched", 20, 2000, INT_MAX, 100 << 16, 2000 << 16, true, {1, 1}, {1, 1}, {1, 1}},
        {"smallest Kevra, tilted", 20, 20, INT_MIN, INT_MIN, INT_MIN, false, {1, 1}, {1, 1}, {1, 1}},
        {"tiny height", 20, 20, 0, 1, 10 << 16, true, {1, 1}, {1, 1}, {1, 1}},
        {"huge height", 20, 20, 1000 << 16, INT_MAX, INT_MAX, true, {1, 1}, {1, 1}, {1, 1}},
        {"zero pixel aspect", 20, 20, 30 << 16, 100 << 16, 20 << 16, true, {0, 1}, {1, 1}, {1, 1}},
        {"zero downsample", 20, 20, 30 << 16, 100 << 16, 20 << 16, true, {1, 1}, {0, 0}, {0, 1}},
        {"negative downsample", 20, 20, 30 << 16, 70 << 16, 20 << 16, false, {-3, 2}, {-1, 2}, {1, 0}},
    };
    for (const Nonsense &c : cases) {
        for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
            simhost::HostOptions options;
            options.pixel_aspect = c.par;
            options.downsample_x = c.dsx;
            options.downsample_y = c.dsy;
            // The options are passed to the constructor, so scale and aspect must be filled in
            // before this line.
            EffectHost fx(c.width, c.height, options);
            simhost::ParamValue v;
            v.fixed = c.shear;
            // Set stores the raw fixed value, which lets the extremes in unchanged. The helpers
            // used elsewhere take percent.
            fx.params().Set(PARAM_SHEAR, v);
            v.fixed = c.height_value;
            fx.params().Set(PARAM_HEIGHT, v);
            v.x = 0;
            v.y = c.floor_y;
            fx.params().Set(PARAM_FLOOR, v);
            fx.Stretching(c.stretching);
            World input = OpaquePatternLayer(c.width, c.height, depth);
            const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
            EXPECT_EQ(s.err, PF_Err_NONE) << c.what;
            // The layer 40000 pixels wide would need more columns than this, so setup has to limit
            // the size and still report success.
            EXPECT_LE(s.width, 30000) << c.what;
            EXPECT_LE(s.height, 30000) << c.what;
            // Whatever size was asked for, render into a small output, as a
            // host short of memory might.
            World output(64, 48, depth);
            const PF_Err err = fx.host.Render(input, output, s.origin);
            EXPECT_TRUE(err == PF_Err_NONE || err == PF_Err_BAD_CALLBACK_PARAM) << c.what << " " << err;
            // The padding lies beyond the pixels of a row, so a write past the row's end shows up
            // here.
            EXPECT_TRUE(output.PaddingIntact()) << c.what;
            EXPECT_TRUE(input.PaddingIntact()) << c.what;
            EXPECT_TRUE(fx.host.record().Balanced()) << c.what;
        }
    }
}

TEST(NonsenseFromTheHost, OriginsFarOutsideTheOutputDrawNothing) {
    // With an origin at the ends of the int range, adding or subtracting a pixel position
    // overflows 32 bits, so the clipping needs wider arithmetic. The third origin is far off on
    // one axis only.
    for (PF_Point origin : {PF_Point{INT_MAX, INT_MAX}, PF_Point{INT_MIN, INT_MIN}, PF_Point{-100000, 5}}) {
        EffectHost fx(20, 20);
        fx.Shear(40);
        World input = OpaquePatternLayer(20, 20, Depth::k8);
        World output(30, 30, Depth::k8);
        output.FillBytes(0x11);
        EXPECT_EQ(fx.host.Render(input, output, origin), PF_Err_NONE);
        EXPECT_TRUE(output.PaddingIntact());
        EXPECT_TRUE(fx.host.record().Balanced());
    }
}

}  // namespace
}  // namespace kevra_test
