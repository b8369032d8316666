// What a video carries in and out of kevra, as independent readers read it
// back (ffprobe for video, oiiotool for EXR and DPX): a clip's start
// timecode (the container's, else the codec bitstream's), through trims and
// into each frame written as an image, drop-frame kept drop-frame; a
// sequence's first timecode, its frame rate and its pixel aspect into a
// video; the EXR windows of a video's frames.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <utility>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

// Fields of a bitstream, most significant bit first: (value, width) pairs.
std::string Bits(std::initializer_list<std::pair<int, int>> fields) {
    std::string bits;
    for (const auto &[value, width] : fields) {
        for (int b = width - 1; b >= 0; --b) bits += (value >> b & 1) != 0 ? '1' : '0';
    }
    return bits;
}

// An SEI NAL unit of one message, after its start code: the NAL header,
// the payload's type and size, its bits ended by a one and zeros, the stop
// bit; a 3 goes after two zero bytes that a byte up to 3 follows
// (emulation prevention).
std::string SeiNal(const std::string &header, int type, std::string bits) {
    bits += '1';
    bits.resize((bits.size() + 7) / 8 * 8, '0');
    std::string payload;
    for (std::size_t i = 0; i < bits.size(); i += 8)
        payload += static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2));
    const std::string rbsp =
        std::string(1, static_cast<char>(type)) + static_cast<char>(payload.size()) + payload + "\x80";
    std::string nal = header;
    int zeros = 0;
    for (const char c : rbsp) {
        if (zeros >= 2 && static_cast<unsigned char>(c) <= 3) nal += '\x03', zeros = 0;
        nal += c;
        zeros = c == 0 ? zeros + 1 : 0;
    }
    return nal;
}

// H.264's picture timing of a progressive frame with a full clock
// timestamp; without HRD parameters its time offset has 24 bits.
std::string H264TimingSei(int hours, int minutes, int seconds, int frames) {
    return SeiNal("\x06", 1,
                  Bits({{0, 4},
                        {1, 1},
                        {0, 2},
                        {0, 1},
                        {0, 5},
                        {1, 1},
                        {0, 1},
                        {0, 1},
                        {frames, 8},
                        {seconds, 6},
                        {minutes, 6},
                        {hours, 5},
                        {0, 24}}));
}

// HEVC's time code SEI (a prefix SEI): one full clock timestamp, no offset.
std::string HevcTimeCodeSei(int hours, int minutes, int seconds, int frames) {
    return SeiNal(std::string("\x4e\x01", 2), 136,
                  Bits({{1, 2},
                        {1, 1},
                        {0, 1},
                        {0, 5},
                        {1, 1},
                        {0, 1},
                        {0, 1},
                        {frames, 9},
                        {seconds, 6},
                        {minutes, 6},
                        {hours, 5},
                        {0, 5}}));
}

class VideoMetadataTest : public CliTest {
protected:
    // A clip of testsrc's frames made by ffmpeg, with a start timecode
    // unless it is empty (in an MPEG-2 stream's GOP headers too).
    void MakeClip(const std::string &name, const char *rate, int frames, const std::string &timecode,
                  const char *codec = "ffv1") const {
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=" + std::string(rate) + " -frames:v " + std::to_string(frames) +
               (timecode.empty() ? "" : " -timecode " + Quote(timecode)) + " -c:v " + codec + " " + Quote(Path(name)));
    }
    void Ffmpeg(const std::string &args) const {
        const std::string command = "cd " + Quote(dir_.string()) + " && ffmpeg -nostdin -v error -y " + args;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    // A clip at 25 frames a second whose first frame's SEI states
    // 01:02:03:04, in a container that states none. No encoder here writes
    // one: libx264's own picture timing (pic-struct) is rewritten with it,
    // and libx265's first frame gets a time code SEI before its slice.
    void MakeSeiClip(const std::string &name, bool hevc) const {
        const std::string raw = hevc ? "plain.hevc" : "plain.h264", timed = "timed." + raw.substr(6);
        Ffmpeg("-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 10 " +
               std::string(hevc ? "-c:v libx265 -x265-params log-level=none:bframes=0 "
                                : "-c:v libx264 -bf 0 -x264-params pic-struct=1 ") +
               raw);
        std::string stream = ReadText(Path(raw));
        const std::string start("\x00\x00\x01", 3);
        if (hevc) {
            std::size_t at = stream.find(start);
            while (at != std::string::npos && (static_cast<unsigned char>(stream[at + 3]) >> 1 & 63) >= 32)
                at = stream.find(start, at + 3);
            ASSERT_NE(at, std::string::npos);
            stream.insert(at, start + HevcTimeCodeSei(1, 2, 3, 4) + '\0');
        } else {
            // x264's picture timing of a frame without a clock timestamp.
            const std::string plain = start + std::string("\x06\x01\x01\x04\x80", 5);
            const std::size_t at = stream.find(plain);
            ASSERT_NE(at, std::string::npos);
            stream.replace(at, plain.size(), start + H264TimingSei(1, 2, 3, 4));
        }
        std::ofstream(Path(timed), std::ios::binary) << stream;
        Ffmpeg("-framerate 25 -i " + timed + " -c copy " + Quote(Path(name)));
    }
    // The MD5 of each frame as ffmpeg decodes it.
    std::vector<std::string> FrameHashes(const std::string &name) const {
        std::istringstream lines(Capture("ffmpeg -v error -i " + Quote(Path(name)) + " -f framemd5 -"));
        std::vector<std::string> hashes;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
        }
        return hashes;
    }
    // The timecode of a clip's first frame, as ffprobe decodes it: "1,"
    // (a key frame) then its timecode tag.
    std::string FirstFrameTimecode(const std::string &name) const {
        std::istringstream lines(Capture(
            "ffprobe -v error -show_entries frame=key_frame:frame_tags=timecode -of csv=p=0 " + Quote(Path(name))));
        std::string line;
        while (std::getline(lines, line) && line.empty()) {
        }
        return line;
    }
    void Oiiotool(const std::string &args) const {
        ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) + " && oiiotool " + args).c_str()), 0) << args;
    }
    // The timecodes ffprobe finds in a video: its video stream's and the file's.
    std::set<std::string> ProbedTimecodes(const std::string &name) const {
        std::istringstream lines(
            Capture("ffprobe -v error -show_entries stream_tags=timecode:format_tags=timecode -of default=nw=1:nk=1 " +
                    Quote(Path(name))));
        std::set<std::string> found;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) found.insert(line);
        }
        return found;
    }
    std::string Info(const std::string &name) const { return Capture("oiiotool --info -v " + Quote(Path(name))); }
    // Runs kevra and expects success; notes (an encoder keeps no alpha) are allowed.
    void Render(const std::vector<std::string> &args) const {
        const RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.errors;
    }
};

std::set<std::string> Timecodes(const std::string &timecode) {
    return timecode.empty() ? std::set<std::string>{} : std::set<std::string>{timecode};
}

TEST_F(VideoMetadataTest, AClipsTimecodeReachesTheVideoWrittenShiftedByItsTrim) {
    // Drop-frame: after 00:00:59;29 comes 00:01:00;02.
    MakeClip("df.mov", "30000/1001", 8, "00:00:59;28");
    MakeClip("pal.mkv", "25", 30, "10:00:00:00");
    MakeClip("plain.mkv", "25", 10, "");
    MakeClip("night.mkv", "25", 15, "23:59:59:20");
    // Timecodes only the codec's bitstream holds: MPEG-2's GOP header in an
    // MPEG program stream, H.264's picture timing and HEVC's time code SEI
    // in MP4; a container's wins over the bitstream's.
    MakeClip("gop.mpg", "25", 10, "01:02:03:04", "mpeg2video");
    MakeClip("dfgop.mpg", "30000/1001", 8, "00:00:59;28", "mpeg2video");
    MakeSeiClip("sei.mp4", false);
    MakeSeiClip("hevc.mp4", true);
    Ffmpeg("-i gop.mpg -c copy -timecode 05:00:00:00 both.mov");
    for (const char *clip : {"gop.mpg", "sei.mp4", "hevc.mp4"}) {
        EXPECT_EQ(ProbedTimecodes(clip), Timecodes("")) << clip;
        EXPECT_EQ(FirstFrameTimecode(clip), "1,01:02:03:04,") << clip;
    }
    EXPECT_EQ(ProbedTimecodes("both.mov"), Timecodes("05:00:00:00"));
    struct Case {
        const char *input, *output;
        std::vector<std::string> args;
        const char *timecode;  // "": none
    } cases[] = {
        {"df.mov", "whole.mov", {}, "00:00:59;28"},
        {"df.mov", "frames.mp4", {"--start", "2"}, "00:01:00;02"},
        {"df.mov", "timecode.mkv", {"--start", "00:01:00;03"}, "00:01:00;03"},
        {"pal.mkv", "second.mxf", {"--start", "10:00:01:00"}, "10:00:01:00"},
        {"pal.mkv", "range.webm", {"--frames", "10:00:00:05-10:00:00:09"}, "10:00:00:05"},
        {"plain.mkv", "none.mov", {"--start", "00:00:00:05"}, ""},
        // Past midnight the clip's timecodes start again.
        {"night.mkv", "morning.mov", {"--start", "00:00:00:02"}, "00:00:00:02"},
        {"night.mkv", "midnight.mkv", {"--start", "4"}, "23:59:59:24"},
        {"gop.mpg", "gop.mov", {"--start", "2"}, "01:02:03:06"},
        {"gop.mpg", "gop.mkv", {"--start", "01:02:03:05"}, "01:02:03:05"},
        {"dfgop.mpg", "dfgop.mov", {"--start", "2"}, "00:01:00;02"},
        {"sei.mp4", "sei.mov", {"--start", "1"}, "01:02:03:05"},
        {"hevc.mp4", "hevc.mkv", {}, "01:02:03:04"},
        {"both.mov", "both.mkv", {}, "05:00:00:00"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--kevra", "20", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Render(args);
        EXPECT_EQ(ProbedTimecodes(c.output), Timecodes(c.timecode));
    }
    // QuickTime and MP4 hold it as a timecode track.
    for (const char *output : {"whole.mov", "frames.mp4"}) {
        EXPECT_NE(Capture("ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 " + Quote(Path(output)))
                      .find("tmcd"),
                  std::string::npos)
            << output;
    }
    // The plain clip's timecodes count from its start, as before.
    EXPECT_EQ(Capture("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                      Quote(Path("none.mov"))),
              "5\n");
    // A tag that is no timecode at the clip's rate is said, and carried nowhere.
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -i " + Quote(Path("plain.mkv")) +
                           " -c copy -metadata timecode='01:00:00;00' " + Quote(Path("odd.mkv")))
                              .c_str()),
              0);
    // An MPEG-2 stream cut at an open GOP: its decoder drops the frames
    // before the GOP's I frame in display order, the first of which the
    // GOP's timecode names.
    Ffmpeg(
        "-f lavfi -i testsrc=size=64x48:rate=25 -frames:v 60 -c:v mpeg2video -bf 2 -g 12 -timecode 10:00:00:00 "
        "open.ts");
    Ffmpeg("-ss 1.5 -i open.ts -c copy cut.ts");
    const std::vector<std::string> whole = FrameHashes("open.ts"), cut = FrameHashes("cut.ts");
    ASSERT_FALSE(cut.empty());
    const auto first = std::find(whole.begin(), whole.end(), cut.front()) - whole.begin();
    ASSERT_GT(first, 0);
    ASSERT_LT(first, 25 * 60);
    char expected[32];
    std::snprintf(expected, sizeof expected, "10:00:%02d:%02d", static_cast<int>(first / 25),
                  static_cast<int>(first % 25));
    EXPECT_NE(FirstFrameTimecode("cut.ts"), "1," + std::string(expected) + ",");  // the GOP's, not the frame's
    Render({"render", "cut.ts", "-o", "cut.mov", "-q"});
    EXPECT_EQ(ProbedTimecodes("cut.mov"), Timecodes(expected));
    const RunResult odd = Run({"render", "odd.mkv", "-o", "odd.mov", "--start", "00:00:00:02"});
    ASSERT_EQ(odd.status, 0) << odd.errors;
    EXPECT_NE(odd.errors.find("note: the clip's timecode '01:00:00;00' is drop-frame, which only rates of 29.97 "
                              "frames a second and its multiples count, not 25: its outputs carry none"),
              std::string::npos)
        << odd.errors;
    EXPECT_EQ(ProbedTimecodes("odd.mov"), Timecodes(""));
}

TEST_F(VideoMetadataTest, TimecodesThatNameNoFrameOfTheClipAreRefused) {
    MakeClip("df.mov", "30000/1001", 8, "00:00:59;28");
    MakeClip("pal.mkv", "25", 30, "10:00:00:00");
    struct Case {
        const char *input, *option, *value, *message;
    } cases[] = {
        {"df.mov", "--start", "00:00:00:05",
         "--start: '00:00:00:05' is before the clip's first frame, whose timecode is 00:00:59;28"},
        {"df.mov", "--end", "00:01:00;00", "'00:01:00;00' is a label drop-frame timecode skips"},
        {"pal.mkv", "--start", "10:00:00;05", "'10:00:00;05' is drop-frame, which only rates of 29.97"},
        {"pal.mkv", "--start", "10:00:00:25", "'10:00:00:25' counts frame 25 of a second of 25"},
        {"pal.mkv", "--frames", "10:00:61:00-10:00:62:00", "'10:00:61:00' is not a time of day"},
        {"pal.mkv", "--start", "10:00", "'10:00' is not a timecode HH:MM:SS:FF"},
        // One frame, no range, is what --start takes.
        {"pal.mkv", "--start", "abc",
         "--start: 'abc' is not a frame of the video: give a frame number from 0 to 1000000000 or a timecode "
         "HH:MM:SS:FF, like 47 or 00:00:01:00\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const RunResult r = Run({"render", c.input, "-o", "out.mov", c.option, c.value});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(Path("out.mov")));
    }
}

// The time and flags word of an EXR's timeCode, as OpenImageIO reads it.
unsigned TimecodeWord(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    const OIIO::ParamValue *tc = in ? in->spec().find_attribute("smpte:TimeCode", OIIO::TypeTimeCode) : nullptr;
    return tc != nullptr ? static_cast<const unsigned *>(tc->data())[0] : 0;
}

TEST_F(VideoMetadataTest, FramesOfAClipCarryTheirOwnTimecodesAndASequenceGivesAVideoItsFirst) {
    MakeClip("df.mov", "30000/1001", 4, "00:00:59;28");
    Render({"render", "df.mov", "-o", "f.%d.dpx", "--kevra", "20", "-q"});
    Render({"render", "df.mov", "-o", "f.%d.exr", "--kevra", "20", "-q"});
    const char *dpx[] = {"00:00:59;28", "00:00:59;29", "00:01:00;02", "00:01:00;03"};
    const char *exr[] = {"00:00:59:28", "00:00:59:29", "00:01:00:02", "00:01:00:03"};
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        const std::string name = "f." + std::to_string(n);
        EXPECT_NE(Info(name + ".dpx").find(std::string("dpx:TimeCode: \"") + dpx[n] + "\""), std::string::npos)
            << Info(name + ".dpx");
        EXPECT_NE(Info(name + ".exr").find(std::string("smpte:TimeCode: ") + exr[n]), std::string::npos)
            << Info(name + ".exr");
        // OpenEXR's drop-frame flag, which oiiotool does not print.
        EXPECT_NE(TimecodeWord(Path(name + ".exr")) & 0x40, 0u);
    }
    // Beside the timecode, the rate it counts at.
    EXPECT_NE(Info("f.0.exr").find("FramesPerSecond: 30000/1001"), std::string::npos) << Info("f.0.exr");
    EXPECT_NE(Info("f.0.dpx").find("dpx:FrameRate: 29.97"), std::string::npos) << Info("f.0.dpx");

    // Sequences into video: the first frame's timecode, at the video's rate.
    Oiiotool("--pattern checker 64x48 4 -d half --attrib:type=timecode smpte:TimeCode 10:00:00:00 -o p.0.exr");
    Oiiotool("p.0.exr -o p.1.exr");
    Oiiotool("--pattern checker 64x48 4 -d uint10 --attrib:type=timecode smpte:TimeCode 23:59:59:23 -o d.0.dpx");
    Oiiotool("--pattern checker 64x48 4 -d half --attrib:type=timecode smpte:TimeCode 10:00:00:29 -o late.0.exr");
    struct Case {
        const char *input, *fps, *output, *timecode;
    } cases[] = {
        {"f.%d.exr", "30000/1001", "df.mp4", "00:00:59;28"},
        {"f.%d.dpx", "30000/1001", "df.mkv", "00:00:59;28"},
        {"p.%d.exr", "24", "plate.mov", "10:00:00:00"},
        {"d.%d.dpx", "24", "scan.mkv", "23:59:59:23"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        Render({"render", c.input, "-o", c.output, "--fps", c.fps, "--kevra", "20", "-q"});
        EXPECT_EQ(ProbedTimecodes(c.output), Timecodes(c.timecode));
    }
    const RunResult late = Run({"render", "late.%d.exr", "-o", "late.mov", "--fps", "24", "--kevra", "20"});
    ASSERT_EQ(late.status, 0) << late.errors;
    EXPECT_NE(late.errors.find("the first frame's timecode '10:00:00:29' counts frame 29 of a second of 24 (--fps "
                               "24): the video carries none"),
              std::string::npos)
        << late.errors;
    EXPECT_EQ(ProbedTimecodes("late.mov"), Timecodes(""));
}

TEST_F(VideoMetadataTest, ASequencesOwnFrameRateIsTheRunsUnlessFpsIsGiven) {
    const std::string pattern = "--pattern checker 64x48 4 ";
    for (int n = 0; n < 2; ++n) {
        const std::string f = std::to_string(n);
        // 10:00:00:24 is a timecode at 25 frames a second, not at 24.
        Oiiotool(pattern +
                 "-d half --attrib:type=rational FramesPerSecond 25/1 --attrib:type=timecode "
                 "smpte:TimeCode 10:00:00:24 -o pal." +
                 f + ".exr");
        Oiiotool(pattern + "-d uint10 --attrib:type=float dpx:FrameRate 24 -o film." + f + ".dpx");
        Oiiotool(pattern + "-d uint10 --attrib:type=float dpx:TemporalFrameRate 23.976 -o ntsc." + f + ".dpx");
        Oiiotool(pattern + "-d uint8 -o plain." + f + ".png");
    }
    struct Case {
        const char *input, *output;
        std::vector<std::string> args;
        const char *rate, *timecode;
    } cases[] = {
        {"pal.%d.exr", "pal.mp4", {}, "25/1", "10:00:00:24"},
        {"film.%d.dpx", "film.mov", {}, "24/1", ""},
        {"ntsc.%d.dpx", "ntsc.mkv", {}, "24000/1001", ""},
        {"pal.0.exr", "still.mov", {"--frames", "3"}, "25/1", "10:00:00:24"},
        {"pal.%d.exr", "given.mp4", {"--fps", "30"}, "30/1", "10:00:00:24"},
        {"plain.%d.png", "plain.mp4", {}, "30/1", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--kevra", "20", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Render(args);
        EXPECT_EQ(Capture("ffprobe -v error -select_streams v -show_entries stream=r_frame_rate,avg_frame_rate -of "
                          "csv=p=0 " +
                          Quote(Path(c.output))),
                  std::string(c.rate) + "," + c.rate + "\n");
        EXPECT_EQ(ProbedTimecodes(c.output), Timecodes(c.timecode));
    }
    // Into image frames too, keys in seconds count at it: frame 1 of a key
    // at 0.04 s is the key's value at 25 frames a second, not at 30.
    for (const char *fps : {"", "25", "30"}) {
        std::vector<std::string> args = {"render",  "pal.%d.exr",     "-o", "keyed" + std::string(fps) + ".%d.png",
                                         "--kevra", "0@0s,100@0.04s", "-q"};
        if (*fps != '\0') args.insert(args.end(), {"--fps", fps});
        Render(args);
    }
    EXPECT_EQ(ReadText(Path("keyed.1.png")), ReadText(Path("keyed25.1.png")));
    EXPECT_NE(ReadText(Path("keyed.1.png")), ReadText(Path("keyed30.1.png")));
    // Frames written from such a sequence state its rate in the other format's words.
    Render({"render", "pal.%d.exr", "-o", "pal.%d.dpx", "--kevra", "20", "-q"});
    EXPECT_NE(Info("pal.0.dpx").find("dpx:FrameRate: 25"), std::string::npos) << Info("pal.0.dpx");
    Render({"render", "ntsc.%d.dpx", "-o", "ntsc.%d.exr", "--kevra", "20", "-q"});
    EXPECT_NE(Info("ntsc.0.exr").find("FramesPerSecond: 24000/1001"), std::string::npos) << Info("ntsc.0.exr");
}

TEST_F(VideoMetadataTest, ASequencesPixelAspectReachesTheVideoStreamAndCodec) {
    RunOk({"card", "-o", "card.png", "--size", "96x64"});
    for (const char *ext : {"exr", "dpx", "png"}) {
        for (int n = 0; n < 2; ++n) {
            Oiiotool("card.png --attrib:type=float PixelAspectRatio 2 -o wide." + std::to_string(n) + "." + ext);
            Oiiotool("card.png -o square." + std::to_string(n) + "." + ext);
        }
    }
    // Width and aspect ratio as the stream states them, and as the codec's
    // own bitstream does (H.264 without its container).
    auto stream = [&](const std::string &name) {
        return Capture(
            "ffprobe -v error -select_streams v -show_entries stream=width,sample_aspect_ratio -of csv=p=0 " +
            Quote(Path(name)));
    };
    auto codec = [&](const std::string &name) {
        return Capture("ffmpeg -v error -i " + Quote(Path(name)) + " -c copy -bsf:v h264_mp4toannexb -f h264 - | " +
                       "ffprobe -v error -show_entries stream=sample_aspect_ratio -of csv=p=0 -");
    };
    Render({"render", "square.%d.png", "-o", "told.mp4", "--kevra", "30", "--pixel-aspect", "2/1", "-q"});
    Render({"render", "square.%d.png", "-o", "plain.mp4", "--kevra", "30", "-q"});
    ASSERT_NE(stream("told.mp4"), stream("plain.mp4"));
    ASSERT_NE(stream("told.mp4").find(",2:1"), std::string::npos) << stream("told.mp4");
    struct Case {
        const char *input, *output;
        std::vector<std::string> args;
        const char *as_rendered;
    } cases[] = {
        {"wide.%d.exr", "exr.mp4", {}, "told.mp4"},
        {"wide.%d.dpx", "dpx.mp4", {}, "told.mp4"},
        {"wide.%d.png", "png.mp4", {}, "told.mp4"},
        {"wide.%d.png", "square.mp4", {"--pixel-aspect", "1/1"}, "plain.mp4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"render", c.input, "-o", c.output, "--kevra", "30", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Render(args);
        EXPECT_EQ(stream(c.output), stream(c.as_rendered));
        EXPECT_EQ(codec(c.output), codec(c.as_rendered));
    }
    EXPECT_EQ(codec("png.mp4"), "2:1\n");
    // An FFV1 stream in Matroska states it too.
    Render({"render", "wide.%d.exr", "-o", "exr.mkv", "--kevra", "30", "-q"});
    EXPECT_NE(stream("exr.mkv").find(",2:1"), std::string::npos) << stream("exr.mkv");
}

// An EXR's data window and display window, as oiiotool reads them.
std::string Windows(const std::string &path) {
    return Capture("oiiotool -i " + Quote(path) +
                   " --echo 'data {TOP.x},{TOP.y} {TOP.width}x{TOP.height} display {TOP.full_x},{TOP.full_y} "
                   "{TOP.full_width}x{TOP.full_height}'");
}

TEST_F(VideoMetadataTest, AClipsFramesWrittenAsExrArePlacedInTheClipsFrame) {
    MakeClip("clip.mkv", "25", 2, "");
    struct Case {
        std::vector<std::string> args;
        const char *windows;
    } cases[] = {
        {{"--kevra", "0"}, "data -1,0 66x48 display 0,0 64x48"},
        {{"--kevra", "0", "--keep-size"}, "data 0,0 64x48 display 0,0 64x48"},
        {{"--kevra", "30", "--canvas", "80x60+-10+-12"}, "data -10,-12 80x60 display 0,0 64x48"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.windows);
        std::vector<std::string> args = {"render", "clip.mkv", "-o", "f.%d.exr", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Render(args);
        for (const char *frame : {"f.0.exr", "f.1.exr"})
            EXPECT_NE(Windows(Path(frame)).find(c.windows), std::string::npos) << Windows(Path(frame));
    }
}

}  // namespace
}  // namespace kevra_cli_test
