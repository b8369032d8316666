#include <algorithm>
#include <mutex>
#include <optional>
#include <queue>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "base/Errors.h"
#include "media/LibraryLog.h"
#include "media/Video.h"
#include "media/ffmpeg/AudioTap.h"
#include "media/ffmpeg/DecodedFrames.h"
#include "media/ffmpeg/VideoDamage.h"
#include "media/ffmpeg/RgbaFromYuv.h"
#include "media/ffmpeg/VideoInput.h"
#include "media/ffmpeg/Scaler.h"
#include "media/ffmpeg/VideoLibrary.h"
#include "media/ffmpeg/VideoTimecode.h"
#include "simhost/Limits.h"

namespace kevra {
namespace {

using simhost::kMaxLayerSide;
// Rows converted at a time: a band of the scratch and of the world stays in
// the cache; a multiple of every chroma subsampling's rows.
constexpr int kRowsPerSlice = 16;

// The sentence for a stream whose demuxer needs to go back further than a
// pipe keeps.
[[noreturn]] void FailForwardOnly(const std::string &name) {
    throw std::runtime_error(name +
                             " holds a video that cannot be read front to back (a .mov or .mp4 whose index follows "
                             "its frames): save it to a file and render that, or send it as NUT or Matroska "
                             "(ffmpeg ... -f nut -)");
}

// The sentence for a stream that ends early or that its demuxer or decoder
// reports damaged; `total` is 0 when the file does not say.
[[noreturn]] void FailDamaged(const std::string &path, int64_t frame, int64_t total) {
    throw std::runtime_error(path + " is cut short or damaged: its frame " + std::to_string(frame) + " (" +
                             (total > 0 ? "of " + std::to_string(total) + ", " : std::string()) +
                             "counted from 0) cannot be read; copy or export the file again");
}

// The number an enum field of a decoded frame holds. Decoders copy such
// fields from the stream, where damage leaves values no enumerator has
// (a colour matrix of 156), which must not be read as the enum itself.
template <typename Enum>
int EnumValue(const Enum &field) {
    static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's enums are ints");
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// What a reader reads: a file by its path (standard input for "-"), bytes
// in memory under a name, or a stream already open under a name.
struct Source {
    std::string path;               // the file, or the name in messages
    const uint8_t *data = nullptr;  // a clip in memory, when set
    std::size_t size = 0;
    int fd = -1;                        // a stream, when set: read once
    std::vector<uint8_t> head;          // its bytes already read
    std::unique_ptr<VideoInput> input;  // freed after the format context
};

// Opens the source with its demuxer reporting to the watch.
AVFormatContext *OpenInput(Source *source, DamageWatch *watch) {
    source->input.reset(source->fd >= 0           ? VideoInput::OpenStream(source->fd, std::move(source->head))
                        : source->data != nullptr ? VideoInput::OpenMemory(source->data, source->size)
                                                  : VideoInput::OpenFile(source->path));
    AVFormatContext *format = avformat_alloc_context();
    if (format == nullptr) throw std::bad_alloc();
    format->opaque = watch;
    format->pb = source->input->io();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const bool stream = source->fd >= 0 || source->path == "-";
    if (avformat_open_input(&format, stream ? "pipe:" : source->path.c_str(), nullptr, nullptr) < 0) {
        if (source->input->refused_seek()) FailForwardOnly(source->path);
        throw std::runtime_error(source->path + " is not a video kevra can read");
    }
    return format;
}

// y4m has nothing after its frames, so bytes beyond the last one read (it
// ends at packets_end) are a frame cut short, which its demuxer drops as if
// the stream had ended.
bool EndsInAPart(const AVFormatContext *format, const VideoInput &input, int64_t packets_end) {
    return std::strcmp(format->iformat->name, "yuv4mpegpipe") == 0 && packets_end > 0 &&
           input.bytes_read() > packets_end;
}

// Whether the packet av_read_frame just gave was cut short by the end of
// the input, which had not been reached before the call (`ended_before`).
// NUT's demuxer hands such a packet over shrunk and unflagged; since it
// reads no byte beyond the packet it returns, reaching the end while it
// reads one means the packet's bytes ran out. (A stream probing read to
// its end is not told: its packets come out of the probe's store.)
bool CutByTheEnd(const AVFormatContext *format, bool ended_before) {
    return !ended_before && format->pb != nullptr && format->pb->eof_reached != 0 &&
           std::strcmp(format->iformat->name, "nut") == 0;
}

// Whether the input's reads were ended by a stop (VideoInput::Stop).
bool Stopped(const AVFormatContext *format) { return format->pb != nullptr && format->pb->error == AVERROR_EXIT; }

// Reads the demuxer's next packet, as av_read_frame; a packet the demuxer
// flags corrupt or one cut short by the end (CutByTheEnd) is left to
// `damaged`, which throws. One cut by a stop is dropped, as the reads end.
template <typename Damaged>
int ReadPacketOf(AVFormatContext *format, VideoInput &input, AVPacket *packet, const Damaged &damaged) {
    const bool ended = format->pb != nullptr && format->pb->eof_reached != 0;
    const int read = av_read_frame(format, packet);
    if (read < 0) return read;
    input.Progressed();
    if (Stopped(format)) {
        av_packet_unref(packet);
        return AVERROR_EXIT;
    }
    if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0 || CutByTheEnd(format, ended)) damaged();
    return read;
}

// Whether a NUT input that probing read to its end ends inside a packet:
// its packets then come out of the probe's store, past the reads that
// would tell (CutByTheEnd), so its bytes are demuxed once more to see
// (at most what probing reads).
bool NutCutWhileProbing(const AVFormatContext *format, const VideoInput &input, const std::string &path) {
    if (std::strcmp(format->iformat->name, "nut") != 0 || format->pb == nullptr || format->pb->eof_reached == 0)
        return false;
    const std::unique_ptr<VideoInput> again = input.Reread(path);
    AVFormatContext *second = again != nullptr ? avformat_alloc_context() : nullptr;
    if (second == nullptr) return false;
    second->pb = again->io();
    second->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (avformat_open_input(&second, "", format->iformat, nullptr) < 0) return false;
    AVPacket *packet = av_packet_alloc();
    bool cut = false;
    while (packet != nullptr && !cut) {
        const bool ended = second->pb->eof_reached != 0;
        if (av_read_frame(second, packet) < 0) break;
        cut = CutByTheEnd(second, ended);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&second);
    return cut;
}

// Whether a demuxer that stopped with `read` reached the stream's true end:
// not for an error, an error line, a packet it flagged corrupt, or a y4m
// frame cut short (EndsInAPart).
bool EndedWhole(int read, const DamageWatch &watch, const AVFormatContext *format, const VideoInput &input,
                int64_t packets_end) {
    return read == AVERROR_EOF && watch.errors.load() == 0 && watch.corrupt_packets.load() == 0 &&
           !EndsInAPart(format, input, packets_end);
}

// Finds the streams, with decoders that refuse frames beyond `max_pixels`:
// probing decodes frames of the size a header claims.
int FindStreams(AVFormatContext *format, int64_t max_pixels) {
    std::vector<AVDictionary *> options(format->nb_streams, nullptr);
    for (AVDictionary *&o : options) av_dict_set_int(&o, "max_pixels", max_pixels, 0);
    const int found = avformat_find_stream_info(format, options.empty() ? nullptr : options.data());
    for (AVDictionary *&o : options) av_dict_free(&o);
    return found;
}

// Frames up to 8K (DCI, 8192 x 4320) are taken from a clip of any size; a
// larger frame needs a byte of the file for every kPixelsPerByte of its
// pixels, far less than any codec stores one in (a flat 8K keyframe takes
// some hundreds of bytes at best). Without this a clip of a few kilobytes
// claiming 20000 x 20000 frames had the decoder allocate gigabytes.
constexpr int64_t kAnyClipPixels = int64_t{8192} * 4320;
constexpr int64_t kPixelsPerByte = 1024;

// The pixels a frame may have within the budget (straight RGBA at 16 bits),
// within what a clip of `size` bytes can hold (-1: not known, as for a
// pipe), and no more than the host's largest layer.
int64_t MaxPixels(std::size_t memory_budget, int64_t size) {
    int64_t most = static_cast<int64_t>(std::min<std::size_t>(memory_budget / (4 * sizeof(uint16_t)),
                                                              static_cast<std::size_t>(kMaxLayerSide) * kMaxLayerSide));
    if (size >= 0 && size < most / kPixelsPerByte) most = std::max(kAnyClipPixels, size * kPixelsPerByte);
    return most;
}

// Whether a source converts into planes (FFmpeg's GBRAP formats): YUV does;
// RGB, grey and palettes convert whole into packed RGBA.
bool ConvertsToPlanes(const AVPixFmtDescriptor *desc) {
    return (desc->flags &
            (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER)) == 0 &&
           desc->nb_components >= 3;
}

// A decoded frame's own matrix (SWS_CS_*) and range (1: full); unspecified
// ones as FFmpeg takes them.
struct SourceColour {
    int colorspace = SWS_CS_DEFAULT;
    int full_range = 0;
};
SourceColour ColourOf(const AVFrame &decoded) {
    const int matrix = EnumValue(decoded.colorspace);
    return SourceColour{
        matrix > 0 && matrix < AVCOL_SPC_NB && matrix != AVCOL_SPC_UNSPECIFIED ? matrix : SWS_CS_DEFAULT,
        EnumValue(decoded.color_range) == AVCOL_RANGE_JPEG ? 1 : 0};
}

// The converter of a decoded frame into straight RGBA at 8 or 16 bits, in
// planes or packed: the stream's own matrix and range, unspecified ones as
// FFmpeg takes them. Null when FFmpeg has none.
SwsContext *ScalerFor(CachedScaler &scaler, const AVFrame *decoded, bool planar, bool deep) {
    const AVPixelFormat dst =
        planar ? (deep ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRAP) : (deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA);
    const SourceColour colour = ColourOf(*decoded);
    return scaler.For(ScalerSetup{.width = decoded->width,
                                  .height = decoded->height,
                                  .from = static_cast<AVPixelFormat>(decoded->format),
                                  .to = dst,
                                  .set_colorspace = true,
                                  .colorspace = colour.colorspace,
                                  .src_full_range = colour.full_range,
                                  .dst_full_range = 1});
}

// The frame a converter writes: four planes or one, in scratch storage,
// rows a multiple of 64 bytes from a 64-byte boundary.
struct ScratchFrame {
    uint8_t *plane[4] = {};
    int stride[4] = {};
    std::size_t row_bytes = 0;
    std::size_t sample_bytes = 1;
    bool planar = false;

    // Rows [y, y + count) as rows of straight RGBA for the taker.
    FrameRows Rows(int bits, int width, int y, int count) const {
        FrameRows rows;
        rows.bits = bits;
        rows.width = width;
        rows.row_step = static_cast<std::ptrdiff_t>(row_bytes);
        rows.pixel_step = static_cast<std::ptrdiff_t>(sample_bytes * (planar ? 1 : 4));
        rows.y = y;
        rows.count = count;
        // R, G, B, A: planes 2, 0, 1, 3 of GBRAP; samples 0..3 of RGBA.
        const int plane_of[4] = {2, 0, 1, 3};
        for (int c = 0; c < 4; ++c) {
            rows.sample[c] = planar ? plane[plane_of[c]] + static_cast<std::size_t>(y) * row_bytes
                                    : plane[0] + static_cast<std::size_t>(y) * row_bytes +
                                          static_cast<std::size_t>(c) * sample_bytes;
        }
        return rows;
    }
};

ScratchFrame LayOutScratch(std::vector<uint8_t> &scratch, int width, int height, bool planar, bool deep) {
    ScratchFrame frame;
    frame.planar = planar;
    frame.sample_bytes = deep ? 2 : 1;
    frame.row_bytes = (static_cast<std::size_t>(width) * frame.sample_bytes * (planar ? 1 : 4) + 63) / 64 * 64;
    const std::size_t plane_bytes = frame.row_bytes * static_cast<std::size_t>(height);
    const std::size_t planes = planar ? 4 : 1;
    if (scratch.size() < plane_bytes * planes + 64) scratch.resize(plane_bytes * planes + 64);
    uint8_t *base = scratch.data();
    base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
    for (std::size_t p = 0; p < planes; ++p) {
        frame.plane[p] = base + p * plane_bytes;
        frame.stride[p] = static_cast<int>(frame.row_bytes);
    }
    return frame;
}

}  // namespace

struct ReaderImpl {
    Source source;
    std::string &path = source.path;
    AVFormatContext *format = nullptr;
    AVCodecContext *codec = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *sws = nullptr;
    int stream = -1;
    bool draining = false;
    bool done = false;
    VideoInfo info;
    int64_t next_pts = 0;          // for frames without a timestamp
    int64_t last_pts = INT64_MIN;  // the last frame's, handed out
    // The decode times of a stream whose packets state no time to present
    // at (AVI; MXF on a pipe, whose index it cannot reach), taken by its
    // frames in order, the earliest first, as a file's index gives them: a
    // decoder stamps each frame with the decode time of the packet that let
    // it out, and with B-frames (MXF: with any MPEG-2) every frame came one
    // frame late, the first at 1.
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<>> decode_times;
    std::optional<bool> decode_times_only;  // told by the first packet fed
    int64_t returned = 0;                   // frames handed out so far
    int64_t packets_end = 0;                // the byte after the last video packet read
    bool cut_while_probing = false;         // see NutCutWhileProbing
    int64_t packets_read = 0;               // the video packets read so far
    // The earliest presentation time of the packets fed before the first
    // frame came out: frames a decoder drops at the start (the leading B
    // frames of an open GOP) have theirs among them.
    int64_t earliest_fed = AV_NOPTS_VALUE;
    DecodedFrames frames;     // what the decoder decodes into, freed after its last frame
    DamageWatch watch;        // the demuxer's and decoder's error lines
    int decoder_threads = 0;  // 0: as many as the decoder finds useful
    // A stream's audio for the writer, read in the same pass; null when
    // nothing takes it (keep_audio unset). The demuxer reads under the lock:
    // at the end the writer has it read on for the audio left.
    bool keep_audio = false;
    std::unique_ptr<AudioTap> tap;
    std::mutex demuxing;
    // The first frame, decoded when the reader opens for a timecode only the
    // codec's bitstream holds, until NextDecoded hands it out.
    struct Held {
        AVFrame *frame = nullptr;
        int64_t pts = 0, duration = 0;
    } held;

    ~ReaderImpl() {
        tap.reset();
        av_frame_free(&held.frame);
        sws_freeContext(sws);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        avformat_close_input(&format);
    }

    [[noreturn]] void Fail(const std::string &what) const {
        RefuseForwardOnly();
        throw std::runtime_error(path + what);
    }

    // A stream whose demuxer needed to go back fails for that, whatever followed.
    void RefuseForwardOnly() const {
        if (source.input != nullptr && source.input->refused_seek()) FailForwardOnly(path);
    }

    // Refuses a stream whose header claims frames the file's `size` bytes
    // cannot hold (see MaxPixels), before any decoder allocates one.
    void RefuseClaims(int64_t size) const {
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            const AVCodecParameters *par = format->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->width <= 0 || par->height <= 0) continue;
            if (static_cast<int64_t>(par->width) * par->height <= MaxPixels(SIZE_MAX, size)) continue;
            Fail(" claims frames of " + std::to_string(par->width) + " x " + std::to_string(par->height) + " in only " +
                 std::to_string(size) + " bytes, too few for one such frame: it is damaged");
        }
    }

    void Open(std::size_t memory_budget) {
        SilenceVideoLibrary();
        format = OpenInput(&source, &watch);
        const int64_t size = avio_size(format->pb);
        RefuseClaims(size);
        if (FindStreams(format, MaxPixels(memory_budget, size)) < 0) Fail(" is damaged: its streams cannot be read");
        cut_while_probing = NutCutWhileProbing(format, *source.input, path);
        // What probing logged comes again when the frames are read.
        watch.errors = 0;
        const AVCodec *decoder = nullptr;
        stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (stream < 0 || decoder == nullptr)
            Fail(stream < 0 ? " holds no video stream" : " holds video in a codec this build cannot decode");
        const AVStream *s = format->streams[stream];
        const AVCodecParameters *par = s->codecpar;
        // FFmpeg's own VP8/VP9 decoders drop the alpha that WebM carries
        // beside the picture; libvpx's decoders keep it.
        const AVDictionaryEntry *alpha_mode = av_dict_get(s->metadata, "alpha_mode", nullptr, 0);
        if (alpha_mode != nullptr && std::strcmp(alpha_mode->value, "1") == 0) {
            const char *name = par->codec_id == AV_CODEC_ID_VP9   ? "libvpx-vp9"
                               : par->codec_id == AV_CODEC_ID_VP8 ? "libvpx"
                                                                  : nullptr;
            const AVCodec *with_alpha = name != nullptr ? avcodec_find_decoder_by_name(name) : nullptr;
            if (with_alpha != nullptr) decoder = with_alpha;
        }
        if (par->width <= 0 || par->height <= 0) Fail(" holds a video stream without a frame size");
        if (par->width > kMaxLayerSide || par->height > kMaxLayerSide) {
            Fail(" has frames of " + std::to_string(par->width) + " x " + std::to_string(par->height) +
                 ", larger than the host's largest layer (" + std::to_string(kMaxLayerSide) +
                 " pixels a side): scale it down first");
        }
        codec = avcodec_alloc_context3(decoder);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (codec == nullptr || frame == nullptr || packet == nullptr) throw std::bad_alloc();
        if (avcodec_parameters_to_context(codec, par) < 0) Fail(" holds a video stream kevra cannot set up");
        codec->thread_count = decoder_threads;
        codec->opaque = &watch;
        watch.frames = &frames;
        codec->get_buffer2 = DecodedFrames::GetBuffer;
        codec->max_pixels = MaxPixels(memory_budget, size);
        codec->err_recognition |= AV_EF_CRCCHECK;
        codec->pkt_timebase = s->time_base;
        if (avcodec_open2(codec, decoder, nullptr) < 0) Fail(" holds video its decoder cannot open");

        info.width = par->width;
        info.height = par->height;
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
        info.bits = desc != nullptr && desc->comp[0].depth > 8 ? 16 : 8;
        info.alpha = (desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0) ||
                     (alpha_mode != nullptr && std::strcmp(alpha_mode->value, "1") == 0);
        info.time_base = Rational{s->time_base.num, s->time_base.den};
        const AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
        info.frame_rate = rate.num > 0 && rate.den > 0 ? Rational{rate.num, rate.den} : Rational{0, 1};
        info.frames = s->nb_frames;
        info.codec = decoder->name;
        // The container's (Matroska, QuickTime) before the codec's.
        const AVRational sar = s->sample_aspect_ratio.num > 0 ? s->sample_aspect_ratio : par->sample_aspect_ratio;
        if (sar.num > 0 && sar.den > 0) info.sample_aspect = Rational{sar.num, sar.den};
        info.timecode = StartTimecode(format, stream);
        const std::size_t frame_bytes =
            static_cast<std::size_t>(info.width) * static_cast<std::size_t>(info.height) * 4 * sizeof(uint16_t);
        if (frame_bytes > memory_budget) {
            Fail(" has frames of " + std::to_string(info.width) + " x " + std::to_string(info.height) + " that need " +
                 std::to_string(frame_bytes >> 20) + " MiB each, beyond the memory budget of " +
                 std::to_string(memory_budget >> 20) + " MiB (--memory sets it)");
        }
        // Before any frame is decoded, so that no audio passed is lost.
        if (keep_audio) OpenTap(memory_budget);
        if (info.timecode.empty() && HoldsBitstreamTimecodes(par->codec_id)) ReadBitstreamTimecode();
    }

    // The audio a writer in the same pass takes: of the packets read ahead
    // of the frames in flight, a few frames' worth in a stream interleaved
    // by time, as muxers write them.
    void OpenTap(std::size_t memory_budget) {
        const std::size_t most =
            std::clamp<std::size_t>(memory_budget / 16, std::size_t{4} << 20, std::size_t{256} << 20);
        tap = std::make_unique<AudioTap>(format, path, most, [this] { return ReadOn(); });
    }

    // The timecode of a clip whose container states none, from its first
    // frame (an MPEG-2 GOP header's, an H.264 picture timing or HEVC time
    // code SEI's); the frame waits for NextDecoded.
    void ReadBitstreamTimecode() {
        held.frame = NextDecoded(&held.pts, &held.duration);
        if (held.frame == nullptr) return;
        // A GOP's timecode is its first frame's in display order, which a
        // decoder starting at an open GOP drops: the frames from there on.
        int64_t dropped = 0;
        if (earliest_fed != AV_NOPTS_VALUE && held.pts > earliest_fed && info.frame_rate.num > 0) {
            dropped = av_rescale_q(held.pts - earliest_fed, AVRational{info.time_base.num, info.time_base.den},
                                   AVRational{info.frame_rate.den, info.frame_rate.num});
        }
        info.timecode = BitstreamTimecode(*held.frame, info.frame_rate, dropped);
    }

    // The decoded frame, still in the decoder's format, with its times.
    AVFrame *Take(int64_t *pts, int64_t *duration) {
        if (frame->width != info.width || frame->height != info.height) {
            Fail(" changes its frame size mid-stream (" + std::to_string(frame->width) + " x " +
                 std::to_string(frame->height) + " after " + std::to_string(info.width) + " x " +
                 std::to_string(info.height) + "), which kevra does not follow");
        }
        int64_t stamp = frame->best_effort_timestamp;
        if (decode_times_only.value_or(false) && !decode_times.empty()) {
            stamp = decode_times.top();
            decode_times.pop();
        }
        *pts = stamp != AV_NOPTS_VALUE ? stamp : next_pts;
        // A frame stamped no later than the one before it follows it by a
        // tick: an MPEG program stream stamps some frames twice, and the
        // muxer of a video out refused the second.
        if (*pts <= last_pts) *pts = last_pts + 1;
        last_pts = *pts;
        *duration = frame->pkt_duration;
        next_pts = *pts + (frame->pkt_duration > 0 ? frame->pkt_duration : 1);
        if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) Damaged();
        AVFrame *taken = av_frame_clone(frame);
        if (taken == nullptr) throw std::bad_alloc();
        ++returned;
        return taken;
    }

    // A decoded frame as straight RGBA at the stream's depth, in bands of
    // rows handed to `take`; any thread may convert, each with its own
    // converter and scratch frame, kept from frame to frame.
    //
    // YUV sources convert into planes (FFmpeg's GBRAP formats) in slices of
    // kRowsPerSlice rows, each band taken while it is in the cache: for
    // every YUV format FFmpeg decodes to, those samples are the very ones
    // its packed RGBA formats give with the same flags, at a sixth of the
    // time (the packed writers look the pixel format up for every pixel).
    // Other sources (RGB, grey, palettes) convert whole into packed RGBA.
    void ConvertRows(const AVFrame *decoded, const FrameRowsFunction &take) const {
        struct Converter {
            CachedScaler scaler;
            std::vector<uint8_t> scratch;
        };
        thread_local Converter converter;
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(decoded->format));
        if (desc == nullptr) Fail(" holds frames in a pixel format kevra cannot convert");
        const bool deep = info.bits == 16;
        const bool planar = ConvertsToPlanes(desc);
        if (planar && ConvertRowsDirect(*decoded, deep, &converter.scratch, take)) return;
        SwsContext *const to_rgba = ScalerFor(converter.scaler, decoded, planar, deep);
        if (to_rgba == nullptr) Fail(" holds frames in a pixel format kevra cannot convert");
        const ScratchFrame out = LayOutScratch(converter.scratch, info.width, info.height, planar, deep);
        auto hand_over = [&](int y, int count) { take(out.Rows(info.bits, info.width, y, count)); };
        if (!planar) {
            if (sws_scale(to_rgba, decoded->data, decoded->linesize, 0, decoded->height, out.plane, out.stride) !=
                info.height) {
                Fail(" holds frames kevra cannot convert");
            }
            for (int y = 0; y < info.height; y += kRowsPerSlice) hand_over(y, std::min(kRowsPerSlice, info.height - y));
            return;
        }
        ConvertInSlices(to_rgba, decoded, desc, out, hand_over);
    }

    // Converts a YUV frame in slices of the source, each a multiple of the
    // chroma's rows; each call gives the rows it completes, which go on at
    // once.
    template <typename HandOver>
    void ConvertInSlices(SwsContext *to_rgba, const AVFrame *decoded, const AVPixFmtDescriptor *desc,
                         const ScratchFrame &out, const HandOver &hand_over) const {
        int rows_done = 0;
        for (int y = 0; y < info.height; y += kRowsPerSlice) {
            const int h = std::min(kRowsPerSlice, info.height - y);
            const uint8_t *slice[4] = {};
            for (int p = 0; p < 4 && decoded->data[p] != nullptr; ++p) {
                const bool chroma = (p == desc->comp[1].plane || p == desc->comp[2].plane) && p != desc->comp[0].plane;
                slice[p] = decoded->data[p] +
                           static_cast<std::ptrdiff_t>(chroma ? y >> desc->log2_chroma_h : y) * decoded->linesize[p];
            }
            const int made = sws_scale(to_rgba, slice, decoded->linesize, y, h, out.plane, out.stride);
            if (made < 0 || made > info.height - rows_done) Fail(" holds frames kevra cannot convert");
            if (made > 0) hand_over(rows_done, made);
            rows_done += made;
        }
        if (rows_done != info.height) Fail(" holds frames kevra cannot convert");
    }

    // The same through kevra's own conversion, where it has one for the
    // frame's format (see RgbaFromYuv.h): a band at a time through a band of
    // scratch, the samples swscale gives into GBRAP(16). False otherwise.
    bool ConvertRowsDirect(const AVFrame &decoded, bool deep, std::vector<uint8_t> *scratch,
                           const FrameRowsFunction &take) const {
        const SourceColour colour = ColourOf(decoded);
        const auto format = static_cast<AVPixelFormat>(decoded.format);
        const std::optional<RgbaFromYuv> direct = RgbaFromYuv::For(
            format, decoded.width, decoded.height, sws_getCoefficients(colour.colorspace), colour.full_range != 0);
        if (!direct || (av_pix_fmt_desc_get(format)->comp[0].depth > 8) != deep) return false;
        const ScratchFrame band = LayOutScratch(*scratch, info.width, kRowsPerSlice, true, deep);
        for (int y = 0; y < info.height; y += kRowsPerSlice) {
            FrameRows rows = band.Rows(info.bits, info.width, 0, std::min(kRowsPerSlice, info.height - y));
            rows.y = y;
            direct->Convert(decoded, y, rows.count, band.plane, rows.row_step);
            take(rows);
        }
        return true;
    }

    // A decoded frame straight into a world of its size, through kevra's own
    // conversion (see RgbaFromYuv.h), the samples ConvertRows and RowsToWorld
    // give; false where that has none for the frame's format or the world's
    // depth, and nothing is written.
    bool ConvertIntoWorld(const AVFrame &decoded, const WorldPixels &world, bool alpha) const {
        if (world.width != info.width || world.height != info.height) return false;
        const SourceColour colour = ColourOf(decoded);
        const auto format = static_cast<AVPixelFormat>(decoded.format);
        const std::optional<RgbaFromYuv> direct = RgbaFromYuv::For(
            format, decoded.width, decoded.height, sws_getCoefficients(colour.colorspace), colour.full_range != 0);
        if (!direct || (av_pix_fmt_desc_get(format)->comp[0].depth > 8) != (info.bits == 16) ||
            !direct->Converts(world)) {
            return false;
        }
        direct->ConvertToWorld(decoded, 0, info.height, world, alpha);
        return true;
    }

    [[noreturn]] void Damaged() const {
        RefuseForwardOnly();
        FailDamaged(path, returned, info.frames);
    }

    // The next packet of the video stream into `packet`, the audio passed
    // on the way handed to the tap; false at the demuxer's end.
    bool ReadVideoPacket() {
        std::lock_guard<std::mutex> lock(demuxing);
        for (;;) {
            const int read = ReadPacket(packet);
            if (read < 0 && source.input->stalled()) Damaged();
            if (read < 0) {
                CheckEnd(read);
                if (tap) tap->End();
                return false;
            }
            if (packet->stream_index == stream) {
                if (packet->pos >= 0) packets_end = packet->pos + packet->size;
                ++packets_read;
                return true;
            }
            if (tap) {
                tap->Offer(packet);
            } else {
                av_packet_unref(packet);
            }
        }
    }

    // The demuxer's next packet, failing for one damaged (ReadPacketOf).
    int ReadPacket(AVPacket *into) {
        return ReadPacketOf(format, *source.input, into, [this] { Damaged(); });
    }

    // At the demuxer's end (`read` < 0): throws for a read error or damage
    // (EndedWhole).
    void CheckEnd(int read) const {
        if (format->pb != nullptr && format->pb->error < 0 && format->pb->error != AVERROR_EOF) {
            RefuseForwardOnly();
            throw std::runtime_error("cannot read " + path + " to its end: " + ErrnoText(-format->pb->error));
        }
        // The frames still in the decoder are counted: damage at the end
        // names the frame after the last read, as the frame-time scan does.
        if (!EndedWhole(read, watch, format, *source.input, packets_end) || cut_while_probing) {
            RefuseForwardOnly();
            FailDamaged(path, std::max(returned, packets_read), info.frames);
        }
    }

    // The writer's, the video done: the demuxer's next packet, audio to the
    // tap; false at its end, or where a stop (Ctrl-C) ended the reads (the
    // audio then ends there). Damage fails as it does for the frames.
    bool ReadOn() {
        std::lock_guard<std::mutex> lock(demuxing);
        struct Owned {
            AVPacket *packet = av_packet_alloc();
            ~Owned() { av_packet_free(&packet); }
        } next;
        if (next.packet == nullptr) throw std::bad_alloc();
        const int read = ReadPacket(next.packet);
        if (source.input->stalled() || Stopped(format)) return false;
        if (read < 0) CheckEnd(read);
        if (read >= 0 && next.packet->stream_index != stream) tap->Offer(next.packet);
        return read >= 0;
    }

    // Keeps a packet's decode time for the frames of a stream that states
    // no other (see decode_times).
    void NoteDecodeTime(const AVPacket &fed) {
        if (!decode_times_only) decode_times_only = fed.pts == AV_NOPTS_VALUE && fed.dts != AV_NOPTS_VALUE;
        if (*decode_times_only && fed.dts != AV_NOPTS_VALUE) decode_times.push(fed.dts);
    }

    // The next decoded frame in presentation order, or null at the end. A
    // read error, a decoder's error or an error line of either is damage;
    // only the demuxer's end of file ends the stream.
    AVFrame *NextDecoded(int64_t *pts, int64_t *duration) {
        if (held.frame != nullptr) {
            *pts = held.pts, *duration = held.duration;
            return std::exchange(held.frame, nullptr);
        }
        while (!done) {
            const int got = avcodec_receive_frame(codec, frame);
            if (watch.errors.load() > 0) Damaged();
            if (got == 0) {
                AVFrame *taken = Take(pts, duration);
                av_frame_unref(frame);
                return taken;
            }
            if (got == AVERROR_EOF) {
                done = true;
                break;
            }
            if (got != AVERROR(EAGAIN)) Damaged();
            if (draining) {
                done = true;
                break;
            }
            // Feed the decoder the next packet of the stream.
            if (!ReadVideoPacket()) {
                avcodec_send_packet(codec, nullptr);
                draining = true;
                continue;
            }
            NoteDecodeTime(*packet);
            if (returned == 0 && packet->pts != AV_NOPTS_VALUE &&
                (earliest_fed == AV_NOPTS_VALUE || packet->pts < earliest_fed))
                earliest_fed = packet->pts;
            const int sent = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            if (sent < 0 && sent != AVERROR(EAGAIN)) Damaged();
        }
        return nullptr;
    }
};

void *LibraryOpenVideo(const std::string &path, std::size_t memory_budget) {
    auto impl = std::make_unique<ReaderImpl>();
    impl->path = path;
    impl->Open(memory_budget);
    return impl.release();
}
void *LibraryOpenVideoMemory(const std::string &name, const uint8_t *data, std::size_t size, std::size_t memory_budget,
                             int decoder_threads) {
    auto impl = std::make_unique<ReaderImpl>();
    impl->decoder_threads = decoder_threads;
    impl->path = name;
    impl->source.data = data;
    impl->source.size = size;
    impl->Open(memory_budget);
    return impl.release();
}
void *LibraryOpenVideoStream(const std::string &name, int fd, const uint8_t *head, std::size_t head_size,
                             std::size_t memory_budget, bool keep_audio) {
    return LibraryOpenVideoStreamThreads(name, fd, head, head_size, memory_budget, keep_audio, 0);
}
void *LibraryOpenVideoStreamThreads(const std::string &name, int fd, const uint8_t *head, std::size_t head_size,
                                    std::size_t memory_budget, bool keep_audio, int decoder_threads) {
    auto impl = std::make_unique<ReaderImpl>();
    impl->decoder_threads = decoder_threads;
    impl->path = name;
    impl->source.fd = fd;
    impl->source.head.assign(head, head + head_size);
    impl->keep_audio = keep_audio;
    impl->Open(memory_budget);
    return impl.release();
}
void LibraryStopVideoStream(void *reader) {
    const ReaderImpl *impl = static_cast<ReaderImpl *>(reader);
    if (impl->source.input != nullptr) impl->source.input->Stop();
}
AudioTap *LibraryReaderAudioTap(void *reader) { return static_cast<ReaderImpl *>(reader)->tap.get(); }
const VideoInfo *LibraryVideoInfo(void *reader) { return &static_cast<ReaderImpl *>(reader)->info; }
void *LibraryNextDecoded(void *reader, int64_t *pts, int64_t *duration) {
    return static_cast<ReaderImpl *>(reader)->NextDecoded(pts, duration);
}
void LibraryConvertRows(void *reader, const void *decoded, const FrameRowsFunction &take) {
    static_cast<const ReaderImpl *>(reader)->ConvertRows(static_cast<const AVFrame *>(decoded), take);
}
bool LibraryConvertIntoWorld(void *reader, const void *decoded, const WorldPixels &world, bool alpha) {
    return static_cast<const ReaderImpl *>(reader)->ConvertIntoWorld(*static_cast<const AVFrame *>(decoded), world,
                                                                     alpha);
}
void LibraryFreeDecoded(void *decoded) {
    AVFrame *frame = static_cast<AVFrame *>(decoded);
    av_frame_free(&frame);
}
void LibraryCloseVideo(void *reader) { delete static_cast<ReaderImpl *>(reader); }

namespace {

// Takes from a clip's sorted frame times those to be shown before its
// first keyframe (at `first_key`): the leading frames of an open GOP the
// clip was cut at (ffmpeg -ss 1.5 -c copy of an MPEG-2 stream), which refer
// to a frame before the cut, and which the decoder drops. Counted, they
// made the clip two frames longer than it decodes to, its effect's time
// start two frames in, and a part's audio start two frames early.
void DropLeadingFrames(std::vector<int64_t> *times, int64_t first_key) {
    if (first_key == AV_NOPTS_VALUE) return;
    times->erase(times->begin(), std::lower_bound(times->begin(), times->end(), first_key));
}

std::vector<int64_t> ScanTimes(Source *source) {
    SilenceVideoLibrary();
    const std::string &path = source->path;
    DamageWatch watch;
    struct Input {
        AVFormatContext *format = nullptr;
        AVPacket *packet = av_packet_alloc();
        ~Input() {
            av_packet_free(&packet);
            avformat_close_input(&format);
        }
    } in;
    if (in.packet == nullptr) throw std::bad_alloc();
    in.format = OpenInput(source, &watch);
    // Probing decodes frames: as large as the host's largest layer at most.
    if (FindStreams(in.format, MaxPixels(SIZE_MAX, avio_size(in.format->pb))) < 0)
        throw std::runtime_error(path + " is damaged: its streams cannot be read");
    const bool cut_while_probing = NutCutWhileProbing(in.format, *source->input, path);
    const int stream = av_find_best_stream(in.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) throw std::runtime_error(path + " holds no video stream");
    // What probing logged comes again when the frames are read.
    watch.errors = 0;
    const int64_t declared = in.format->streams[stream]->nb_frames;
    std::vector<int64_t> times;
    int64_t next = 0, packets_end = 0;
    int64_t first_key = AV_NOPTS_VALUE;  // the time of the first keyframe read
    const auto damaged = [&] { FailDamaged(path, static_cast<int64_t>(times.size()), declared); };
    for (;;) {
        const int read = ReadPacketOf(in.format, *source->input, in.packet, damaged);
        if (read < 0 && source->input->stalled()) damaged();
        if (read == AVERROR_EOF && in.format->pb != nullptr && in.format->pb->error < 0 &&
            in.format->pb->error != AVERROR_EOF) {
            throw std::runtime_error("cannot read " + path + " to its end: " + ErrnoText(-in.format->pb->error));
        }
        if (read < 0 || watch.errors.load() > 0) {
            if (!EndedWhole(read, watch, in.format, *source->input, packets_end) || cut_while_probing) damaged();
            break;
        }
        if (in.packet->stream_index == stream) {
            if (in.packet->pos >= 0) packets_end = in.packet->pos + in.packet->size;
            const int64_t t = in.packet->pts != AV_NOPTS_VALUE ? in.packet->pts : next;
            if (first_key == AV_NOPTS_VALUE && (in.packet->flags & AV_PKT_FLAG_KEY) != 0) first_key = t;
            times.push_back(t);
            next = t + (in.packet->duration > 0 ? in.packet->duration : 1);
        }
        av_packet_unref(in.packet);
    }
    // A container that states its frames (MP4, MOV, AVI) and holds fewer ends early.
    if (declared > 0 && static_cast<int64_t>(times.size()) < declared) {
        FailDamaged(path, static_cast<int64_t>(times.size()), declared);
    }
    std::sort(times.begin(), times.end());
    DropLeadingFrames(&times, first_key);
    return times;
}

}  // namespace

std::vector<int64_t> LibraryScanVideoTimes(const std::string &path) {
    Source source;
    source.path = path;
    return ScanTimes(&source);
}
std::vector<int64_t> LibraryScanVideoTimesMemory(const std::string &name, const uint8_t *data, std::size_t size) {
    Source source;
    source.path = name;
    source.data = data;
    source.size = size;
    return ScanTimes(&source);
}

}  // namespace kevra
