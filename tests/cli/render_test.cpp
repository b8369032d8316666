// kevra's renders against the same renders made through the simulated host
// directly, --keep-size, the 16-bit round trip, and the other commands.
#include <functional>

#include <gtest/gtest.h>

#include "CliFixture.h"
#include "pixels/PixelConvert.h"
#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/EffectModule.h"

namespace kevra_cli_test {
namespace {

using simhost::Depth;

// What the direct render needs to match a command line. With nothing given, the controls keep
// their defaults, the host its default options and the depth follows the image.
struct Direct {
    std::function<void(simhost::ParamStore &)> controls = [](simhost::ParamStore &) {};
    simhost::HostOptions options{};
    std::optional<Depth> depth;  // none: the image's
};

// The frame as a host renders it: the whole output and its origin.
struct DirectFrame {
    // The image may be larger than the layer; origin says where the layer's (0, 0) lies in it.
    kevra::Image image;
    PF_Point origin;
};

// Makes the reference image without the command line. A failed step is reported with EXPECT, since
// the fatal ASSERT macros cannot be used in a function that returns a value.
DirectFrame RenderDirectly(const kevra::Image &input, const Direct &d) {
    simhost::Host host(kevra_support::EffectModule(), d.options);
    EXPECT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(host.ParamsSetup(input.width, input.height), PF_Err_NONE);
    // The effect declares its parameters during ParamsSetup, so the controls can be set only after
    // it, and must be before the frame is rendered.
    d.controls(host.params());
    // An explicit depth wins over the file's: an 8-bit image with kFloat renders in float, while
    // without one it renders at k8 and a 16-bit image at k16.
    simhost::World world = kevra::ToWorld(input, d.depth.value_or(input.bits == 16 ? Depth::k16 : Depth::k8));
    const simhost::FrameResult frame = host.RenderFrame(world);
    EXPECT_EQ(frame.err, PF_Err_NONE);
    const simhost::World &out = *frame.output;
    return {kevra::FromWorld(out, 0, 0, out.width(), out.height()), frame.setup.origin};
}

using RenderTest = CliTest;

TEST_F(RenderTest, RendersAsTheSimulatedHostDoes) {
    struct Case {
        const char *what;
        int bits;
        std::vector<std::string> args;
        // Must describe the same render as args. The two are written out separately, so a wrong
        // conversion of an argument shows up as different pixels.
        Direct direct;
    } cases[] = {
        {"lean, tilt, height and floor in pixels",
         8,
         {"--kevra", "37.5", "--stretching", "off", "--height", "80", "--floor", "10,25"},
         {[](simhost::ParamStore &p) {
             p.SetFixed(PARAM_SHEAR, 37.5);
             p.SetCheck(PARAM_STRETCHING, false);
             p.SetFixed(PARAM_HEIGHT, 80);
             p.SetPoint(PARAM_FLOOR, 10, 25);
         }}},
        {"16 bits, negative lean, floor in percent",
         16,
         {"--kevra", "-120", "--floor", "50%,40%"},
         {[](simhost::ParamStore &p) {
             p.SetFixed(PARAM_SHEAR, -120);
             // The percentages are of the 40 x 30 input made below: 50% of 40 is 20 and 40% of 30
             // is 12. Changing that size means changing this point.
             p.SetPoint(PARAM_FLOOR, 20, 12);
         }}},
        {"silhouette", 8, {"--set-color", "on", "--color", "#3366CC", "--kevra", "20"}, {[](simhost::ParamStore &p) {
             p.SetCheck(PARAM_SET_COLOR, true);
             // PF_Pixel puts alpha first, so an opaque #3366CC is 255, 0x33, 0x66, 0xCC.
             p.SetColor(PARAM_COLOR, PF_Pixel{255, 0x33, 0x66, 0xCC});
             p.SetFixed(PARAM_SHEAR, 20);
         }}},
        {"float from an 8-bit file",
         8,
         {"--depth", "float", "--kevra", "45", "--height", "-70"},
         {[](simhost::ParamStore &p) {
              p.SetFixed(PARAM_SHEAR, 45);
              p.SetFixed(PARAM_HEIGHT, -70);
          },
          {},
          Depth::kFloat}},
        {"pixel aspect and downsampling reach the effect",
         8,
         {"--pixel-aspect", "10/11", "--downsample", "2/1", "--kevra", "50"},
         {[](simhost::ParamStore &p) { p.SetFixed(PARAM_SHEAR, 50); },
          [] {
              simhost::HostOptions o;
              o.pixel_aspect = {10, 11};
              // The 2/1 of the command line matches a horizontal scale of 1/2 here.
              o.downsample_x = {1, 2};
              return o;
          }()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const kevra::Image input = PatternImage(40, 30, c.bits);
        kevra::WritePng(Path("in.png"), input);
        std::vector<std::string> args = {"render", "in.png", "-o", "out.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        const kevra::Image expected = RenderDirectly(input, c.direct).image;
        const kevra::Image got = kevra::ReadPng(Path("out.png"));
        // Equal images alone would also pass if the lean were lost on both sides. Each case leans,
        // so the output has to be wider than the input.
        EXPECT_GT(got.width, input.width);
        EXPECT_TRUE(SameImage(got, expected));
    }
}

// --keep-size gives the input's rectangle of the enlarged output, the layer's
// (0, 0) at the output's origin, transparent where the output does not reach.
TEST_F(RenderTest, KeepSizePlacesTheOutputAtTheLayersPosition) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::function<void(simhost::ParamStore &)> controls;
    } cases[] = {
        {"tilted: the output starts above and left of the layer",
         {"--kevra", "50", "--stretching", "off"},
         [](simhost::ParamStore &p) {
             p.SetFixed(PARAM_SHEAR, 50);
             p.SetCheck(PARAM_STRETCHING, false);
         }},
        {"squashed towards a floor above the layer",
         {"--height", "40", "--floor", "0,-10"},
         [](simhost::ParamStore &p) {
             p.SetFixed(PARAM_HEIGHT, 40);
             p.SetPoint(PARAM_FLOOR, 0, -10);
         }},
    };
    const kevra::Image input = PatternImage(40, 30, 8);
    kevra::WritePng(Path("in.png"), input);
    // The cases share one input and overwrite kept.png in turn. The check after the loop reads the
    // last result, so the squashed case has to stay last.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = {"render", "in.png", "-o", "kept.png", "--keep-size"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        // The braces fill only the controls; options and depth keep their defaults.
        const DirectFrame full = RenderDirectly(input, {c.controls});
        // With an origin of (0, 0) a render that ignored the origin would pass too, so such a case
        // would prove nothing.
        ASSERT_TRUE(full.origin.h != 0 || full.origin.v != 0);
        kevra::Image expected(input.width, input.height, 8);
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                // Goes from layer to output coordinates: with an origin of (5, 3), layer pixel (0,
                // 0) is read from (5, 3) of the full output.
                const int fx = x + full.origin.h, fy = y + full.origin.v;
                // The output may end before the layer does, or start inside it, so both ends are
                // checked before at() is called. Skipped pixels keep the values of a new image.
                if (fx < 0 || fy < 0 || fx >= full.image.width || fy >= full.image.height) continue;
                std::copy_n(full.image.at(fx, fy), 4, expected.at(x, y));
            }
        }
        const kevra::Image kept = kevra::ReadPng(Path("kept.png"));
        EXPECT_TRUE(SameImage(kept, expected));
    }
    // The squashed layer leaves the canvas's bottom row empty.
    EXPECT_EQ(kevra::ReadPng(Path("kept.png")).at(20, 29)[3], 0);
}

// An identity render (the controls' defaults) of a 16-bit file whose
// samples are host levels gives the same file back, sample for sample.
TEST_F(RenderTest, SixteenBitFilesRoundTripThroughAnIdentityRender) {
    kevra::Image input = PatternImage(37, 23, 16);
    // The host's 16-bit scale is 0 to 32768, about half as many levels as PNG's 0 to 65535, so two
    // PNG values can share one level. Passing the samples through it first leaves only values that
    // can come back exactly.
    for (uint16_t &s : input.rgba) s = kevra::HostToPng16(kevra::PngToHost16(s));
    // Set after the rounding above, so the two ends of the scale go into the file as they are.
    input.at(0, 0)[0] = 65535;  // full scale and zero survive too
    input.at(1, 0)[0] = 0;
    kevra::WritePng(Path("in16.png"), input);
    // No control is given, so the defaults apply, and --keep-size holds the output to the input's
    // rectangle.
    RunOk({"render", "in16.png", "-o", "out16.png", "--keep-size"});
    const kevra::Image out = kevra::ReadPng(Path("out16.png"));
    EXPECT_EQ(out.bits, 16);
    EXPECT_TRUE(SameImage(out, input));
}

TEST_F(RenderTest, DemoInfoAndAbout) {
    RunOk({"demo", "-o", "demo.png", "--size", "64x48"});
    const kevra::Image demo = kevra::ReadPng(Path("demo.png"));
    EXPECT_GT(demo.width, 64);  // the lean widens the output
    EXPECT_EQ(demo.at(0, 0)[3], 0);

    // Run is used here because its result holds the status and the printed text, which the checks
    // below search.
    const RunResult info = Run({"info"});
    EXPECT_EQ(info.status, 0);
    for (const char *fact : {"QV Kevra", "Distort", "2.2.0", "DEEP_COLOR_AWARE", "--kevra N", "--set-color on|off",
                             "--floor X,Y", "valid -1000 to 1000", "cannot change over time"}) {
        // A missing fact does not stop the loop, so one run reports each fact that is absent,
        // along with the full text.
        EXPECT_NE(info.output.find(fact), std::string::npos) << fact << " not in:\n" << info.output;
    }
    const RunResult about = Run({"about"});
    EXPECT_EQ(about.status, 0);
    EXPECT_NE(about.output.find("QV Kevra"), std::string::npos) << about.output;
}

}  // namespace
}  // namespace kevra_cli_test
