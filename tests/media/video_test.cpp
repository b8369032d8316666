// The video layer: clips written through kevra's writer in every codec it
// offers and read back through its reader keep their frame count, their
// timestamps (irregular ones too), their depth and their alpha, with pixels
// within each codec's loss (exact for FFV1 and PNG); audio is copied, other
// streams dropped with a note; refusals name what is possible.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <map>

#include "MediaFixture.h"
#include "VideoFrames.h"
#include "media/Video.h"

namespace kevra_media_test {
namespace {

constexpr std::size_t kBudget = std::size_t{1} << 30;

struct Clip {
    std::vector<VideoFrame> frames;
    kevra::VideoInfo info;
};

Clip ReadClip(const std::string &path) {
    kevra::VideoReader reader(path, kBudget);
    Clip clip;
    clip.info = reader.info();
    VideoFrame frame;
    while (ReadVideoFrame(reader, &frame)) clip.frames.push_back(frame);
    return clip;
}

// Per-sample differences between two images of the same size, as a
// fraction of full scale.
struct Difference {
    double worst = 0, mean = 0, worst_alpha = 0;
};
// Each sample is divided by its own image's maximum, so the two may differ in depth: 128 of 255
// and 32896 of 65535 compare as equal. The loop runs over a's samples and indexes b with the same
// i, so b must hold at least as many, and a must not be empty because the mean divides by its
// size. The arguments are not interchangeable: a's alpha decides which colours count.
Difference Compare(const kevra::Image &a, const kevra::Image &b) {
    Difference d;
    const double fa = a.max_value(), fb = b.max_value();
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        const double e = std::fabs(a.rgba[i] / fa - b.rgba[i] / fb);
        if (i % 4 == 3) {
            d.worst_alpha = std::max(d.worst_alpha, e);
            continue;
        }
        // Colour only counts where it shows.
        if (a.rgba[i / 4 * 4 + 3] < a.max_value()) continue;
        // Only colours of pixels that are fully opaque in a get here. For i = 6 the test above
        // looked at sample 7, the alpha of the same pixel.
        d.worst = std::max(d.worst, e);
        d.mean += e;
    }
    // The divisor counts alpha and skipped samples too, so an error of 0.04 on every colour of an
    // opaque image gives a mean of 0.03. The limits in the codec table are on that scale.
    d.mean /= static_cast<double>(a.rgba.size());
    return d;
}

// The image composited over black, as codecs without alpha store it.
kevra::Image OverBlack(const kevra::Image &image) {
    kevra::Image flat = image;
    const uint32_t full = image.max_value();
    for (std::size_t i = 0; i < flat.rgba.size(); i += 4) {
        // Adding half of full before dividing rounds to nearest: 200 at alpha 128 of 255 gives
        // (25600 + 127) / 255 = 100. At 16 bits the largest sum, 65535 * 65535 + 32767, still fits
        // in 32 bits. Alpha is overwritten only after all three colours have used it.
        for (int c = 0; c < 3; ++c)
            flat.rgba[i + c] = static_cast<uint16_t>((uint32_t{flat.rgba[i + c]} * flat.rgba[i + 3] + full / 2) / full);
        flat.rgba[i + 3] = static_cast<uint16_t>(full);
    }
    return flat;
}

// The limits are inclusive, so a row of zeros demands that every compared sample comes back
// exactly.
struct CodecCase {
    const char *file;
    const char *codec;  // empty: the container's default
    int bits;
    bool alpha;
    double worst, mean, worst_alpha;  // fractions of full scale
};

TEST_F(MediaTest, EveryCodecKeepsFramesTimesAndAlphaWithinItsLoss) {
    const CodecCase cases[] = {
        {"ffv1.mkv", "", 8, true, 0, 0, 0},
        {"ffv1-16.mkv", "ffv1", 16, true, 0, 0, 0},
        {"png.mov", "png", 8, true, 0, 0, 0},
        {"png-16.mov", "png", 16, true, 0, 0, 0},
        {"prores.mov", "", 16, true, 0.03, 0.004, 0.001},
        {"vp9.webm", "", 8, true, 0.5, 0.03, 0.1},
        {"h264.mp4", "", 8, false, 0.5, 0.03, 0},
        {"h265-16.mkv", "h265", 16, false, 0.5, 0.03, 0},
    };
    // Irregular timestamps: a variable frame rate keeps its own.
    const int64_t pts[] = {0, 1, 3, 4, 7, 8};
    for (const CodecCase &c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> notes;
        kevra::VideoOutputSettings settings;
        settings.codec = c.codec;
        settings.width = 64;
        settings.height = 48;
        settings.bits = c.bits;
        settings.time_base = {1, 12};
        settings.frame_rate = {8, 1};
        settings.note = [&](const std::string &n) { notes.push_back(n); };
        std::vector<kevra::Image> written;
        {
            StderrCapture quiet;
            kevra::VideoWriter writer(Path(c.file), settings);
            for (int i = 0; i < 6; ++i) {
                written.push_back(MovingPattern(64, 48, c.bits, i));
                WriteVideoFrame(writer, written.back(), pts[i], i < 5 ? pts[i + 1] - pts[i] : 1);
            }
            writer.Finish();
            EXPECT_EQ(quiet.Text(), "");
        }
        EXPECT_EQ(notes.size(), c.alpha ? 0u : 1u);
        const Clip clip = ReadClip(Path(c.file));
        EXPECT_EQ(clip.info.bits, c.bits);
        EXPECT_EQ(clip.info.alpha, c.alpha);
        ASSERT_EQ(clip.frames.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const VideoFrame &f = clip.frames[i];
            // Timestamps in the reader's time base, back in twelfths of a second.
            EXPECT_EQ(
                av_rescale_q(f.pts, AVRational{clip.info.time_base.num, clip.info.time_base.den}, AVRational{1, 12}),
                pts[i]);
            const kevra::Image expected = c.alpha ? written[i] : OverBlack(written[i]);
            const Difference d = Compare(expected, f.image);
            EXPECT_LE(d.worst, c.worst);
            EXPECT_LE(d.mean, c.mean);
            EXPECT_LE(d.worst_alpha, c.worst_alpha);
        }
    }
}

// Packets per stream type and codec, as the demuxer sees them.
std::map<std::string, int> CountPackets(const std::string &path) {
    AVFormatContext *format = nullptr;
    std::map<std::string, int> counts;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return counts;
    avformat_find_stream_info(format, nullptr);
    AVPacket *packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        const AVCodecParameters *par = format->streams[packet->stream_index]->codecpar;
        counts[std::to_string(packet->stream_index) + ":" + av_get_media_type_string(par->codec_type) + ":" +
               avcodec_get_name(par->codec_id)]++;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return counts;
}

// Audio the container takes is copied packet for packet; PCM, which .mp4
// refuses, is transcoded to AAC with a note.
TEST_F(MediaTest, AudioIsCopiedOrTranscodedAndSubtitlesDroppedWithANote) {
    // A source with two audio streams and a subtitle, made by ffmpeg itself.
    ASSERT_EQ(Shell("printf '1\\n00:00:00,000 --> 00:00:01,000\\nhello\\n' > subs.srt && "
                    "ffmpeg -nostdin -f lavfi -i testsrc2=size=64x48:rate=10 -f lavfi -i sine=f=440:r=48000 "
                    "-f lavfi -i sine=f=220:r=44100 -i subs.srt -map 0 -map 1 -map 2 -map 3 -t 1 "
                    "-c:v ffv1 -c:a:0 aac -c:a:1 pcm_s16le -c:s srt source.mkv"),
              0);
    const std::map<std::string, int> source = CountPackets(Path("source.mkv"));
    ASSERT_GT(source.count("1:audio:aac"), 0u);
    struct Stream {
        const char *out;   // as it arrives
        const char *from;  // the source's stream copied packet for packet; empty when transcoded
    };
    struct Case {
        const char *file;
        std::vector<Stream> audio;  // the streams that must arrive
        std::size_t notes;
    } cases[] = {{"copy.mkv", {{"1:audio:aac", "1:audio:aac"}, {"2:audio:pcm_s16le", "2:audio:pcm_s16le"}}, 1},
                 {"copy.mov", {{"1:audio:aac", "1:audio:aac"}, {"2:audio:pcm_s16le", "2:audio:pcm_s16le"}}, 1},
                 {"copy.mp4", {{"1:audio:aac", "1:audio:aac"}, {"2:audio:aac", ""}}, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Clip clip = ReadClip(Path("source.mkv"));
        std::vector<std::string> notes;
        kevra::VideoOutputSettings settings;
        settings.codec = std::string(c.file) == "copy.mp4"   ? "h264"
                         : std::string(c.file) == "copy.mov" ? "png"
                                                             : "ffv1";
        settings.width = 64;
        settings.height = 48;
        settings.time_base = clip.info.time_base;
        settings.frame_rate = clip.info.frame_rate;
        settings.audio_from = Path("source.mkv");
        settings.note = [&](const std::string &n) { notes.push_back(n); };
        kevra::VideoWriter writer(Path(c.file), settings);
        for (const VideoFrame &f : clip.frames) WriteVideoFrame(writer, f.image, f.pts, f.duration);
        writer.Finish();
        const std::map<std::string, int> copied = CountPackets(Path(c.file));
        for (const Stream &stream : c.audio) {
            ASSERT_EQ(copied.count(stream.out), 1u) << stream.out;
            if (*stream.from != '\0') EXPECT_EQ(copied.at(stream.out), source.at(stream.from)) << stream.out;
        }
        int audio_streams = 0;
        for (const auto &[name, count] : copied) audio_streams += name.find(":audio:") != std::string::npos;
        EXPECT_EQ(audio_streams, static_cast<int>(c.audio.size()));
        for (const auto &[name, count] : copied) EXPECT_EQ(name.find("subtitle"), std::string::npos) << name;
        EXPECT_EQ(notes.size(), c.notes);
    }
}

TEST_F(MediaTest, TenBitSourcesReadAtSixteenBits) {
    ASSERT_EQ(Shell("ffmpeg -nostdin -f lavfi -i testsrc2=size=64x48:rate=10 -t 0.3 -c:v prores_ks -profile:v 3 "
                    "-pix_fmt yuv422p10le ten.mov"),
              0);
    const Clip clip = ReadClip(Path("ten.mov"));
    EXPECT_EQ(clip.info.bits, 16);
    EXPECT_FALSE(clip.info.alpha);
    // 0.3 seconds at 10 frames per second.
    ASSERT_EQ(clip.frames.size(), 3u);
    // Alpha is opaque, and the samples use more than 8 bits' worth of levels.
    bool fine = false;
    // An 8-bit level v widened to 16 bits becomes v * 257, so 514 could come from 8 bits but 515
    // could not. One sample that is no multiple of 257 proves finer levels.
    for (std::size_t i = 0; i < clip.frames[0].image.rgba.size(); ++i) {
        if (i % 4 == 3)
            ASSERT_EQ(clip.frames[0].image.rgba[i], 65535);
        else
            fine = fine || clip.frames[0].image.rgba[i] % 257 != 0;
    }
    EXPECT_TRUE(fine);
}

TEST_F(MediaTest, VideoRefusalsNameWhatIsPossible) {
    std::ofstream(Path("text.mov")) << "not a video";
    struct WriteCase {
        const char *file;
        const char *codec;
        int width;
        const char *message;
    } writes[] = {
        {"a.mov", "nosuch", 64,
         "--codec: 'nosuch' is not a codec kevra writes (prores, ffv1, vp9, png, h264, h265, dnxhr, rawvideo, y4m)"},
        {"a.mp4", "ffv1", 64, "--codec: .mp4 files cannot hold ffv1"},
        {"a.mp4", "", 63, "h264 needs even frame sizes, and the frames are 63 x 48"},
        {"a.avi", "", 64, "kevra writes video as .mov, .mp4, .mkv, .webm, .mxf, .nut or .y4m"},
    };
    for (const WriteCase &c : writes) {
        SCOPED_TRACE(c.message);
        kevra::VideoOutputSettings settings;
        settings.codec = c.codec;
        settings.width = c.width;
        settings.height = 48;
        try {
            kevra::VideoWriter writer(Path(c.file), settings);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_FALSE(fs::exists(Path(c.file)));
    }
    for (const char *file : {"text.mov", "missing.mp4"}) {
        SCOPED_TRACE(file);
        StderrCapture quiet;
        try {
            kevra::VideoReader reader(Path(file), kBudget);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error &e) {
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
        EXPECT_EQ(quiet.Text(), "");
    }
}

}  // namespace
}  // namespace kevra_media_test
