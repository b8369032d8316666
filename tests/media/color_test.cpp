// Colour from the command line: files crossing between linear formats (EXR,
// float TIFF) and display-encoded ones are converted and labelled, as
// independent readers (oiiotool, ImageMagick) read the labels; identity
// renders within a kind stay exact; --raw converts nothing; OpenColorIO
// configs come from --ocio or $OCIO; ICC profiles travel; --linear-light
// filters light instead of code values.
#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "CliFixture.h"
#include "png/Png.h"

namespace kevra_cli_test {
namespace {

using ColorTest = CliTest;

// The grey files are one flat value, so the size matters little; it only has to leave a middle
// pixel for MiddleRed.
constexpr int kW = 16, kH = 8;
// A profile from the system's Ghostscript files. The ICC test asserts that it could be read, so a
// machine without it fails there with this path in the message.
constexpr const char *kAdobeRgbProfile = "/usr/share/color/icc/ghostscript/a98.icc";

// The sRGB curve, written out here so that expected values do not come from the program under
// test. It is linear near black and a power curve above: 0.18 becomes 0.4614.
double SrgbEncode(double v) { return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055; }
// The inverse curve: 118 / 255 = 0.4627 becomes about 0.181.
double SrgbDecode(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// An opaque grey file of the value (0..1) at the type, written by OpenImageIO.
void WriteGrey(const std::string &path, OIIO::TypeDesc type, float value, const std::vector<unsigned char> &icc = {}) {
    OIIO::ImageSpec desc(kW, kH, 4, type);
    desc.alpha_channel = 3;
    if (!icc.empty()) desc.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
    std::vector<float> pixels(kW * kH * 4, value);
    // Every channel was filled with the value, so alpha is set back to 1 afterwards. At full
    // opacity, premultiplied and straight colours are the same.
    for (int i = 0; i < kW * kH; ++i) pixels[i * 4 + 3] = 1.0f;
    auto out = OIIO::ImageOutput::create(path);
    // The chain stops at the first failure, and close() is part of it because a write error may
    // only surface there. A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(out && out->open(path, desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
}

// The red of the file's middle pixel, 0..1.
float MiddleRed(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    // No expected value lies near -1, so a missing or unreadable file fails the caller's
    // comparison.
    if (!in) return -1;
    const OIIO::ImageSpec &desc = in->spec();
    // The channel count comes from the file, since an output format such as JPEG carries no alpha.
    std::vector<float> pixels(static_cast<std::size_t>(desc.image_pixels()) * desc.nchannels);
    in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, pixels.data());
    return pixels[(static_cast<std::size_t>(desc.height / 2) * desc.width + desc.width / 2) * desc.nchannels];
}

// The chunk types of a PNG, in order.
std::vector<std::string> ChunkTypes(const std::string &path) {
    const std::string bytes = ReadText(path);
    std::vector<std::string> types;
    // Chunks start after the 8-byte signature, and each needs at least 8 bytes for its length and
    // type. A file shorter than that yields an empty list.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        // The length is big-endian. Going through uint8_t first keeps bytes of 128 and above from
        // being sign-extended where char is signed.
        const uint32_t length = (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                                (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint8_t(bytes[at + 3]);
        types.push_back(bytes.substr(at + 4, 4));
        // The length counts only the data, so 12 more bytes cover the length, type and checksum
        // fields. An IHDR of 13 bytes at 8 puts the next chunk at 33.
        at += 12 + static_cast<std::size_t>(length);
    }
    return types;
}

// A missing file gives an empty vector, not an error, so callers have to check for that.
std::vector<unsigned char> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Each row renders one input without any lean and checks two things: the value of the middle
// pixel, and what an outside tool reads in the file's labels. Both matter, as converted values
// with the old label, or the reverse, would display wrongly.
TEST_F(ColorTest, CrossingBetweenLinearAndDisplayFormatsConvertsAndLabelsTruthfully) {
    WriteGrey(Path("lin.exr"), OIIO::TypeDesc::FLOAT, 0.18f);
    WriteGrey(Path("disp.png"), OIIO::TypeDesc::UINT8, 118 / 255.0f);
    const double encoded = SrgbEncode(0.18);  // 0.4614
    const double decoded = SrgbDecode(118 / 255.0);
    struct Case {
        const char *input, *output;
        std::vector<std::string> args;
        // The tolerance follows the output's precision: 0.6 / 255 is just over half an 8-bit step,
        // JPEG gets two steps for its lossy coding, and 0 marks renders that must not change the
        // value.
        double value, tolerance;
        const char *reader;  // prints the output's labels
        const char *label;   // what it prints; a leading '!': what it must not
    } cases[] = {
        {"lin.exr", "enc.png", {}, encoded, 0.6 / 255, "identify -verbose", "png:sRGB"},
        {"lin.exr", "enc.jpg", {}, encoded, 2.0 / 255, "oiiotool --info -v", "oiio:ColorSpace: \"sRGB\""},
        {"lin.exr", "enc.tif", {"--depth", "16"}, encoded, 1.0 / 65535, "oiiotool --info -v", "Exif:ColorSpace: 1"},
        {"lin.exr", "enc.dpx", {}, encoded, 0.6 / 65535, "oiiotool --info -v", "uint16 dpx"},
        {"lin.exr", "raw.png", {"--raw"}, 0.18, 1.0 / 65535, "identify -verbose", "Gamma: 1\n"},
        {"lin.exr", "same.exr", {}, 0.18, 0, "oiiotool --info -v", "!colorSpace"},
        {"lin.exr", "same.tif", {"--depth", "float"}, 0.18, 0, "oiiotool --info -v", "!Exif:ColorSpace"},
        {"disp.png", "lit.exr", {}, decoded, 2e-4, "oiiotool --info -v", "!colorSpace"},
        {"disp.png", "lit.tif", {"--depth", "float"}, decoded, 2e-4, "oiiotool --info -v", "!Exif:ColorSpace"},
        {"disp.png", "raw.exr", {"--raw"}, 118 / 255.0, 1e-3, "oiiotool --info -v", "colorSpace: \"sRGB\""},
        {"disp.png", "same.png", {}, 118 / 255.0, 0, "identify -verbose", "png:IHDR"},
        {"disp.png", "same.tif", {}, 118 / 255.0, 0, "oiiotool --info -v", "uint8"},
        {"disp.png", "said.png", {"--colorspace", ":linear"}, decoded, 1e-4, "identify -verbose", "Gamma: 1\n"},
        {"lin.exr", "said.exr", {"--colorspace", "sRGB:"}, SrgbDecode(0.18), 2e-4, "oiiotool --info -v", "!colorSpace"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " -> " + c.output);
        // A lean of 0 at the kept size makes the render an identity, so any change in value comes
        // from colour conversion.
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--kevra", "0", "--keep-size", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        // The extra 1e-7 lets the rows with zero tolerance pass, because 0.18 stored as a float
        // differs slightly from the double 0.18.
        EXPECT_NEAR(MiddleRed(Path(c.output)), c.value, c.tolerance + 1e-7);
        const std::string labels = Capture(std::string(c.reader) + " " + Quote(Path(c.output)));
        const bool absent = c.label[0] == '!';
        // Adding 1 to the pointer skips the '!'. The text has to be missing exactly when the row
        // says so, which lets one comparison serve both kinds of row.
        EXPECT_EQ(labels.find(c.label + (absent ? 1 : 0)) == std::string::npos, absent) << labels;
    }
}

TEST_F(ColorTest, OpenColorIoConfigsComeFromTheOptionOrTheEnvironment) {
    // A config of two spaces: linear, and one whose values are light's square root.
    std::ofstream(Path("two.ocio")) << "ocio_profile_version: 2\n"
                                       "roles: {default: lin, scene_linear: lin}\n"
                                       "displays: {d: [!<View> {name: v, colorspace: root}]}\n"
                                       "colorspaces:\n"
                                       "  - !<ColorSpace> {name: lin}\n"
                                       "  - !<ColorSpace> {name: root, from_scene_reference: !<ExponentTransform> "
                                       "{value: 0.5}}\n";
    WriteGrey(Path("half.png"), OIIO::TypeDesc::UINT8, 128 / 255.0f);
    // The root space holds square roots of light, so decoding squares the value: 0.502 becomes
    // about 0.252.
    const double squared = (128 / 255.0) * (128 / 255.0);
    // Both spaces are named here, because the config knows neither of kevra's default names.
    RunOk({"render", "half.png", "-o", "opt.exr", "--ocio", "two.ocio", "--colorspace", "root:lin", "--kevra", "0",
           "-q"});
    EXPECT_NEAR(MiddleRed(Path("opt.exr")), squared, 1e-3);
    // The variable belongs to this test process and is inherited by the commands it starts, so it
    // stays set for just the two runs below.
    setenv("OCIO", Path("two.ocio").c_str(), 1);
    RunOk({"render", "half.png", "-o", "env.exr", "--colorspace", "root:", "--kevra", "0", "-q"});
    // A config without kevra's default spaces says how to name them.
    const RunResult unnamed = Run({"render", "half.png", "-o", "env2.exr", "-q"});
    // Cleared before the refusal cases, the first of which expects kevra's built-in colour spaces
    // and not this config.
    unsetenv("OCIO");
    EXPECT_NEAR(MiddleRed(Path("env.exr")), squared, 1e-3);
    // The command line itself is valid here and the config falls short, so the status is 1. The
    // refused options further down give 2.
    EXPECT_EQ(unnamed.status, 1);
    EXPECT_NE(unnamed.errors.find("has no colour space 'sRGB'"), std::string::npos) << unnamed.errors;
    EXPECT_NE(unnamed.errors.find("--colorspace IN:OUT"), std::string::npos) << unnamed.errors;

    struct Refused {
        std::vector<std::string> args;
        const char *message;
    } refused[] = {
        {{"--colorspace", "nosuch:"},
         "--colorspace: kevra's built-in set of colour spaces has no colour space 'nosuch'"},
        {{"--colorspace", "sRGB"}, "--colorspace: 'sRGB' is not IN:OUT"},
        {{"--ocio", "missing.ocio"}, "--ocio: cannot read missing.ocio"},
        {{"--ocio", "two.ocio", "--colorspace", ":sRGB"}, "two.ocio has no colour space 'sRGB' (it has lin, root)"},
        {{"--raw", "--linear-light"}, "--raw converts nothing"},
    };
    for (const Refused &r : refused) {
        SCOPED_TRACE(r.message);
        std::vector<std::string> args = {"render", "half.png", "-o", "no.exr"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        const RunResult result = Run(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.errors.find(r.message), std::string::npos) << result.errors;
        // A refusal must come before the output is created, so no file may be left behind.
        EXPECT_FALSE(fs::exists(Path("no.exr")));
    }
}

// The profile enters by two routes, a JPEG written by OpenImageIO and a PNG written by kevra's own
// writer, and has to leave through three output formats.
TEST_F(ColorTest, IccProfilesTravelWithTheValuesTheyDescribe) {
    const std::vector<unsigned char> adobe = FileBytes(kAdobeRgbProfile);
    ASSERT_FALSE(adobe.empty()) << kAdobeRgbProfile;
    WriteGrey(Path("adobe.jpg"), OIIO::TypeDesc::UINT8, 0.5f, adobe);
    kevra::Image tagged(kW, kH, 8);
    tagged.color.icc_name = "Adobe RGB";
    tagged.color.icc_profile = adobe;
    kevra::WritePng(Path("adobe.png"), tagged);
    for (const char *input : {"adobe.jpg", "adobe.png"}) {
        for (const char *output : {"out.png", "out.tif", "out.jpg"}) {
            SCOPED_TRACE(std::string(input) + " -> " + output);
            // The lean makes the filter really work on the pixels. They stay in the profile's
            // colour space all the same, so the profile still applies.
            RunOk({"render", input, "-o", output, "--kevra", "10", "-q"});
            const std::string info = Capture("identify -verbose " + Quote(Path(output)));
            // The byte count has to equal that of the source file, which shows that the profile
            // was neither shortened nor replaced.
            EXPECT_NE(info.find("Profile-icc: " + std::to_string(adobe.size()) + " bytes"), std::string::npos) << info;
            EXPECT_NE(info.find("Artifex Software A98"), std::string::npos);
            if (std::string(output) == "out.png") {
                const std::vector<std::string> chunks = ChunkTypes(Path(output));
                EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "iCCP"), 1);
                // An sRGB chunk beside iCCP would give the file two conflicting descriptions of
                // its colours.
                EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "sRGB"), 0);
            }
        }
    }
    // Converted to linear light, the profile no longer describes the values.
    RunOk({"render", "adobe.png", "-o", "lin.tif", "--depth", "float", "-q"});
    EXPECT_EQ(Capture("identify -verbose " + Quote(Path("lin.tif"))).find("Profile-icc"), std::string::npos);
}

TEST_F(ColorTest, VideoHoldsDisplayEncodedValues) {
    // Linear light into a video is Rec. 709-encoded, and decoded again on the way back to EXR frames.
    WriteGrey(Path("lin.exr"), OIIO::TypeDesc::FLOAT, 0.18f);
    RunOk({"render", "lin.exr", "-o", "clip.mkv", "--frames", "2", "--kevra", "0", "--keep-size", "-q"});
    // ffmpeg decodes the frame, so the stored values are judged by a reader other than kevra. The
    // ASSERT stops the test if no frame could be extracted.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + Quote(Path("clip.mkv")) + " -frames:v 1 " +
                           Quote(Path("frame.png")))
                              .c_str()),
              0);
    // This gives about 0.409, where the sRGB curve would give 0.461. The gap is some 13 steps of 8
    // bits, so a tolerance of one step tells the two curves apart.
    const double rec709 = 1.099 * std::pow(0.18, 0.45) - 0.099;
    EXPECT_NEAR(MiddleRed(Path("frame.png")), rec709, 1.0 / 255);
    RunOk({"render", "clip.mkv", "-o", "back_%d.exr", "--kevra", "0", "--keep-size", "-q"});
    // The tolerance is wider than for still images because the value has been through the video's
    // quantized, encoded form.
    EXPECT_NEAR(MiddleRed(Path("back_0.exr")), 0.18, 2e-3);
    const RunResult refused = Run({"render", "clip.mkv", "-o", "lit.mkv", "--linear-light"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.errors.find("--linear-light applies to image inputs"), std::string::npos) << refused.errors;
}

TEST_F(ColorTest, LinearLightAveragesLightAcrossAnEdge) {
    // Black left of a vertical edge, white right of it: a lean shifts each
    // row by a fraction of a pixel, and the filter mixes the two at the edge.
    kevra::Image edge(64, 64, 8);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint16_t *p = edge.at(x, y);
            p[0] = p[1] = p[2] = x < 32 ? 0 : 255;
            p[3] = 255;
        }
    }
    kevra::WritePng(Path("edge.png"), edge);
    // The two renders differ only in --linear-light, so the pixels at the same position mix the
    // same shares of black and white.
    RunOk({"render", "edge.png", "-o", "codes.png", "--kevra", "17", "-q"});
    RunOk({"render", "edge.png", "-o", "light.png", "--kevra", "17", "--linear-light", "-q"});
    const kevra::Image codes = kevra::ReadPng(Path("codes.png"));
    const kevra::Image light = kevra::ReadPng(Path("light.png"));
    ASSERT_EQ(light.bits, 8);  // back at the input's depth
    // The loops below use one set of coordinates for both images, so a difference in width must
    // stop the test first.
    ASSERT_EQ(light.width, codes.width);
    int mixed = 0;
    for (int y = 0; y < codes.height; ++y) {
        for (int x = 0; x < codes.width; ++x) {
            const uint16_t *c = codes.at(x, y), *l = light.at(x, y);
            // Pixels that are not fully opaque also mix in the transparent surroundings, and those
            // near black or white hold hardly any mixture. Both are skipped.
            if (c[3] != 255 || c[0] < 40 || c[0] > 215) continue;
            // The same share of white, averaged as light and encoded again.
            ++mixed;
            // With black at 0 and white at 1, the plain average is itself the share of white, and
            // encoding that share gives the linear-light result. A code of 128 is a share of
            // 0.502, which encodes to about 188.
            EXPECT_NEAR(l[0], 255 * SrgbEncode(c[0] / 255.0), 3.0) << x << "," << y;
        }
    }
    // Without this count the test would pass even if the loop had skipped every pixel.
    EXPECT_GT(mixed, 20);
}

}  // namespace
}  // namespace kevra_cli_test
