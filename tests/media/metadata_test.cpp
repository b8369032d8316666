// Geometry that pipelines rely on, from the command line: a file's pixel
// aspect (EXR, DPX, a video's sample aspect ratio) reaches the effect as a
// host hands it and is stated in the output, as independent readers
// (oiiotool, ImageMagick, ffprobe) read it; --pixel-aspect overrides it.
#include <OpenImageIO/imageio.h>

#include <cstdlib>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using MetadataTest = CliTest;

// Gives -1 when the file can't be opened, which no real width equals.
int Width(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    return in ? in->spec().width : -1;
}

TEST_F(MetadataTest, APixelAspectReachesTheEffectAndTheOutput) {
    RunOk({"card", "-o", "card.png", "--size", "96x64"});
    const std::string card = Quote(Path("card.png"));
    for (const char *file : {"wide.exr", "wide.dpx"}) {
        // Independent tools make the inputs, and std::system returns 0 on success. The aspect is
        // written as a float attribute of 2, meaning pixels twice as wide as they are high.
        ASSERT_EQ(std::system(
                      ("oiiotool " + card + " --attrib:type=float PixelAspectRatio 2 -o " + Quote(Path(file))).c_str()),
                  0);
    }
    ASSERT_EQ(std::system(("oiiotool " + card + " -d half -o " + Quote(Path("square.exr"))).c_str()), 0);
    // As the host would be told for the plain file.
    RunOk({"render", "square.exr", "-o", "told.exr", "--kevra", "30", "--pixel-aspect", "2/1", "-q"});
    // The same picture rendered with square pixels. It is the reference for the case that
    // overrides a file's aspect with 1/1.
    RunOk({"render", "square.exr", "-o", "plain.exr", "--kevra", "30", "-q"});
    // The two references must differ in width, or the width comparisons below would prove nothing
    // about the aspect reaching the effect.
    ASSERT_NE(Width(Path("told.exr")), Width(Path("plain.exr")));
    // Each case names the input, the output, extra options, the reference it must match in width,
    // and the outside reader with the text it should print. For PNG that text is a resolution of
    // 1x2: half as many pixels per unit across as down, so each pixel is twice as wide.
    struct Case {
        const char *input, *output;
        std::vector<std::string> args;
        const char *as_rendered;  // the render it must equal
        const char *reader, *stated;
    } cases[] = {
        {"wide.exr", "wide-out.exr", {}, "told.exr", "oiiotool --info -v", "PixelAspectRatio: 2\n"},
        {"wide.dpx", "wide-out.dpx", {}, "told.exr", "oiiotool --info -v", "PixelAspectRatio: 2\n"},
        {"wide.exr", "wide-out.png", {}, "told.exr", "identify -verbose", "Resolution: 1x2"},
        {"wide.exr",
         "square-out.exr",
         {"--pixel-aspect", "1/1"},
         "plain.exr",
         "oiiotool --info -v",
         "PixelAspectRatio: 1\n"},
        {"square.exr", "said.png", {"--pixel-aspect", "2/1"}, "told.exr", "identify -verbose", "Resolution: 1x2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--kevra", "30", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        // Width is compared because it depends on the aspect the effect was given and can be read
        // from each of these formats, whatever their depth.
        EXPECT_EQ(Width(Path(c.output)), Width(Path(c.as_rendered)));
        const std::string info = Capture(std::string(c.reader) + " " + Quote(Path(c.output)));
        EXPECT_NE(info.find(c.stated), std::string::npos) << info;
    }
    // One pair is also compared pixel by pixel. With --fail 0 no difference is tolerated, and
    // oiiotool then exits with a nonzero status.
    ASSERT_EQ(std::system(("oiiotool --fail 0 --diff " + Quote(Path("wide-out.exr")) + " " + Quote(Path("told.exr")) +
                           " >/dev/null")
                              .c_str()),
              0);
}

TEST_F(MetadataTest, AVideosSampleAspectRatioReachesTheEffectAndTheOutput) {
    RunOk({"card", "-o", "card.png", "--size", "96x64"});
    // Loops the still card for 0.2 seconds into an FFV1 clip. The setsar filter changes the stated
    // pixel shape and leaves the pixels alone, so both clips hold the same picture.
    auto clip = [&](const char *sar, const char *name) {
        return std::system(("ffmpeg -nostdin -v error -y -loop 1 -i " + Quote(Path("card.png")) +
                            " -t 0.2 -vf setsar=" + sar + " -c:v ffv1 " + Quote(Path(name)))
                               .c_str());
    };
    ASSERT_EQ(clip("4/3", "four-thirds.mkv"), 0);
    ASSERT_EQ(clip("1/1", "square.mkv"), 0);
    // Prints the stream's width and its sample aspect ratio on one line, so comparing two probes
    // checks both at once. The searches below include the comma to match the second field.
    auto probe = [&](const char *name) {
        return Capture(
            "ffprobe -v error -select_streams v -show_entries stream=width,sample_aspect_ratio -of csv=p=0 " +
            Quote(Path(name)));
    };
    RunOk({"render", "four-thirds.mkv", "-o", "out.mkv", "--kevra", "30", "-q"});
    // The expected result of a 4/3 clip is the square clip with the same aspect given on the
    // command line.
    RunOk({"render", "square.mkv", "-o", "told.mkv", "--kevra", "30", "--pixel-aspect", "4/3", "-q"});
    // The option must beat the ratio stored in the file; the result has to match a plain render of
    // the square clip.
    RunOk({"render", "four-thirds.mkv", "-o", "square-out.mkv", "--kevra", "30", "--pixel-aspect", "1/1", "-q"});
    RunOk({"render", "square.mkv", "-o", "plain.mkv", "--kevra", "30", "-q"});
    EXPECT_EQ(probe("out.mkv"), probe("told.mkv"));
    EXPECT_NE(probe("out.mkv").find(",4:3"), std::string::npos) << probe("out.mkv");
    EXPECT_EQ(probe("square-out.mkv"), probe("plain.mkv"));
    EXPECT_NE(probe("plain.mkv").find(",1:1"), std::string::npos) << probe("plain.mkv");
}

// An EXR's data window and display window, as oiiotool reads them.
std::string Windows(const std::string &path) {
    // Builds one line such as "data 10,5 96x64 display 0,0 120x90". TOP is the image just read; x,
    // y, width and height are its data window, and the full_ values its display window.
    return Capture("oiiotool -i " + Quote(path) +
                   " --echo 'data {TOP.x},{TOP.y} {TOP.width}x{TOP.height} display {TOP.full_x},{TOP.full_y} "
                   "{TOP.full_width}x{TOP.full_height}'");
}

TEST_F(MetadataTest, ExrOutputsKeepTheInputsDisplayWindowAndPlaceTheirDataInLayerSpace) {
    // Overscan: the data window starts at (10, 5) inside a 120 x 90 display window.
    RunOk({"card", "-o", "card.png", "--size", "96x64"});
    // The origin places the 96 x 64 data window, and fullsize sets the display window apart from
    // it.
    ASSERT_EQ(std::system(("oiiotool " + Quote(Path("card.png")) + " -d half --origin +10+5 --fullsize 120x90+0+0 -o " +
                           Quote(Path("over.exr")))
                              .c_str()),
              0);
    // Without --keep-size the output may grow past the layer. Its data window then differs from
    // the input's, so the check below looks at the display window alone.
    RunOk({"render", "over.exr", "-o", "full.exr", "--kevra", "30", "-q"});
    // With --keep-size the data window must be the input's own: the same size at the same offset.
    RunOk({"render", "over.exr", "-o", "kept.exr", "--kevra", "30", "--keep-size", "-q"});
    EXPECT_NE(Windows(Path("full.exr")).find("display 0,0 120x90"), std::string::npos) << Windows(Path("full.exr"));
    EXPECT_NE(Windows(Path("kept.exr")).find("data 10,5 96x64 display 0,0 120x90"), std::string::npos)
        << Windows(Path("kept.exr"));
    // The enlarged output, cut to the layer's place by a reader that follows
    // the windows, is the render kept at the layer's size.
    ASSERT_EQ(std::system(("oiiotool " + Quote(Path("full.exr")) + " --crop 96x64+10+5 -o " + Quote(Path("cut.exr")) +
                           " && oiiotool --fail 0 --diff " + Quote(Path("cut.exr")) + " " + Quote(Path("kept.exr")) +
                           " >/dev/null")
                              .c_str()),
              0);
    // An identity render says where its two extra columns are: one each side.
    RunOk({"render", "card.png", "-o", "same.exr", "--kevra", "0", "-q"});
    // 96 columns plus one on each side make 98, and the left one puts the start at -1. The display
    // window stays at the size of the input.
    EXPECT_NE(Windows(Path("same.exr")).find("data -1,0 98x64 display 0,0 96x64"), std::string::npos)
        << Windows(Path("same.exr"));
}

TEST_F(MetadataTest, TimecodeDpxEncodingAndOrientationAreCarried) {
    RunOk({"card", "-o", "card.png", "--size", "48x32"});
    const std::string card = Quote(Path("card.png"));
    // Makes an input with oiiotool. A failed ASSERT inside the lambda leaves the lambda, not the
    // test, so the file name is added to the message to tell which input is missing.
    auto make = [&](const std::string &args, const char *name) {
        ASSERT_EQ(std::system(("oiiotool " + card + " " + args + " -o " + Quote(Path(name))).c_str()), 0) << name;
    };
    // A 10-bit DPX with a timecode and two encoding fields, as stored in film scans.
    make(
        "-d uint10 --attrib:type=timecode smpte:TimeCode 01:02:03:04 --attrib dpx:Transfer 'Printing density' "
        "--attrib dpx:Colorimetric 'Printing density'",
        "scan.dpx");
    make("-d half --attrib:type=timecode smpte:TimeCode 10:20:30:12", "plate.exr");
    make("--ch R,G,B --attrib:type=int Orientation 6", "phone.jpg");
    // Each string in stated must turn up in what the reader prints. The cases cover the same
    // format in and out as well as EXR to DPX, DPX to EXR and JPEG to TIFF, so the values have to
    // pass through kevra's own picture.
    struct Case {
        const char *input, *output, *reader;
        std::vector<std::string> stated;
    } cases[] = {
        {"scan.dpx",
         "scan-out.dpx",
         "oiiotool --info -v",
         {"uint10 dpx", "dpx:Transfer: \"Printing density\"", "dpx:Colorimetric: \"Printing density\"",
          "smpte:TimeCode: 01:02:03:04"}},
        {"scan.dpx", "scan-out.exr", "oiiotool --info -v", {"smpte:TimeCode: 01:02:03:04"}},
        {"plate.exr", "plate-out.exr", "oiiotool --info -v", {"smpte:TimeCode: 10:20:30:12"}},
        {"plate.exr", "plate-out.dpx", "oiiotool --info -v", {"dpx:TimeCode: \"10:20:30:12\""}},
        {"phone.jpg", "phone-out.jpg", "identify -verbose", {"Orientation: RightTop"}},
        {"phone.jpg", "phone-out.tif", "identify -verbose", {"Orientation: RightTop"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        // No --bits is given, so "uint10 dpx" in the first case shows that the depth is taken from
        // the input. Nor is --auto-orient, so orientation 6, which ImageMagick calls RightTop,
        // must be passed on unchanged.
        RunOk({"render", c.input, "-o", c.output, "--kevra", "20", "-q"});
        const std::string info = Capture(std::string(c.reader) + " " + Quote(Path(c.output)));
        for (const std::string &s : c.stated) EXPECT_NE(info.find(s), std::string::npos) << s << "\n" << info;
    }
    // Converted into linear light, the pixels are still stored as they were.
    RunOk({"render", "phone.jpg", "-o", "phone-linear.tif", "--depth", "float", "--kevra", "20", "-q"});
    EXPECT_NE(Capture("identify -verbose " + Quote(Path("phone-linear.tif"))).find("Orientation: RightTop"),
              std::string::npos);
}

TEST_F(MetadataTest, AutoOrientTurnsAStillAsImageMagickDoes) {
    RunOk({"card", "-o", "card.png", "--size", "48x32"});
    // Orientation 1 is already upright, so the seven others are tried. From 5 to 8 the sides are
    // swapped: a 48 x 32 picture must come out as 32 x 48.
    for (int orientation = 2; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const std::string in = Path("o" + std::to_string(orientation) + ".tif");
        const std::string out = Path("turned" + std::to_string(orientation) + ".tif");
        const std::string ref = Path("ref" + std::to_string(orientation) + ".tif");
        ASSERT_EQ(std::system(("oiiotool " + Quote(Path("card.png")) + " --ch R,G,B --attrib:type=int Orientation " +
                               std::to_string(orientation) + " -o " + Quote(in))
                                  .c_str()),
                  0);
        // A value of 0 with --keep-size leaves the pixels as they are, so any difference from the
        // reference is due to the turn.
        RunOk({"render", in, "-o", out, "--kevra", "0", "--keep-size", "--auto-orient", "-q"});
        // ImageMagick turns the same file on its own and gives the picture to compare with.
        ASSERT_EQ(std::system(("convert " + Quote(in) + " -auto-orient " + Quote(ref)).c_str()), 0);
        // The input was cut to three channels, and so is the reference; the --ch after the first
        // file drops any further channel from kevra's output before the two are compared.
        EXPECT_EQ(std::system(
                      ("oiiotool --fail 0 " + Quote(out) + " --ch R,G,B " + Quote(ref) + " --diff >/dev/null").c_str()),
                  0);
        // Once the pixels are turned, the tag must say upright; a viewer that followed the old
        // value would turn the picture a second time.
        EXPECT_NE(Capture("identify -verbose " + Quote(out)).find("Orientation: TopLeft"), std::string::npos);
    }
    // The pattern matches the numbered files made above, so the refusal is about it being a
    // sequence and not about missing input.
    const RunResult sequence = Run({"render", "o%d.tif", "-o", "s%d.tif", "--auto-orient"});
    EXPECT_EQ(sequence.status, 2);
    EXPECT_NE(sequence.errors.find("--auto-orient applies to a still image"), std::string::npos) << sequence.errors;
}

TEST_F(MetadataTest, ExtraChannelsAreNamedAndLayersChosen) {
    // Gives each of the eight channels a constant of its own, in the order of the names: R is 0.1,
    // Z is 5 and diffuse.R is 0.7. One red sample then tells which layer was rendered.
    ASSERT_EQ(std::system(("oiiotool --pattern constant:color=0.1,0.2,0.3,1,5,0.7,0.8,0.9 32x16 8 --chnames "
                           "R,G,B,A,Z,diffuse.R,diffuse.G,diffuse.B -d half -o " +
                           Quote(Path("aov.exr")))
                              .c_str()),
              0);
    // Returns the first channel of the first pixel. The pattern is constant, so that one sample
    // stands for the whole image.
    auto red = [&](const char *name) {
        auto in = OIIO::ImageInput::open(Path(name));
        std::vector<float> px(static_cast<std::size_t>(in->spec().image_pixels()) * in->spec().nchannels);
        in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, px.data());
        return px[0];
    };
    // Uses Run and not RunOk because the text on stderr is checked too. The note about channels
    // left out is expected even with -q.
    const RunResult beauty = Run({"render", "aov.exr", "-o", "beauty.exr", "--kevra", "0", "--keep-size", "-q"});
    ASSERT_EQ(beauty.status, 0) << beauty.errors;
    EXPECT_NE(beauty.errors.find("note: aov.exr also holds Z, diffuse.R, diffuse.G, diffuse.B, which are neither "
                                 "rendered nor written"),
              std::string::npos)
        << beauty.errors;
    EXPECT_NEAR(red("beauty.exr"), 0.1, 1e-3);
    // With a layer chosen the roles swap: the main R, G and B join Z among the channels left out.
    // A isn't in the expected list.
    const RunResult diffuse =
        Run({"render", "aov.exr", "-o", "diffuse.exr", "--kevra", "0", "--keep-size", "--layer", "diffuse", "-q"});
    ASSERT_EQ(diffuse.status, 0) << diffuse.errors;
    EXPECT_NE(diffuse.errors.find("also holds R, G, B, Z,"), std::string::npos) << diffuse.errors;
    EXPECT_NEAR(red("diffuse.exr"), 0.7, 1e-3);
    const RunResult missing = Run({"render", "aov.exr", "-o", "no.exr", "--layer", "specular", "-q"});
    // Status 1, unlike the 2 of usage errors: the option is well formed, and it takes the file's
    // contents to show that there is no such layer.
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("aov.exr has no layer specular with specular.R, .G and .B (its layers: diffuse)"),
              std::string::npos)
        << missing.errors;
    // The refusal must come before an output is created.
    EXPECT_FALSE(fs::exists(Path("no.exr")));
}

}  // namespace
}  // namespace kevra_cli_test
