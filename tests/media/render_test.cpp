// kevra itself with images beyond PNG and with video: an EXR identity render
// is exact, every format renders at its depth, a sequence shares one canvas
// with each frame at its own origin, and a clip renders frame for frame as
// kevra renders the same frame as PNG (exactly through FFV1, within the
// codec's loss through ProRes 4444), keeping its times, alpha and audio.
#include <OpenImageIO/imageio.h>

#include <cmath>

#include "CliFixture.h"
#include "VideoFrames.h"
#include "png/Png.h"
#include "media/Video.h"

namespace kevra_cli_test {
namespace {

using MediaRenderTest = CliTest;

// Returns the library's view of the samples, channels interleaved, and the size through the
// pointers that aren't null. A file that can't be opened gives an empty vector and leaves the
// sizes as they were.
std::vector<float> RawFloats(const std::string &path, int *width = nullptr, int *height = nullptr) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    const OIIO::ImageSpec &desc = in->spec();
    if (width != nullptr) *width = desc.width;
    if (height != nullptr) *height = desc.height;
    std::vector<float> pixels(static_cast<std::size_t>(desc.image_pixels()) * desc.nchannels);
    in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, pixels.data());
    return pixels;
}

// The library's name for the sample type, such as "half" or "uint8"; empty when the file can't be
// opened, which matches none of the expected names.
std::string Format(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    return in ? in->spec().format.c_str() : "";
}

TEST_F(MediaRenderTest, AnExrIdentityRenderIsExactAndEveryFormatKeepsItsDepth) {
    // A premultiplied float EXR with soft alpha, written by the library.
    const int w = 48, h = 32;
    std::vector<float> pixels(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // Alpha rises across each row from 0 in column 0 to 1 in column 47, so all but the last
        // column exercise the division by alpha and the multiplication back.
        const float a = (i % w) / float(w - 1);
        for (int c = 0; c < 3; ++c) pixels[i * 4 + c] = a * std::fmod(i * 0.37f + c, 2.5f);
        pixels[i * 4 + 3] = a;
    }
    OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::FLOAT);
    auto out = OIIO::ImageOutput::create("exr");
    ASSERT_TRUE(out->open(Path("in.exr"), desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                out->close());
    RunOk({"render", "in.exr", "-o", "same.exr", "--keep-size", "-q"});
    EXPECT_EQ(Format(Path("same.exr")), "float");
    // Compared with no tolerance, so the reading, the identity render and the writing together
    // must return the same floats.
    EXPECT_EQ(RawFloats(Path("same.exr")), pixels);

    RunOk({"card", "-o", "card.png"});
    // Extra options, the output file and the sample type it must hold. The input is the same card
    // each time, so the type follows from the options and the output's format: with no --depth,
    // EXR gets half and DPX, Targa and JPEG get uint8.
    struct Case {
        std::vector<std::string> args;
        const char *file, *format;
    } cases[] = {
        {{"--depth", "16"}, "deep.tif", "uint16"},
        {{"--depth", "float"}, "float.tif", "float"},
        {{}, "card.dpx", "uint8"},
        {{}, "card.tga", "uint8"},
        {{"--background", "#ffffff"}, "card.jpg", "uint8"},
        {{"--format", "exr"}, "card.out", "half"},
        {{"--depth", "float"}, "float.exr", "float"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> args = {"render", "card.png", "-o", c.file, "--kevra", "20", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOk(args);
        EXPECT_EQ(Format(Path(c.file)), c.format);
    }
    // The JPEG is the PNG render over white.
    RunOk({"render", "card.png", "-o", "lean.png", "--kevra", "20"});
    // This render keeps its alpha and serves as the reference for the JPEG made in the table
    // above.
    const kevra::Image png = kevra::ReadPng(Path("lean.png"));
    int jw = 0, jh = 0;
    const std::vector<float> jpeg = RawFloats(Path("card.jpg"), &jw, &jh);
    // Both images are walked with one pixel index, so their widths must agree first.
    ASSERT_EQ(jw, png.width);
    double error = 0;
    for (int i = 0; i < png.width * png.height; ++i) {
        const float a = png.rgba[i * 4 + 3] / 255.0f;
        // The JPEG has three samples a pixel and the PNG four, hence the two strides. Over white,
        // a straight colour c becomes c * a + 1 - a: 0.2 at alpha 0.5 gives 0.6.
        for (int c = 0; c < 3; ++c) error += std::fabs(jpeg[i * 3 + c] - (png.rgba[i * 4 + c] / 255.0f * a + 1 - a));
    }
    // A mean over all colour samples, which leaves room for JPEG's loss but not for a wrong
    // background.
    EXPECT_LT(error / (png.width * png.height * 3), 0.02);

    // An EXR sequence into a TIFF sequence: one canvas, float kept.
    RunOk({"render", "card.png", "-o", "seq/in_%d.exr", "--frames", "3", "--depth", "float", "--keep-size", "-q"});
    RunOk({"render", "seq/in_%d.exr", "-o", "seq/out_%d.tif", "--kevra", "0@0,40@2", "-q"});
    int w0 = 0, w2 = 0;
    RawFloats(Path("seq/out_0.tif"), &w0);
    RawFloats(Path("seq/out_2.tif"), &w2);
    // Frame 0 alone would need less room than frame 2; equal widths show that the canvas was
    // settled for the whole sequence before the first frame was written.
    EXPECT_EQ(w0, w2);
    EXPECT_GT(w0, 320);
    // No --depth is given for the second render, so float has to come from the EXR inputs.
    EXPECT_EQ(Format(Path("seq/out_1.tif")), "float");

    const RunResult r = Run({"render", "card.png", "-o", "x.out", "--format", "gif"});
    EXPECT_EQ(r.status, 2);
    // The whole of stderr is compared, so nothing else may be printed beside this one message.
    EXPECT_EQ(r.errors,
              "kevra: error: --format: 'gif' is not a format kevra writes (png, exr, tiff, dpx, jpeg, targa, webp)\n");
}

// Where the small image sits inside the large one, pixel for pixel, with
// everything else transparent; {-1, -1} when nowhere.
std::pair<int, int> PlaceOf(const kevra::Image &small, const kevra::Image &large) {
    // Tries each offset at which the small image fits, row by row, and returns the first that
    // matches. If it is larger than the other in either direction, no offset is tried and the
    // result is {-1, -1}.
    for (int oy = 0; oy + small.height <= large.height; ++oy) {
        for (int ox = 0; ox + small.width <= large.width; ++ox) {
            bool same = true;
            // Testing same in both loop conditions leaves an offset at its first mismatch, which
            // keeps this exhaustive search quick.
            for (int y = 0; y < large.height && same; ++y) {
                for (int x = 0; x < large.width && same; ++x) {
                    const bool inside = x >= ox && y >= oy && x < ox + small.width && y < oy + small.height;
                    // Points at the pixel's four samples. Inside the small image's place all four
                    // must match; outside, alpha alone is checked, so the colour of transparent
                    // pixels doesn't matter.
                    const uint16_t *p = large.at(x, y);
                    if (inside)
                        same = std::equal(p, p + 4, small.at(x - ox, y - oy));
                    else
                        same = p[3] == 0;
                }
            }
            if (same) return {ox, oy};
        }
    }
    return {-1, -1};
}

TEST_F(MediaRenderTest, ASequenceSharesOneCanvasWithEachFrameAtItsOwnOrigin) {
    kevra::WritePng(Path("still.png"), PatternImage(30, 20, 8));
    RunOk({"render", "still.png", "-o", "f_%d.png", "--frames", "4", "--kevra", "-60@0,90@3", "--height", "100@0,60@3",
           "-q"});
    // The keyed values worked out by hand for the single renders. From -60 to 90 over three steps
    // is 50 a frame; from 100 to 60 it is 40 / 3, so frame 1 has 100 - 13.333 = 86.667.
    const char *kevra_at[] = {"-60", "-10", "40", "90"};
    const char *height_at[] = {"100", "86.6666666667", "73.3333333333", "60"};
    // Start beyond any real position, so the first frame sets both.
    int left_most = 1 << 30, right_most = -1;
    kevra::Image first;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const kevra::Image frame = kevra::ReadPng(Path("f_" + std::to_string(i) + ".png"));
        if (i == 0) first = frame;
        EXPECT_EQ(frame.width, first.width);
        EXPECT_EQ(frame.height, first.height);
        // Rendered alone and without --keep-size, so this image has a canvas of its own. The frame
        // of the sequence must hold exactly it, somewhere in the shared canvas.
        RunOk({"render", "still.png", "-o", "one.png", "--kevra", kevra_at[i], "--height", height_at[i]});
        const kevra::Image one = kevra::ReadPng(Path("one.png"));
        const auto [x, y] = PlaceOf(one, frame);
        ASSERT_GE(x, 0) << "frame " << i << " is not the single render placed in the canvas";
        left_most = std::min(left_most, x);
        right_most = std::max(right_most, x + one.width);
    }
    // The canvas is the union: the frames reach both of its sides.
    EXPECT_EQ(left_most, 0);
    EXPECT_EQ(right_most, first.width);

    // The canvas is given as width x height followed by the position of its corner, here negative
    // in both directions.
    RunOk({"render", "still.png", "-o", "c_%d.png", "--frames", "2", "--kevra", "30", "--canvas", "50x30+-5+-4", "-q"});
    RunOk({"render", "still.png", "-o", "one.png", "--kevra", "30", "--keep-size"});
    // The second frame, so the check also shows that a fixed canvas holds past the first.
    const kevra::Image placed = kevra::ReadPng(Path("c_1.png"));
    ASSERT_EQ(placed.width, 50);
    ASSERT_EQ(placed.height, 30);
    const kevra::Image layer = kevra::ReadPng(Path("one.png"));
    // The layer's (0, 0) sits at (5, 4) of a canvas whose corner is at (-5, -4).
    EXPECT_TRUE(std::equal(layer.at(0, 0), layer.at(0, 0) + 4, placed.at(5, 4)));
    // The layer's last pixel checks the other end: (29, 19) moved by (5, 4) is (34, 23), still
    // inside the 50 x 30 canvas.
    EXPECT_TRUE(std::equal(layer.at(29, 19), layer.at(29, 19) + 4, placed.at(34, 23)));
}

// Counts lines of ffprobe's compact output that contain the text.
int Count(const std::string &text, const std::string &what) {
    int n = 0;
    // Each occurrence counts, so the total is a number of lines as long as the text appears no
    // more than once in each.
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(MediaRenderTest, AClipRendersFrameForFrameAsItsPngsDoKeepingTimesAlphaAndAudio) {
    // Ten frames at 10 fps of a moving pattern with alpha, with a tone.
    ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) +
                           " && ffmpeg -nostdin -v error -f lavfi -i \"testsrc2=size=48x32:rate=10,format=rgba,"
                           "geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='255*X/W'\" -f lavfi -i sine=r=48000 -t 1 "
                           "-c:v ffv1 -c:a pcm_s16le clip.mkv && ffmpeg -nostdin -v error -i clip.mkv f_%d.png")
                              .c_str()),
              0);
    // The keys are given in seconds, so the value follows the clip's clock: 40 a second, or 4 more
    // with each frame at 10 fps.
    RunOk({"render", "clip.mkv", "-o", "lean.mkv", "--keep-size", "--kevra", "0@0s,40@1s", "-q"});
    RunOk({"render", "clip.mkv", "-o", "lean.mov", "--keep-size", "--kevra", "0@0s,40@1s", "-q"});
    // Turns the lossless result back into PNG frames. No effect value is given here, so the second
    // render must leave the pixels alone.
    RunOk({"render", "lean.mkv", "-o", "back_%d.png", "-q", "--keep-size"});
    // The Matroska times are listed as raw pts, to compare with the input's list line for line.
    // The MOV is listed in seconds, and its packets are only counted. Its frames are unpacked at
    // 16 bits a channel so that the codec's loss can be measured finely.
    ASSERT_EQ(
        std::system(("cd " + Quote(dir_.string()) +
                     " && ffprobe -v error -show_entries packet=codec_type,pts -of compact clip.mkv > in.txt"
                     " && ffprobe -v error -show_entries packet=codec_type,pts -of compact lean.mkv > mkv.txt"
                     " && ffprobe -v error -show_entries packet=codec_type,pts_time -of compact lean.mov > mov.txt"
                     " && ffmpeg -nostdin -v error -i lean.mov -pix_fmt rgba64le mov_%d.png")
                        .c_str()),
        0);
    // FFV1 in Matroska keeps every packet's time; both keep the audio.
    EXPECT_EQ(ReadText(Path("mkv.txt")), ReadText(Path("in.txt")));
    // One second at 10 fps makes ten video packets, one a frame.
    EXPECT_EQ(Count(ReadText(Path("mov.txt")), "codec_type=video"), 10);
    EXPECT_EQ(Count(ReadText(Path("mov.txt")), "codec_type=audio"),
              Count(ReadText(Path("in.txt")), "codec_type=audio"));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        // Frame i sits at i / 10 s, where Kevra is 4 * i.
        const std::string n = std::to_string(i + 1);
        // ffmpeg numbers its files from 1 and kevra's sequence from 0, so frame i is f_(i + 1).png
        // here and back_i.png below.
        RunOk({"render", "f_" + n + ".png", "-o", "ref.png", "--keep-size", "--kevra", std::to_string(4 * i)});
        const kevra::Image ref = kevra::ReadPng(Path("ref.png"));
        EXPECT_TRUE(SameImage(kevra::ReadPng(Path("back_" + std::to_string(i) + ".png")), ref));
        const kevra::Image prores = kevra::ReadPng(Path("mov_" + n + ".png"));
        ASSERT_EQ(prores.width, ref.width);
        double worst = 0, worst_alpha = 0;
        for (std::size_t s = 0; s < ref.rgba.size(); ++s) {
            // The two images have different depths, 16 and 8 bits, so each is scaled to the range
            // 0 to 1 before they are compared.
            const double e = std::fabs(prores.rgba[s] / 65535.0 - ref.rgba[s] / 255.0);
            if (s % 4 == 3)
                worst_alpha = std::max(worst_alpha, e);
            else if (ref.rgba[s / 4 * 4 + 3] == 255)
                worst = std::max(worst, e);
        }
        EXPECT_LT(worst, 0.06);
        EXPECT_LT(worst_alpha, 0.003);
    }
}

TEST_F(MediaRenderTest, AVariableFrameRateKeepsItsTimesAndKeysFollowTheVideosClock) {
    // Frames at 0, 0.1, 0.3 and 0.7 s, written with kevra's own writer.
    const int64_t pts[] = {0, 1, 3, 7};
    {
        // With a time base of 1/10 second, a pts of 3 means 0.3 s. The inner scope destroys the
        // writer before the file is rendered.
        kevra::VideoOutputSettings settings;
        settings.width = 40;
        settings.height = 24;
        settings.time_base = {1, 10};
        settings.frame_rate = {10, 1};
        kevra::VideoWriter writer(Path("vfr.mkv"), settings);
        for (int i = 0; i < 4; ++i) {
            // Each frame lasts until the next begins: 1, 2 and 4 ticks. The last has no successor,
            // so it gets 1, and the condition keeps pts[i + 1] inside the array.
            kevra_media_test::WriteVideoFrame(writer, PatternImage(40, 24, 8), pts[i], i < 3 ? pts[i + 1] - pts[i] : 1);
        }
        writer.Finish();
    }
    // At 100 a second the last frame, at 0.7 s, must be rendered at 70. Counting frames at the
    // stated rate of 10 would give 30 there, so the two clocks can't be confused.
    RunOk({"render", "vfr.mkv", "-o", "lean.mkv", "--keep-size", "--kevra", "0@0s,100@1s", "-q"});
    RunOk({"render", "lean.mkv", "-o", "back_%d.png", "--keep-size", "-q"});
    ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) +
                           " && ffprobe -v error -select_streams v -show_entries packet=pts_time -of csv=p=0 lean.mkv"
                           " > times.txt")
                              .c_str()),
              0);
    EXPECT_EQ(ReadText(Path("times.txt")), "0.000000\n0.100000\n0.300000\n0.700000\n");
    kevra::WritePng(Path("frame.png"), PatternImage(40, 24, 8));
    // All four input frames hold the same picture, so the outputs differ through the time alone.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        // At pts[i] / 10 s Kevra is 100 times that.
        RunOk({"render", "frame.png", "-o", "ref.png", "--keep-size", "--kevra", std::to_string(pts[i] * 10)});
        EXPECT_TRUE(
            SameImage(kevra::ReadPng(Path("back_" + std::to_string(i) + ".png")), kevra::ReadPng(Path("ref.png"))));
    }
}

TEST_F(MediaRenderTest, VideoOutputsFromStillsAndTheirRefusals) {
    // An odd size on both sides, so that an even canvas can't come from the input by chance.
    RunOk({"card", "-o", "card.png", "--size", "63x41"});
    // A keyframed lean into H.264: one note, an even canvas, every frame.
    RunResult r = Run({"render", "card.png", "-o", "lean.mp4", "--frames", "6", "--kevra", "0@0,50@5", "-q"});
    ASSERT_EQ(r.status, 0) << r.errors;
    // The full text is compared: the note about alpha must appear once, not once for each of the
    // six frames, and -q doesn't hide it.
    EXPECT_EQ(r.errors, "kevra: note: h264 keeps no alpha: frames are composited over the background\n");
    // With -count_frames ffprobe decodes the stream and counts what it gets, so a frame that can't
    // be decoded isn't taken on trust from the header.
    ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) +
                           " && ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames "
                           "-of csv=p=0 lean.mp4 > probe.txt")
                              .c_str()),
              0);
    const std::string probe = ReadText(Path("probe.txt"));
    int width = 0, height = 0, frames = 0;
    // All three numbers must be parsed before they are used; they start at 0, which would pass the
    // evenness checks.
    ASSERT_EQ(std::sscanf(probe.c_str(), "%d,%d,%d", &width, &height, &frames), 3) << probe;
    EXPECT_EQ(width % 2, 0);
    EXPECT_EQ(height % 2, 0);
    // The canvas must reach the even size by growing, not by cutting a column of the 63.
    EXPECT_GE(width, 63);
    EXPECT_EQ(frames, 6);
    // A bit rate reaches the encoder: a low one makes a small file.
    ASSERT_EQ(
        Run({"render", "card.png", "-o", "low.mp4", "--frames", "6", "--kevra", "0@0,50@5", "--bitrate", "50k", "-q"})
            .status,
        0);
    EXPECT_LT(fs::file_size(Path("low.mp4")), fs::file_size(Path("lean.mp4")));

    // The cases that read lean.mp4 rely on the clip rendered above. One of them names it as both
    // input and output, which must be refused before the file is overwritten.
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *message;
    } cases[] = {
        {{"render", "card.png", "-o", "x.mov", "--codec", "nosuch"},
         2,
         "--codec: 'nosuch' is not a codec kevra writes (prores, ffv1, vp9, png, h264, h265, dnxhr, rawvideo, y4m)"},
        {{"render", "card.png", "-o", "x.mov", "--crf", "20"}, 2, "--crf: the prores codec has no quality setting"},
        {{"render", "card.png", "-o", "x.mov", "--codec", "h264", "--bitrate", "fast"},
         2,
         "--bitrate: 'fast' is not a bit rate (bits a second, such as 8M or 2500k)"},
        {{"render", "card.png", "-o", "x.png", "--codec", "h264"}, 2, "--codec applies to video outputs"},
        {{"render", "lean.mp4", "-o", "lean.mp4"}, 2, "is an input of this run"},
        {{"render", "lean.mp4", "-o", "frame.png"}, 2, "a video's frames go to a video file"},
        {{"render", "card.png", "-o", "x.mov", "--canvas", "10x10", "--keep-size"}, 2, "give one"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        // A single line break means a single line of output, so a refusal must come without extra
        // notes.
        EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
        // x.mov is the output of several cases, and none of them may leave it behind.
        EXPECT_FALSE(fs::exists(Path("x.mov")));
    }
}

}  // namespace
}  // namespace kevra_cli_test
