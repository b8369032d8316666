// kevra's video runs as a user meets them: an output that is the input is
// refused on every path, a clip that ends early or is damaged fails naming
// its file and frame with nothing of the libraries' own on stderr, encoder
// settings are checked before anything renders, and what is written is read
// back by ffprobe and decoded by ffmpeg.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

class VideoCliTest : public CliTest {
protected:
    // Runs a shell command in the scratch directory, its output discarded.
    int Shell(const std::string &command) const {
        return std::system(("cd " + Quote(dir_.string()) + " && (" + command + ") >/dev/null 2>&1").c_str());
    }
    // What ffprobe says of the first video stream: "key=value" lines.
    std::string Probe(const std::string &file, const std::string &entries) const {
        const std::string out = Path(".probe");
        Shell("ffprobe -v error -select_streams v:0 -show_entries stream=" + entries + " -of default=nw=1 " +
              Quote(file) + " > " + Quote(out));
        const std::string text = ReadText(out);
        fs::remove(out);
        return text;
    }
    // Frames ffmpeg decodes from the file without a single error; -1 when
    // it reports one.
    int DecodedFrames(const std::string &file) const {
        const std::string out = Path(".frames");
        const int status = Shell("ffmpeg -nostdin -v error -xerror -i " + Quote(file) +
                                 " -map 0:v:0 -f framemd5 - 2>&1 > " + Quote(out) + " | grep -q . && exit 1; exit 0");
        int frames = 0;
        std::istringstream lines(ReadText(out));
        for (std::string line; std::getline(lines, line);) frames += !line.empty() && line[0] != '#';
        fs::remove(out);
        return status == 0 ? frames : -1;
    }
    // A clip of the test source, made by ffmpeg.
    void MakeClip(const std::string &name, const std::string &codec_args, int frames) const {
        ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=24 -frames:v " +
                        std::to_string(frames) + " " + codec_args + " " + Quote(name)),
                  0);
    }
    void Truncate(const std::string &from, const std::string &to, double fraction) const {
        const std::uintmax_t size = fs::file_size(Path(from));
        ASSERT_EQ(Shell("head -c " + std::to_string(static_cast<std::uintmax_t>(size * fraction)) + " " + Quote(from) +
                        " > " + Quote(to)),
                  0);
    }
    std::string Bytes(const std::string &name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// One line of kevra's own: no library's wording before or after it.
void ExpectOneKevraLine(const std::string &errors) {
    EXPECT_EQ(errors.rfind("kevra: error: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST_F(VideoCliTest, AnOutputThatIsTheInputIsRefusedOnEveryVideoPath) {
    MakeClip("v.mkv", "-c:v ffv1", 8);
    RunOk({"card", "--size", "32x24", "-o", "in_1.png"});
    RunOk({"card", "--size", "32x24", "-o", "in_2.png"});
    const std::string clip = Bytes("v.mkv");
    const std::string frame = Bytes("in_1.png");
    struct Case {
        const char *link, *target;
        std::vector<std::string> args;
    } cases[] = {
        // A frame name of the output pattern that leads to the video in.
        {"f_5.png", "v.mkv", {"render", "v.mkv", "-o", "f_%d.png"}},
        {"g_0003.tif", "v.mkv", {"render", "v.mkv", "-o", "g_%04d.tif"}},
        {"o.mkv", "v.mkv", {"render", "v.mkv", "-o", "o.mkv"}},
        {"s.mkv", "in_1.png", {"render", "in_%d.png", "-o", "s.mkv"}},
        {"t.mov", "in_1.png", {"render", "in_1.png", "-o", "t.mov", "--frames", "3"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.target, Path(c.link));
        const RunResult r = Run(c.args);
        EXPECT_EQ(r.status, 2) << r.errors;
        EXPECT_NE(r.errors.find("is an input of this run"), std::string::npos) << r.errors;
        EXPECT_EQ(Bytes("v.mkv"), clip);
        EXPECT_EQ(Bytes("in_1.png"), frame);
        fs::remove(Path(c.link));
    }
    // Frame names beyond the clip's frames are no clash.
    fs::create_symlink("v.mkv", Path("h_9.png"));
    RunOk({"render", "v.mkv", "-o", "h_%d.png", "-q"});
    EXPECT_EQ(Bytes("v.mkv"), clip);
    EXPECT_TRUE(fs::exists(Path("h_7.png")));
}

TEST_F(VideoCliTest, AClipThatEndsEarlyOrIsDamagedFailsNamingItsFrame) {
    MakeClip("whole.mp4", "-c:v libx264 -pix_fmt yuv420p -movflags +faststart", 48);
    MakeClip("whole.mkv", "-c:v ffv1 -level 3 -slicecrc 1", 48);
    MakeClip("whole.avi", "-c:v mjpeg", 24);
    // y4m has no trailer: its demuxer takes a frame cut short for the end.
    MakeClip("whole.y4m", "-pix_fmt yuv420p", 24);
    for (const char *ext : {"mp4", "mkv", "avi", "y4m"})
        Truncate(std::string("whole.") + ext, std::string("half.") + ext, 0.5);
    // FFV1's slice checksums find bytes changed in the middle of a frame.
    std::string damaged = Bytes("whole.mkv");
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i)
        damaged[i] = static_cast<char>(~damaged[i]);
    WriteBytes(Path("damaged.mkv"), damaged);

    struct Case {
        const char *input;
        int frames;  // rendered from the whole clip; 0: the clip must fail
    } cases[] = {
        {"whole.mp4", 48}, {"whole.mkv", 48}, {"whole.avi", 24},  {"whole.y4m", 24}, {"half.mp4", 0},
        {"half.mkv", 0},   {"half.avi", 0},   {"damaged.mkv", 0}, {"half.y4m", 0},
    };
    for (const Case &c : cases) {
        for (const std::string output : {"out.mkv", "f_%02d.png"}) {
            SCOPED_TRACE(std::string(c.input) + " -> " + output);
            const RunResult r = Run({"render", c.input, "-o", output, "-q", "--kevra", "20"});
            if (c.frames > 0) {
                EXPECT_EQ(r.status, 0) << r.errors;
                EXPECT_EQ(r.errors, "");
                if (output == "out.mkv")
                    EXPECT_EQ(DecodedFrames("out.mkv"), c.frames);
                else
                    EXPECT_TRUE(fs::exists(Path("f_" + std::to_string(c.frames - 1) + ".png")));
            } else {
                EXPECT_EQ(r.status, 1) << r.errors;
                ExpectOneKevraLine(r.errors);
                EXPECT_NE(r.errors.find(c.input), std::string::npos) << r.errors;
                EXPECT_NE(r.errors.find("frame"), std::string::npos) << r.errors;
                EXPECT_FALSE(fs::exists(Path("out.mkv")));
            }
            fs::remove(Path("out.mkv"));
        }
    }
}

// Ctrl-C in a video run keeps the frames encoded so far as a finished
// file under its name, audio cut with them, and says how many; an error
// still leaves nothing (see the damaged clips above).
TEST_F(VideoCliTest, AnInterruptedVideoIsAFinishedFileOfTheFramesSoFar) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=640x360:rate=24 -f lavfi -i "
                    "sine=frequency=440 -t 10 -c:v ffv1 -c:a aac long.mkv"),
              0);
    for (const char *output : {"o.mkv", "o.mp4", "o.mov"}) {
        SCOPED_TRACE(output);
        const pid_t pid = Start({"render", "long.mkv", "-o", output, "--kevra", "30", "--jobs", "1", "-q"});
        ASSERT_GE(pid, 0);
        // Stopped once frames are going into the temporary file (or after twenty seconds).
        const std::string temp_prefix = std::string(".") + output + ".tmp";
        for (int wait = 0; wait < 2000; ++wait) {
            bool encoding = false;
            for (const auto &entry : fs::directory_iterator(dir_)) {
                encoding |= entry.path().filename().string().rfind(temp_prefix, 0) == 0 && entry.file_size() > 50000;
            }
            if (encoding) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid, SIGINT);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const std::string errors = ReadText(Path("errors"));
        // A machine fast enough to finish first has nothing to show.
        if (!WIFSIGNALED(status)) continue;
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        int frames = 0, total = 0;
        const std::string said =
            std::string("kevra: interrupted: ") + output + " is finished with the first %d of %d frames";
        const std::size_t line = errors.find("kevra: interrupted: ");
        ASSERT_NE(line, std::string::npos) << errors;
        ASSERT_EQ(std::sscanf(errors.c_str() + line, said.c_str(), &frames, &total), 2) << errors;
        EXPECT_EQ(total, 240);
        EXPECT_GT(frames, 0);
        EXPECT_EQ(DecodedFrames(output), frames);
        // No temporary file is left, and the audio ends with the video.
        for (const auto &entry : fs::directory_iterator(dir_)) {
            EXPECT_EQ(entry.path().filename().string().rfind(temp_prefix, 0), std::string::npos) << entry.path();
        }
        const std::string probe = Path(".audio");
        Shell(
            "ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -show_entries format=duration "
            "-of default=nw=1:nk=1 " +
            Quote(output) + " > " + Quote(probe));
        double duration = 0;
        const std::string audio = ReadText(probe);
        ASSERT_EQ(audio.rfind("audio\n", 0), 0u) << audio;
        ASSERT_EQ(std::sscanf(audio.c_str() + 6, "%lf", &duration), 1) << audio;
        EXPECT_LT(duration, frames / 24.0 + 0.5);
        fs::remove(Path(output));
    }
}

// The video fuzzer's seeds and the inputs it found: each renders, or fails
// in one line of kevra's own (the sanitizer build runs this too).
TEST_F(VideoCliTest, EveryFuzzSeedRendersOrFailsInKevrasWords) {
    int clips = 0;
    for (const auto &entry : fs::directory_iterator(fs::path(KEVRA_SOURCE_DIR) / "fuzz/video/corpus")) {
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        const std::string ext = name.rfind("found-", 0) == 0 ? ".mkv" : entry.path().extension().string();
        fs::copy_file(entry.path(), Path("in" + ext), fs::copy_options::overwrite_existing);
        const RunResult r = Run({"render", "in" + ext, "-o", "out.mkv", "--kevra", "30", "-q"});
        if (r.status == 0) {
            EXPECT_EQ(r.errors, "");
            EXPECT_GT(DecodedFrames("out.mkv"), 0);
        } else {
            EXPECT_EQ(r.status, 1);
            ExpectOneKevraLine(r.errors);
            EXPECT_FALSE(fs::exists(Path("out.mkv")));
        }
        fs::remove(Path("out.mkv"));
        fs::remove(Path("in" + ext));
        ++clips;
    }
    EXPECT_GE(clips, 18);
}

TEST_F(VideoCliTest, EncoderSettingsAreCheckedBeforeAnythingRenders) {
    MakeClip("v.mkv", "-c:v ffv1", 4);
    struct Case {
        std::vector<std::string> args;
        const char *option;
    } cases[] = {
        {{"-o", "o.mp4", "--crf", "99"}, "--crf"},
        {{"-o", "o.mp4", "--crf", "-5"}, "--crf"},
        {{"-o", "o.mp4", "--crf", "fine"}, "--crf"},
        {{"-o", "o.webm", "--crf", "64"}, "--crf"},
        {{"-o", "o.mkv", "--crf", "20"}, "--crf"},
        {{"-o", "o.mp4", "--bitrate", "5"}, "--bitrate"},
        {{"-o", "o.mp4", "--bitrate", "fast"}, "--bitrate"},
        {{"-o", "o.mp4", "--bitrate", "-8M"}, "--bitrate"},
        {{"-o", "o.mov", "--profile", "ultra"}, "--profile"},
        {{"-o", "o.mp4", "--profile", "hq"}, "--profile"},
        {{"-o", "o.mp4", "--pix-fmt", "rgb24"}, "--pix-fmt"},
        {{"-o", "o.mp4", "--pix-fmt", "nonsense"}, "--pix-fmt"},
        {{"-o", "f_%d.png", "--profile", "hq"}, "--profile"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render", "v.mkv", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.back());
        const RunResult r = Run(args);
        EXPECT_EQ(r.status, 2) << r.errors;
        EXPECT_EQ(r.errors.rfind(std::string("kevra: error: ") + c.option, 0), 0u) << r.errors;
        EXPECT_EQ(Files(), std::vector<std::string>{"v.mkv"});
    }
}

TEST_F(VideoCliTest, ProfilesAndPixelFormatsReachTheFile) {
    RunOk({"card", "--size", "256x120", "-o", "card.png"});
    struct Case {
        std::vector<std::string> args;
        const char *probe;  // codec, profile and pixel format as ffprobe names them
    } cases[] = {
        // A 16-bit render into .mp4 is 8-bit 4:2:0, as players take it; .mkv keeps 10 bits.
        {{"-o", "deep.mp4", "--depth", "16"}, "codec_name=h264\nprofile=High\npix_fmt=yuv420p\n"},
        {{"-o", "deep.mkv", "--codec", "h264", "--depth", "16"},
         "codec_name=h264\nprofile=High 10\npix_fmt=yuv420p10le\n"},
        {{"-o", "full.mp4", "--pix-fmt", "yuv444p"},
         "codec_name=h264\nprofile=High 4:4:4 Predictive\npix_fmt=yuv444p\n"},
        {{"-o", "x265.mp4", "--codec", "h265", "--pix-fmt", "yuv422p10le"},
         "codec_name=hevc\nprofile=Rext\npix_fmt=yuv422p10le\n"},
        {{"-o", "4444.mov"}, "codec_name=prores\nprofile=4444\npix_fmt=yuva444p12le\n"},
        {{"-o", "xq.mov", "--profile", "4444xq"}, "codec_name=prores\nprofile=XQ\npix_fmt=yuva444p12le\n"},
        {{"-o", "hq.mov", "--profile", "hq"}, "codec_name=prores\nprofile=HQ\npix_fmt=yuv422p10le\n"},
        {{"-o", "standard.mov", "--profile", "standard"}, "codec_name=prores\nprofile=Standard\npix_fmt=yuv422p10le\n"},
        {{"-o", "proxy.mov", "--profile", "proxy"}, "codec_name=prores\nprofile=Proxy\npix_fmt=yuv422p10le\n"},
        {{"-o", "lt.mxf", "--profile", "lt"}, "codec_name=prores\nprofile=LT\npix_fmt=yuv422p10le\n"},
        {{"-o", "dnxhr.mov", "--codec", "dnxhr"}, "codec_name=dnxhd\nprofile=DNXHR HQ\npix_fmt=yuv422p\n"},
        {{"-o", "hqx.mxf", "--codec", "dnxhr", "--profile", "hqx"},
         "codec_name=dnxhd\nprofile=DNXHR HQX\npix_fmt=yuv422p10le\n"},
        {{"-o", "444.mxf", "--codec", "dnxhr", "--profile", "444"},
         "codec_name=dnxhd\nprofile=DNXHR 444\npix_fmt=yuv444p10le\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = {"render", "card.png", "--frames", "3", "--keep-size", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.errors;
        EXPECT_EQ(Probe(c.args[1], "codec_name,profile,pix_fmt"), c.probe);
        EXPECT_EQ(DecodedFrames(c.args[1]), 3);
    }
    // DNxHR's smallest frame, refused before anything renders.
    RunOk({"card", "--size", "64x48", "-o", "small.png"});
    const RunResult r = Run({"render", "small.png", "-o", "small.mov", "--codec", "dnxhr", "--keep-size", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.errors.find("dnxhr needs frames of at least 256 x 120"), std::string::npos) << r.errors;
    EXPECT_FALSE(fs::exists(Path("small.mov")));
}

TEST_F(VideoCliTest, EveryListedCodecAndFrameSizeWritesAPlayableFile) {
    RunOk({"card", "--size", "1x1", "-o", "dot.png"});
    RunOk({"card", "--size", "30000x1", "-o", "wide.png"});
    RunOk({"card", "--size", "1x2000", "-o", "tall.png"});
    RunOk({"card", "--size", "64x48", "-o", "card.png"});
    struct Case {
        const char *input, *output, *codec;
        const char *probe;  // what ffprobe says of the stream
    } cases[] = {
        {"dot.png", "dot.mkv", "", "codec_name=ffv1\nwidth=1\nheight=1\n"},
        {"wide.png", "wide.mkv", "", "codec_name=ffv1\nwidth=30000\nheight=1\n"},
        {"tall.png", "tall.mkv", "", "codec_name=ffv1\nwidth=1\nheight=2000\n"},
        {"card.png", "png.mkv", "png", "codec_name=png\nwidth=64\nheight=48\n"},
        {"card.png", "png.mov", "png", "codec_name=png\nwidth=64\nheight=48\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--keep-size", "--frames", "3", "-q"};
        if (*c.codec != '\0') args.insert(args.end(), {"--codec", c.codec});
        RunOk(args);
        EXPECT_EQ(Probe(c.output, "codec_name,width,height"), c.probe);
        EXPECT_EQ(DecodedFrames(c.output), 3);
    }
}

// What ffprobe says of each stream of a file: "codec start duration" per
// line, video first; "" when there is no such stream.
std::string StreamTimes(const std::string &file, const char *kind) {
    return Capture(std::string("ffprobe -v error -select_streams ") + kind +
                   " -show_entries stream=codec_name,start_time,duration -of csv=p=0 " + Quote(file));
}

// --audio and trimmed clips, read back by ffprobe: the audio the container
// refuses is transcoded, copy and aac are kept or refused before anything
// renders, and a trimmed clip's audio is the frames' own span, starting and
// ending with the video.
TEST_F(VideoCliTest, AudioFollowsTheChoiceAndTheFramesKept) {
    // Two seconds at 24 frames a second, with 48 kHz stereo.
    for (const char *clip : {"pcm.mov", "aac.mov"}) {
        ASSERT_EQ(Shell(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=24 -f lavfi -i "
                                    "sine=f=440:r=48000 -ac 2 -t 2 -c:v ffv1 -c:a ") +
                        (clip[0] == 'p' ? "pcm_s16le " : "aac ") + clip),
                  0);
    }
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *codec;  // the audio that arrives; "" for none
        double start, duration;
        const char *note;  // a note on stderr; "" for none
    } cases[] = {
        {{"pcm.mov", "-o", "o.mp4"}, 0, "aac", 0, 2, "transcoded to AAC at 128 kb/s: .mp4 files cannot hold it"},
        {{"pcm.mov", "-o", "o.mp4", "--audio", "copy"}, 2, "", 0, 0, "--audio copy: .mp4 files cannot hold pcm_s16le"},
        {{"pcm.mov", "-o", "o.mp4", "--audio", "none"}, 0, "", 0, 0, ""},
        {{"pcm.mov", "-o", "o.mov"}, 0, "pcm_s16le", 0, 2, ""},
        {{"aac.mov", "-o", "o.mov", "--audio", "aac"}, 0, "aac", 0, 2, ""},
        {{"pcm.mov", "-o", "o.webm", "--audio", "aac"}, 2, "", 0, 0, "--audio aac: .webm files cannot hold AAC"},
        {{"pcm.mov", "-o", "o.y4m", "--audio", "copy"}, 2, "", 0, 0, "--audio copy: .y4m files hold no audio; give "},
        {{"pcm.mov", "-o", "o.mov", "--audio", "loud"}, 2, "", 0, 0, "--audio: 'loud' is not copy, aac or none"},
        {{"pcm.mov", "-o", "f_%02d.png", "--audio", "aac"}, 2, "", 0, 0, "--audio applies to video outputs"},
        {{"pcm.mov", "-o", "o.mov", "--start", "12", "--end", "35"}, 0, "pcm_s16le", 0, 1, ""},
        {{"pcm.mov", "-o", "o.mp4", "--frames", "12-35"}, 0, "aac", 0, 1, "transcoded to AAC"},
        {{"aac.mov", "-o", "o.mov", "--start", "12", "--frames", "24"}, 0, "aac", 0, 1, "to cut it at the frames kept"},
        {{"aac.mov", "-o", "o.mov", "--start", "12", "--end", "35", "--audio", "copy"},
         0,
         "aac",
         0,
         1,
         "copied whole packets at a time"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("-q");
        std::string trace;
        for (const std::string &a : c.args) trace += a + " ";
        SCOPED_TRACE(trace);
        const std::string out = c.args[2];
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, c.status) << r.errors;
        EXPECT_NE(r.errors.find(c.note), std::string::npos) << r.errors;
        if (c.status != 0) {
            EXPECT_FALSE(fs::exists(Path(out)));
            continue;
        }
        const std::string audio = StreamTimes(Path(out), "a");
        if (*c.codec == '\0') {
            EXPECT_EQ(audio, "");
            continue;
        }
        double start = -1, duration = -1, video_start = -1, video_duration = -1;
        char codec[32] = {};
        ASSERT_EQ(std::sscanf(audio.c_str(), "%31[^,],%lf,%lf", codec, &start, &duration), 3) << audio;
        ASSERT_EQ(std::sscanf(StreamTimes(Path(out), "v").c_str(), "%*[^,],%lf,%lf", &video_start, &video_duration), 2);
        EXPECT_STREQ(codec, c.codec);
        // In sync: both start together and end together (AAC within its
        // last frame; copied packets within one at each end).
        const bool packets = trace.find("copy") != std::string::npos;
        EXPECT_NEAR(start, video_start, 0.001);
        EXPECT_NEAR(video_duration, c.duration, 0.001);
        if (packets) {
            EXPECT_GE(duration, c.duration - 0.001);
            EXPECT_LE(duration, c.duration + 2 * 1024 / 48000.0);
        } else {
            EXPECT_NEAR(duration, c.duration, 0.001);
        }
        fs::remove(Path(out));
    }
    // PCM is cut at the sample: the very samples of frames 12 to 35.
    RunOk({"render", "pcm.mov", "-o", "cut.mov", "--start", "12", "--end", "35", "-q"});
    const std::string kevra = Capture("ffmpeg -v error -i " + Quote(Path("cut.mov")) + " -map 0:a -f s16le - | md5sum");
    const std::string ffmpeg = Capture("ffmpeg -v error -i " + Quote(Path("pcm.mov")) +
                                       " -map 0:a -af atrim=start_sample=24000:end_sample=72000 -f s16le - | md5sum");
    EXPECT_EQ(kevra, ffmpeg);
    // Images have no audio to carry.
    RunOk({"card", "--size", "32x24", "-o", "card.png"});
    const RunResult r = Run({"render", "card.png", "-o", "o.mp4", "--frames", "3", "--audio", "aac", "-q"});
    EXPECT_EQ(r.status, 2);
    ExpectOneKevraLine(r.errors);
}

// NUT and y4m, the containers ffmpeg users pipe, to standard output and to
// files, read by ffmpeg: NUT holds the render's RGBA exactly (the same
// frames as lossless FFV1), y4m 4:2:0; a reader that closes the pipe early
// fails the run in kevra's words.
TEST_F(VideoCliTest, VideoGoesThroughPipesAsNutAndY4m) {
    MakeClip("v.mkv", "-c:v ffv1 -pix_fmt bgra", 6);
    RunOk({"render", "v.mkv", "-o", "ref.mkv", "--kevra", "30", "-q"});
    auto frames = [&](const std::string &source) {
        return Capture("cd " + Quote(dir_.string()) + " && " + source +
                       " | ffmpeg -v error -i - -map 0:v -pix_fmt rgba -f framemd5 - | grep -v '^#'");
    };
    const std::string kevra = Quote(KEVRA_CLI) + " render v.mkv --kevra 30 -q ";
    const std::string reference = frames("cat ref.mkv");
    ASSERT_EQ(std::count(reference.begin(), reference.end(), '\n'), 6) << reference;
    struct Case {
        const char *output;  // the command's output options
        const char *file;    // the file written; "" for standard output
        const char *codec;
        const char *pix_fmt;
        bool exact;  // the frames as the render's, sample for sample
    } cases[] = {
        {"-o - --format nut", "", "rawvideo", "rgba", true},
        {"-o - --format y4m", "", "rawvideo", "yuv420p", false},
        {"-o - --format mkv", "", "ffv1", "bgra", true},
        {"-o o.nut", "o.nut", "rawvideo", "rgba", true},
        {"-o o.y4m --pix-fmt yuv444p", "o.y4m", "rawvideo", "yuv444p", false},
        {"-o o.y4m --pix-fmt yuv420p10le", "o.y4m", "rawvideo", "yuv420p10le", false},
        {"-o o.nut --codec ffv1", "o.nut", "ffv1", "bgra", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const std::string source = *c.file == '\0' ? kevra + c.output : kevra + c.output + " && cat " + c.file;
        const std::string got = frames(source);
        EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 6) << got;
        if (c.exact) EXPECT_EQ(got, reference);
        const std::string probe =
            Capture("cd " + Quote(dir_.string()) + " && " + source +
                    " | ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,pix_fmt -of csv=p=0 -");
        EXPECT_EQ(probe, std::string(c.codec) + "," + c.pix_fmt + "\n");
        if (*c.file != '\0') fs::remove(Path(c.file));
    }
    // A reader that stops early.
    MakeClip("long.mkv", "-c:v ffv1", 96);
    for (const char *format : {"nut", "y4m"}) {
        SCOPED_TRACE(format);
        const std::string errors = Path(".errors");
        const int status = std::system(("cd " + Quote(dir_.string()) + " && { " + Quote(KEVRA_CLI) +
                                        " render long.mkv -q -o - --format " + format + " 2>" + Quote(errors) +
                                        "; echo $? > status; } | head -c 1000 > /dev/null")
                                           .c_str());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ReadText(Path("status")), "1\n");
        const std::string text = ReadText(errors);
        EXPECT_NE(text.find("kevra: error: cannot write standard output: "), std::string::npos) << text;
        EXPECT_EQ(text.find("Broken pipe"), std::string::npos) << text;
    }
    // A container that seeks back to finish is refused on a pipe before anything renders, and
    // written when standard output is a file.
    for (const std::string format : {"mp4", "mov"}) {
        SCOPED_TRACE(format);
        const std::string render = Quote(KEVRA_CLI) + " render v.mkv -q -o - --format " + format;
        const int status = std::system(
            ("cd " + Quote(dir_.string()) + " && { " + render + " 2>.errors; echo $? > status; } | wc -c > piped")
                .c_str());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ReadText(Path("status")), "2\n");
        EXPECT_EQ(ReadText(Path("piped")), "0\n");
        EXPECT_EQ(ReadText(Path(".errors")), "kevra: error: --format " + format + ": ." + format +
                                                 " files seek back to finish and standard output here cannot: give "
                                                 "--format nut, y4m or mkv for a pipe, or -o FILE\n");
        ASSERT_EQ(Shell(render + " > redirected." + format), 0);
        EXPECT_EQ(Probe("redirected." + format, "codec_type"), "codec_type=video\n");
    }
}

}  // namespace
}  // namespace kevra_cli_test
