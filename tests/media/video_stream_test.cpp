// A video on standard input, read once as it streams: ffmpeg writes the
// clip into kevra's standard input through a pipe and reads kevra's output
// from another, and the frames and audio come out as those of the same clip
// rendered from a file; what a pipe cannot give (an MP4 whose index follows
// its frames, the frames asked for beyond its end, a stream cut short)
// fails in one sentence with nothing written, and Ctrl-C while the pipe is
// silent finishes the file with the frames so far.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

class VideoStreamTest : public CliTest {
protected:
    // Runs a shell command in the scratch directory; its status.
    int Shell(const std::string &command) const {
        return std::system(("cd " + Quote(dir_.string()) + " && (" + command + ") >/dev/null 2>&1").c_str());
    }
    std::string In(const std::string &command) const {
        return Capture("cd " + Quote(dir_.string()) + " && " + command);
    }
    // The frames of a video on standard input with their times, as ffmpeg
    // decodes them, and its audio's span.
    std::string FramesAndAudio(const std::string &source) const {
        const std::string frames =
            In(source + " | tee o.nut | ffmpeg -v error -i - -map 0:v -f framemd5 - | grep -v '^#'");
        return frames + AudioSpan("o.nut");
    }
    // An audio stream's start and duration (in seconds, as ffprobe counts
    // them from its samples): "start,duration".
    std::string AudioSpan(const std::string &file) const {
        return In(
            "ffprobe -v error -select_streams a:0 -show_entries stream=start_time:format=duration -of "
            "default=nw=1:nk=1 " +
            Quote(file) + " | paste -sd,");
    }
};

// Each container ffmpeg pipes, with the clip's audio where it holds some,
// whole and in parts (a keyframed lean too, whose canvas the stream plans
// at its rate): kevra's output on a pipe decodes to the frames and times of
// the same clip rendered from a file, starting at 0, and its audio starts and ends with
// that one's (within a millisecond: a part of a stream ends its audio where
// its last frame ends, a file where the next frame starts).
TEST_F(VideoStreamTest, AVideoOnAPipeRendersAsTheSameClipFromAFile) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24 -f lavfi -i sine=frequency=440 "
                    "-t 2 -c:v ffv1 -c:a pcm_s16le clip.mkv"),
              0);
    const std::string kevra = Quote(KEVRA_CLI);
    struct Case {
        const char *format;  // ffmpeg's muxer for the pipe, and the file compared with
        const char *file;
        const char *args;  // kevra's choices of frames and controls
        bool audio;
    } cases[] = {
        {"nut -c copy", "clip.nut", "--kevra 30", true},
        {"nut -c copy", "clip.nut", "--kevra 30 --start 5 --frames 20", true},
        {"nut -c copy", "clip.nut", "--kevra 30 --frames 2-4,30-39", true},
        {"matroska -c copy", "copy.mkv", "--kevra 30 --end 30", true},
        {"matroska -c copy", "copy.mkv", "--kevra 0@0,60@1s --height 100@0,40@20", true},
        {"yuv4mpegpipe -pix_fmt yuv420p", "clip.y4m", "--kevra 30 --start 10", false},
        {"mp4 -c:v libx264 -qp 0 -c:a aac -movflags frag_keyframe+empty_moov", "clip.mp4", "--kevra 30 --start 3",
         true},
        {"mpegts -c:v libx264 -qp 0 -c:a aac", "clip.ts", "--kevra 30 --start 3", true},
        // A program stream stamps some frames twice (each written after the one before).
        {"mpeg -c:v mpeg2video -q:v 2 -c:a mp2", "clip.mpg", "--kevra 30", true},
        // Decode times only (MXF's index, which states the others, is out of
        // a pipe's reach; AVI has none): each frame came one frame late.
        {"mxf -c:v mpeg2video -bf 2 -q:v 2 -c:a pcm_s16le -ar 48000", "clip.mxf", "--kevra 30", true},
        {"avi -c:v mpeg4 -bf 2 -q:v 2 -c:a pcm_s16le", "clip.avi", "--kevra 30", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.args);
        const std::string source = "ffmpeg -nostdin -v error -i clip.mkv -f " + std::string(c.format);
        ASSERT_EQ(Shell(source + " -y " + c.file), 0);
        const std::string options = " -o - --format nut -q " + std::string(c.args);
        const std::string from_file = FramesAndAudio(kevra + " render " + c.file + options);
        const std::string piped = FramesAndAudio(source + " - | " + kevra + " render -" + options);
        ASSERT_GT(std::count(from_file.begin(), from_file.end(), '\n'), 10) << from_file;
        // (Audio transcoded to AAC starts 1024 samples early, and NUT holds
        // the video back by as much.)
        if (std::string(c.format).find("aac") == std::string::npos)
            EXPECT_EQ(from_file.rfind("0,          0,          0,", 0), 0u) << from_file.substr(0, 200);
        const std::size_t audio = from_file.rfind('\n', from_file.size() - 2) + 1;
        EXPECT_EQ(piped.substr(0, audio), from_file.substr(0, audio));
        double start[2] = {-1, -1}, duration[2] = {-1, -1};
        const int read = std::sscanf(from_file.c_str() + audio, "%lf,%lf", &start[0], &duration[0]) +
                         std::sscanf(piped.c_str() + audio, "%lf,%lf", &start[1], &duration[1]);
        if (!c.audio) continue;
        ASSERT_EQ(read, 4) << piped.substr(audio);
        EXPECT_EQ(start[1], start[0]);
        EXPECT_NEAR(duration[1], duration[0], 0.001);
    }
}

// What a stream cannot give fails in kevra's one sentence, exit 1, with no
// output left: the frames asked for beyond its end (found as it ends, and
// costing no memory before: under a limit of 1.5 GB of address space (not
// in a sanitizer's build, whose shadow memory does not fit), where
// a mark a frame up to frame 2 000 000 000 ran out of memory), an
// MP4 whose index follows frames more than a pipe keeps, a stream cut
// short, an empty one.
TEST_F(VideoStreamTest, WhatAStreamCannotGiveFailsWithNothingWritten) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24 -t 1 -c:v ffv1 clip.mkv"), 0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=640x480:rate=24 -t 4 -c:v mjpeg -q:v 1 tail.mp4"), 0);
    ASSERT_EQ(Shell("head -c $(($(stat -c %s clip.mkv) / 2)) clip.mkv > cut.mkv"), 0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -i clip.mkv -pix_fmt yuv420p -f yuv4mpegpipe - | head -c 50000 > cut.y4m"), 0);
    struct Case {
        const char *input;  // sent through a pipe
        const char *args;
        const char *output;
        const char *message;
    } cases[] = {
        {"clip.mkv", "--start 30", "o.mkv",
         "standard input's video ends after 24 frames (0 to 23), before frame 30 that --start asks for"},
        {"clip.mkv", "--end 40", "o.mkv",
         "standard input's video ends after 24 frames (0 to 23), before frame 40 that --end asks for"},
        {"clip.mkv", "--start 999999999 --frames 999999999", "o.mkv",
         "standard input's video ends after 24 frames (0 to 23), before frame 1999999997 that --frames asks for"},
        {"clip.mkv", "--frames 999999990-999999999", "o.mkv",
         "standard input's video ends after 24 frames (0 to 23), before frame 999999999 that --frames asks for"},
        {"clip.mkv", "--start 30", "f_%02d.png",
         "standard input's video ends after 24 frames (0 to 23), before frame 30 that --start asks for"},
        {"tail.mp4", "", "o.mkv", "standard input holds a video that cannot be read front to back (a .mov or .mp4"},
        {"cut.mkv", "", "o.mkv", "standard input is cut short or damaged"},
        {"cut.y4m", "", "o.mkv", "standard input is cut short or damaged: its frame 10 "},
        {"/dev/null", "", "o.mkv", "standard input is empty"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.input) + " " + c.args);
        const int status = std::system(("cd " + Quote(dir_.string()) + (kSanitized ? "" : " && ulimit -v 1500000") +
                                        " && cat " + c.input + " | timeout 60 " + Quote(KEVRA_CLI) +
                                        " render - -q -o '" + c.output + "' " + c.args + " 2>errors; echo $? > status")
                                           .c_str());
        ASSERT_EQ(status, 0);
        EXPECT_EQ(ReadText(Path("status")), "1\n");
        const std::string errors = ReadText(Path("errors"));
        EXPECT_EQ(errors.rfind(std::string("kevra: error: ") + c.message, 0), 0u) << errors;
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        fs::remove(Path("errors"));
        fs::remove(Path("status"));
        for (const std::string &name : Files()) {
            EXPECT_TRUE(name == "clip.mkv" || name == "tail.mp4" || name == "cut.mkv" || name == "cut.y4m") << name;
        }
    }
}

// A clip cut at an open GOP (ffmpeg -ss 1.5 -c copy of MPEG-2 with
// B-frames): the frames its decoder drops, shown before its first
// keyframe, are no frames of the clip. From the file, as from a pipe, which
// counts the frames decoded, keys start at its first frame, a part's audio
// at that part's first frame, and its end is its last frame decoded (the
// file's frames were counted with the dropped ones: keys two frames in, a
// part's audio two frames early, --end two frames past the end accepted).
TEST_F(VideoStreamTest, AClipCutAtAnOpenGopHoldsTheFramesItsDecoderGives) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24 -f lavfi -i sine=frequency=440 -t 4 "
                    "-c:v mpeg2video -bf 2 -g 12 -q:v 2 -c:a mp2 whole.ts && "
                    "ffmpeg -nostdin -y -ss 1.5 -i whole.ts -c copy cut.ts"),
              0);
    const std::string kevra = Quote(KEVRA_CLI);
    // The video's frames, and a part's audio too (a whole clip's ends a
    // packet apart from a file and from a pipe: the container's duration
    // against the packets).
    const struct {
        const char *args;
        const char *streams;
    } cases[] = {{"--kevra 0@0,60@1s", "-map 0:v"}, {"--kevra 30 --start 10 --frames 20 --audio aac", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        auto rendered = [&](const std::string &input) {
            return In(input + " -o - --format nut -q " + c.args + " | ffmpeg -v error -i - " + c.streams +
                      " -f framemd5 - | grep -v '^#'");
        };
        const std::string from_file = rendered(kevra + " render cut.ts");
        ASSERT_GT(std::count(from_file.begin(), from_file.end(), '\n'), 20) << from_file;
        EXPECT_EQ(rendered("cat cut.ts | " + kevra + " render -"), from_file);
    }
    const std::string frames =
        In("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 cut.ts");
    const int count = std::stoi(frames);
    ASSERT_GT(count, 20);
    EXPECT_EQ(Shell(kevra + " render cut.ts -o o.mkv -q --end " + std::to_string(count) + " 2>errors"), 2 << 8);
    EXPECT_EQ(ReadText(Path("errors")), "kevra: error: --end: frame " + std::to_string(count) +
                                            " is beyond the clip, whose " + std::to_string(count) +
                                            " frames are 0 to " + std::to_string(count - 1) + "\n");
}

// A clip cut inside its last audio packet, or its last video packet, is
// damaged, from a pipe and from the file alike, exit 1 with nothing left:
// NUT's demuxer hands the short packet over unflagged, and MPEG-TS flags
// it where its parser drops the flag (both rendered and exited 0);
// Matroska says so itself.
TEST_F(VideoStreamTest, AClipCutInsideAPacketIsDamaged) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24 -f lavfi -i sine=frequency=440 -t 3 "
                    "-c:v ffv1 -c:a pcm_s16le clip.nut && ffmpeg -nostdin -y -i clip.nut -c copy clip.mkv && "
                    "ffmpeg -nostdin -y -i clip.nut -c:v libx264 -c:a mp2 clip.ts && "
                    "ffmpeg -nostdin -y -i clip.nut -t 0.3 -c copy tiny.nut"),
              0);
    struct Case {
        const char *clip;
        const char *stream;  // cut halfway through its last packet
    } cases[] = {{"clip.nut", "a"},
                 {"clip.nut", "v"},
                 {"clip.mkv", "a"},
                 {"clip.ts", "a"},
                 {"tiny.nut", "a"}};  // (a clip its probing reads whole)
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.clip) + " " + c.stream);
        const std::string cut = "cut" + std::string(c.clip).substr(4);
        ASSERT_EQ(Shell("head -c $(ffprobe -v error -select_streams " + std::string(c.stream) +
                        " -show_entries packet=size,pos -of csv=p=0 " + c.clip +
                        " | awk -F, '$2 ~ /^[0-9]+$/ {at = $2 + int($1 / 2)} END {print at}') " + c.clip + " > " + cut),
                  0);
        for (const std::string &input : {"- < " + cut, cut}) {
            EXPECT_EQ(Shell(Quote(KEVRA_CLI) + " render " + input + " -o o.mkv -q 2>errors"), 1 << 8) << input;
            const std::string errors = ReadText(Path("errors"));
            const std::string name = input == cut ? cut : "standard input";
            EXPECT_EQ(errors.rfind("kevra: error: " + name + " is cut short or damaged: its frame ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
            EXPECT_FALSE(fs::exists(Path("o.mkv")));
        }
    }
}

// Audio read before the output opens beyond what the stream's tap holds
// (--memory 64M: 4 MiB, 5.5 s of 8-channel PCM): the audio before a part's
// first frame goes, and the part renders as from the file (this failed as
// audio running ahead of its video); audio leading the first frame by more
// fails naming --audio none, where its first seconds were dropped with
// exit 0.
TEST_F(VideoStreamTest, AudioBeyondTheTapBeforeTheFirstFrameIsLostNever) {
    const std::string eight_channels =
        " -af 'pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0' -c:a pcm_s16le -c:v ffv1 -f nut ";
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24:duration=8 -f lavfi -i "
                    "sine=frequency=440:sample_rate=48000:duration=8" +
                    eight_channels + "long.nut"),
              0);
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:sample_rate=48000:duration=6 -itsoffset 6 -f "
                    "lavfi -i testsrc=size=64x48:rate=24:duration=0.5" +
                    eight_channels + "lead.nut"),
              0);
    const std::string kevra = Quote(KEVRA_CLI);
    const std::string options = " -o - --format nut -q --memory 64M --kevra 30 --start 168";
    const std::string from_file = FramesAndAudio(kevra + " render long.nut" + options);
    ASSERT_GT(std::count(from_file.begin(), from_file.end(), '\n'), 10) << from_file;
    EXPECT_EQ(FramesAndAudio("cat long.nut | " + kevra + " render -" + options), from_file);

    EXPECT_EQ(Shell("cat lead.nut | " + kevra + " render - -o o.mkv -q --memory 64M 2>errors"), 1 << 8);
    EXPECT_EQ(ReadText(Path("errors")),
              "kevra: error: standard input's audio runs more than 4 MiB ahead of its video, more than a stream read "
              "once can hold: give --audio none, or save it to a file and render that\n");
    EXPECT_FALSE(fs::exists(Path("o.mkv")));
}

// Ctrl-C while the program writing the pipe has gone silent, its frames
// all sent: the output is finished with those frames, audio with them, and
// kevra ends by the signal at once.
TEST_F(VideoStreamTest, CtrlCOnASilentPipeFinishesTheFramesSoFar) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=24 -f lavfi -i sine=frequency=440 -t 1 "
                    "-c:v ffv1 -c:a pcm_s16le -f nut clip.nut"),
              0);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.c_str()) != 0 || dup2(pipe_fds[0], STDIN_FILENO) < 0) _exit(127);
        close(pipe_fds[1]);
        const int errors = open("errors", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(127);
        execl(KEVRA_CLI, KEVRA_CLI, "render", "-", "-o", "o.mkv", "--kevra", "30", "-q", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[0]);
    // The whole clip, then the pipe stays open and silent.
    const std::string clip = ReadText(Path("clip.nut"));
    ASSERT_EQ(write(pipe_fds[1], clip.data(), clip.size()), static_cast<ssize_t>(clip.size()));
    // Stopped once frames are going into the temporary file (or after twenty seconds).
    for (int wait = 0; wait < 2000; ++wait) {
        bool encoding = false;
        for (const auto &entry : fs::directory_iterator(dir_))
            encoding |= entry.path().filename().string().rfind(".o.mkv.tmp", 0) == 0 && entry.file_size() > 20000;
        if (encoding) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, SIGINT);
    int status = 0;
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    close(pipe_fds[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << ReadText(Path("errors"));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
    EXPECT_EQ(ReadText(Path("errors")),
              "kevra: interrupted: o.mkv is finished with the first 24 frames; the rest of standard input was not "
              "read\n");
    EXPECT_EQ(In("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "
                 "o.mkv"),
              "24\n");
    EXPECT_EQ(AudioSpan("o.mkv"), "0.000000,1.000000\n");
}

}  // namespace
}  // namespace kevra_cli_test
