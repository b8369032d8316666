#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "base/Errors.h"
#include "base/FileExtension.h"
#include "media/LibraryLog.h"
#include "media/Video.h"
#include "media/ffmpeg/AudioTap.h"
#include "media/ffmpeg/VideoAudio.h"
#include "media/ffmpeg/HugePageBuffer.h"
#include "media/ffmpeg/RowTarget.h"
#include "media/ffmpeg/Scaler.h"
#include "media/ffmpeg/YuvFromRgba.h"
#include "media/ffmpeg/VideoLibrary.h"
#include "media/ffmpeg/VideoTimecode.h"

namespace kevra {
namespace {

// Rows a prepared frame is filled and converted in at a time: a band that
// stays in the cache, a multiple of every chroma subsampling's rows.
constexpr int kRowsPerBand = 16;

// AVIO callbacks over the atomic file's stream.
int WritePacket(void *opaque, uint8_t *buf, int size) {
    std::FILE *f = static_cast<std::FILE *>(opaque);
    return std::fwrite(buf, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size)
               ? size
               : AVERROR(errno ? errno : EIO);
}
int64_t SeekStream(void *opaque, int64_t offset, int whence) {
    std::FILE *f = static_cast<std::FILE *>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }
    if (fseeko(f, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(f);
}

// What Open sets on an encoder, onto a fresh one for another attempt.
void CopyEncoderSettings(const AVCodecContext &from, AVCodecContext *to) {
    to->width = from.width;
    to->height = from.height;
    to->time_base = from.time_base;
    to->framerate = from.framerate;
    to->sample_aspect_ratio = from.sample_aspect_ratio;
    to->thread_count = from.thread_count;
    to->pix_fmt = from.pix_fmt;
    to->colorspace = from.colorspace;
    to->color_primaries = from.color_primaries;
    to->color_trc = from.color_trc;
    to->color_range = from.color_range;
    to->flags = from.flags;
    to->bit_rate = from.bit_rate;
    to->codec_tag = from.codec_tag;
}

}  // namespace

struct WriterImpl {
    std::string path;
    VideoOutputSettings settings;
    const VideoCodec *codec = nullptr;
    VideoEncoding encoding;
    std::FILE *stream = nullptr;  // the atomic file's, owned by the caller
    AVFormatContext *output = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *encoder = nullptr;
    AVStream *video = nullptr;
    AVPacket *packet = nullptr;
    std::map<int64_t, int64_t> durations;  // by pts, for the packets the encoder returns
    bool finished = false;
    int64_t frames_sent = 0;
    int64_t video_end = AV_NOPTS_VALUE;       // where the last video packet ends, in the stream's time base
    bool audio_ends_with_video = false;       // see LibraryEndAudioWithVideo
    AVBufferPool *frames = nullptr;           // the prepared frames' memory
    int plane_offsets[4] = {-1, -1, -1, -1};  // of each plane in a frame's buffer; -1: none
    int plane_linesizes[4] = {};
    // kevra's own conversion into the encoder's YUV format, where it has one
    // (see YuvFromRgba.h); swscale's otherwise.
    std::optional<YuvFromRgba> direct;

    std::unique_ptr<AudioCopy> audio;  // the source's audio, interleaved with the video

    ~WriterImpl() {
        // Freed once the last prepared frame is.
        av_buffer_pool_uninit(&frames);
        audio.reset();
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (output != nullptr) avformat_free_context(output);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    [[noreturn]] void Fail(const std::string &what) const {
        throw std::runtime_error("cannot write " + (path == "-" ? std::string("standard output") : path) + ": " + what);
    }

    void Note(const std::string &text) const {
        if (settings.note) settings.note(text);
    }

    // The encoder chosen for the settings, the muxer for the path, and the
    // file's streams and header; nothing of a frame is written yet.
    void Open() {
        SilenceVideoLibrary();
        encoding = ChooseVideoEncoding(path, settings, settings.bits);
        codec = encoding.codec;
        const std::string muxer = VideoContainerFor(VideoTypedPath(path, settings));
        const AVCodec *enc = FindEncoder();
        OpenMuxer(muxer);
        CheckFrameSize();
        SetUpEncoder(enc);
        OpenEncoder(enc, muxer);
        OpenFramePool();
        OpenDirectConversion();
        AddVideoStream(muxer);
        AudioTap *const tap = settings.audio_reader != nullptr ? LibraryReaderAudioTap(settings.audio_reader) : nullptr;
        if (tap != nullptr) {
            audio = std::make_unique<AudioCopy>(tap, output, settings.audio, settings.note);
        } else if (!settings.audio_from.empty()) {
            audio = std::make_unique<AudioCopy>(settings.audio_from, output, settings.audio, settings.note);
        }
        OpenOutputIo();
        WriteHeader(muxer);
        // Said once everything is set up, so that a refusal comes alone.
        if (!encoding.alpha) {
            Note(std::string(codec->name) + (codec->alpha ? " " + encoding.profile : std::string()) +
                 (settings.pix_fmt.empty() ? "" : " in " + encoding.pix_fmt) +
                 " keeps no alpha: frames are composited over the background");
        }
    }

    // The installed encoder of the codec; a missing one is --codec's fault.
    const AVCodec *FindEncoder() const {
        const AVCodec *enc = avcodec_find_encoder_by_name(codec->encoder);
        if (enc == nullptr) {
            throw std::runtime_error("--codec: this build of FFmpeg's libraries has no " + std::string(codec->name) +
                                     " encoder (installed: " + LibraryInstalledCodecs() + ")");
        }
        return enc;
    }

    void OpenMuxer(const std::string &muxer) {
        if (avformat_alloc_output_context2(&output, nullptr, muxer.c_str(), nullptr) < 0 || output == nullptr) {
            Fail("FFmpeg's libraries here cannot write ." + FileExtension(VideoTypedPath(path, settings)) + " files");
        }
        // FFmpeg's y4m writer takes more than 8 bits (C420p10, which x264,
        // x265 and aomenc read) only when told to go beyond the standard.
        if (muxer == "yuv4mpegpipe") output->strict_std_compliance = FF_COMPLIANCE_UNOFFICIAL;
    }

    // The frames' size against the pixel format's subsampling and the
    // codec's smallest frame.
    void CheckFrameSize() const {
        const std::string name = codec->name;
        if (encoding.size_step > 1 && (settings.width % 2 != 0 || settings.height % 2 != 0)) {
            Fail(name + (settings.pix_fmt.empty() ? "" : " in " + encoding.pix_fmt) +
                 " needs even frame sizes, and the frames are " + std::to_string(settings.width) + " x " +
                 std::to_string(settings.height));
        }
        if (settings.width < encoding.min_width || settings.height < encoding.min_height) {
            Fail(name + " needs frames of at least " + std::to_string(encoding.min_width) + " x " +
                 std::to_string(encoding.min_height) + ", and the frames are " + std::to_string(settings.width) +
                 " x " + std::to_string(settings.height) + " (--canvas makes them larger)");
        }
    }

    // The encoder's context: the frames' size, times, aspect and pixel
    // format, BT.709 for YUV, the muxer's header flag and the bit rate.
    void SetUpEncoder(const AVCodec *enc) {
        encoder = avcodec_alloc_context3(enc);
        packet = av_packet_alloc();
        if (encoder == nullptr || packet == nullptr) throw std::bad_alloc();
        encoder->width = settings.width;
        encoder->height = settings.height;
        encoder->time_base = AVRational{settings.time_base.num, settings.time_base.den};
        if (settings.frame_rate.num > 0)
            encoder->framerate = AVRational{settings.frame_rate.num, settings.frame_rate.den};
        encoder->sample_aspect_ratio = AVRational{settings.sample_aspect.num, settings.sample_aspect.den};
        encoder->thread_count = 0;
        encoder->pix_fmt = av_get_pix_fmt(encoding.pix_fmt.c_str());
        // Encoders without a list (rawvideo, wrapped_avframe) take any.
        bool supported = enc->pix_fmts == nullptr;
        for (const AVPixelFormat *p = enc->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p)
            supported |= *p == encoder->pix_fmt;
        if (!supported)
            Fail("the installed " + std::string(codec->name) + " encoder cannot write " + encoding.pix_fmt +
                 " (--pix-fmt chooses another)");
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(encoder->pix_fmt);
        const bool yuv = (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        if (yuv) {
            encoder->colorspace = AVCOL_SPC_BT709;
            encoder->color_primaries = AVCOL_PRI_BT709;
            encoder->color_trc = AVCOL_TRC_BT709;
            encoder->color_range = AVCOL_RANGE_MPEG;
        }
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (!settings.bitrate.empty()) encoder->bit_rate = ParseBitRate(settings.bitrate);
    }

    // The encoder's private options: the profile, each codec's own
    // settings, --crf; the caller frees them.
    AVDictionary *EncoderOptions(const std::string &muxer) {
        const std::string name = codec->name;
        AVDictionary *options = nullptr;
        if (encoding.profile_entry != nullptr) {
            // The encoder's own option, and the number muxers such as MXF's read.
            av_dict_set(&options, "profile", encoding.profile_entry->option, 0);
            encoder->profile = encoding.profile_entry->number;
        }
        if (name == "prores") av_dict_set(&options, "vendor", "apl0", 0);
        if (name == "ffv1") {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slices", "4", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        if (name == "vp9") {
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
            if (settings.crf.empty() && settings.bitrate.empty()) av_dict_set(&options, "crf", "31", 0);
            if (settings.bitrate.empty()) encoder->bit_rate = 0;
        }
        if (!settings.crf.empty()) av_dict_set(&options, "crf", settings.crf.c_str(), 0);
        if (name == "h265" && muxer != "matroska") encoder->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (name == "h265") av_dict_set(&options, "x265-params", "log-level=none", 0);
        return options;
    }

    void OpenEncoder(const AVCodec *enc, const std::string &muxer) {
        const std::string name = codec->name;
        AVDictionary *options = EncoderOptions(muxer);
        int opened = avcodec_open2(encoder, enc, &options);
        av_dict_free(&options);
        // FFV1 cuts a frame into slices of a few rows and columns at least:
        // a frame too narrow or short for four (1 x 1, 30000 x 1) takes as
        // many as fit, and one that fits none (a column taller than 288
        // rows) the version without slices.
        for (const char *level : {"3", "1"}) {
            if (opened >= 0 || name != "ffv1") break;
            AVCodecContext *retry = avcodec_alloc_context3(enc);
            if (retry == nullptr) throw std::bad_alloc();
            CopyEncoderSettings(*encoder, retry);
            avcodec_free_context(&encoder);
            encoder = retry;
            av_dict_set(&options, "level", level, 0);
            if (std::string(level) == "3") av_dict_set(&options, "slicecrc", "1", 0);
            opened = avcodec_open2(encoder, enc, &options);
            av_dict_free(&options);
        }
        if (opened < 0) Fail("the " + name + " encoder refused these settings");
    }

    void AddVideoStream(const std::string &muxer) {
        video = avformat_new_stream(output, nullptr);
        if (video == nullptr) throw std::bad_alloc();
        video->time_base = encoder->time_base;
        // MXF counts time in frames: its edit rate is the stream's time base.
        if (muxer == "mxf" && settings.frame_rate.num > 0) video->time_base = av_inv_q(encoder->framerate);
        if (settings.frame_rate.num > 0) video->avg_frame_rate = encoder->framerate;
        video->sample_aspect_ratio = encoder->sample_aspect_ratio;
        avcodec_parameters_from_context(video->codecpar, encoder);
    }

    // The muxer writes through the atomic file's stream, seeking only
    // where the stream is a regular file.
    void OpenOutputIo() {
        constexpr int kBuffer = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
        if (buffer == nullptr) throw std::bad_alloc();
        io = avio_alloc_context(buffer, kBuffer, 1, stream, nullptr, WritePacket, SeekStream);
        if (io == nullptr) {
            av_free(buffer);
            throw std::bad_alloc();
        }
        struct stat st {};
        io->seekable = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) ? AVIO_SEEKABLE_NORMAL : 0;
        output->pb = io;
        output->flags |= AVFMT_FLAG_CUSTOM_IO;
    }

    // The header, with the first frame's timecode.
    void WriteHeader(const std::string &muxer) {
        SetStartTimecode(output, settings.timecode);
        if (avformat_write_header(output, nullptr) >= 0) return;
        if (muxer == "mxf") {
            Fail("MXF files take broadcast frame rates only (24, 25, 30000/1001, 30, 50, 60, ...), not " +
                 std::to_string(settings.frame_rate.num) + "/" + std::to_string(settings.frame_rate.den) +
                 ": write .mov, or give --fps");
        }
        const std::string ext = FileExtension(VideoTypedPath(path, settings));
        // Only the containers that seek back to finish fail for want of seeking.
        const bool streams = muxer == "nut" || muxer == "yuv4mpegpipe" || muxer == "matroska" || muxer == "webm";
        Fail(io->seekable || streams ? "the ." + ext + " writer refused the streams"
                                     : "." + ext + " files need a seekable file (write .nut, .y4m or .mkv to a pipe)");
    }

    // Writes the audio due before the video packet (all that is left without one).
    void WriteAudioUntil(const AVPacket *video_packet) {
        if (audio && audio->WriteUntil(video_packet, video->time_base) < 0) WriteFailed();
    }

    [[noreturn]] void WriteFailed() const {
        const int err = io != nullptr && io->error < 0 ? -io->error : 0;
        if (err == EPIPE) Fail("the program reading it closed the pipe before the video's end");
        Fail(err != 0 ? ErrnoText(err) : "the muxer refused a packet");
    }

    void Drain() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) Fail("the " + std::string(codec->name) + " encoder failed");
            if (packet->duration == 0) {
                const auto it = durations.find(packet->pts);
                if (it != durations.end()) packet->duration = it->second;
            }
            durations.erase(packet->pts);
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            if (packet->pts != AV_NOPTS_VALUE) {
                video_end =
                    std::max(video_end == AV_NOPTS_VALUE ? INT64_MIN : video_end, packet->pts + packet->duration);
            }
            WriteAudioUntil(packet);
            if (av_interleaved_write_frame(output, packet) < 0) WriteFailed();
        }
    }

    // A frame for the encoder, its memory from the pool (see OpenFramePool).
    AVFrame *NewFrame() const {
        AVFrame *frame = av_frame_alloc();
        if (frame == nullptr) throw std::bad_alloc();
        frame->buf[0] = av_buffer_pool_get(frames);
        if (frame->buf[0] == nullptr) {
            av_frame_free(&frame);
            throw std::bad_alloc();
        }
        frame->format = encoder->pix_fmt;
        frame->width = encoder->width;
        frame->height = encoder->height;
        for (int p = 0; p < 4; ++p) {
            frame->data[p] = plane_offsets[p] < 0 ? nullptr : frame->buf[0]->data + plane_offsets[p];
            frame->linesize[p] = plane_linesizes[p];
        }
        frame->extended_data = frame->data;
        return frame;
    }

    // The frames' memory comes from a pool, laid out as av_frame_get_buffer
    // lays it out: a frame's buffer returns to the pool once the encoder and
    // kevra are done with it, so that frames after the first neither
    // allocate nor fault their pages in again.
    void OpenFramePool() {
        AVFrame *layout = av_frame_alloc();
        if (layout == nullptr) throw std::bad_alloc();
        layout->format = encoder->pix_fmt;
        layout->width = encoder->width;
        layout->height = encoder->height;
        if (av_frame_get_buffer(layout, 0) < 0 || layout->buf[1] != nullptr) {
            av_frame_free(&layout);
            throw std::bad_alloc();
        }
        for (int p = 0; p < 4; ++p) {
            plane_offsets[p] =
                layout->data[p] == nullptr ? -1 : static_cast<int>(layout->data[p] - layout->buf[0]->data);
            plane_linesizes[p] = layout->linesize[p];
        }
        frames = av_buffer_pool_init(layout->buf[0]->size, HugePageBuffer);
        av_frame_free(&layout);
        if (frames == nullptr) throw std::bad_alloc();
    }

    // kevra's own conversion into the encoder's format, for the YUV ones it
    // has, but where swscale's from planes is the faster: 16-bit frames into
    // yuva444p10le without AVX2 (1080p: 7 ms a frame against 10; with AVX2
    // kevra's takes 5).
    void OpenDirectConversion() {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(encoder->pix_fmt);
        if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0 && (RowsOnAvx2() || !PlanarBands()))
            direct = YuvFromRgba::For(encoder->pix_fmt, settings.bits, sws_getCoefficients(SWS_CS_ITU709));
    }

    // The frame in the encoder's pixel format, composited over the background
    // when the codec keeps no alpha; any thread may prepare, each with its
    // own converter. `fill` gives the frame in bands of kRowsPerBand rows,
    // each converted while it is in the cache.
    AVFrame *PrepareRows(const FrameRowsFunction &fill) const {
        struct Converter {
            CachedScaler scaler;
            std::vector<uint8_t> band;
        };
        thread_local Converter converter;
        const bool deep = settings.bits == 16;
        const bool planar = !direct && PlanarBands();
        SwsContext *const sws = direct ? nullptr : ScalerFor(planar, &converter.scaler);
        FrameRows rows = BandRows(planar, &converter.band);
        uint32_t bg[3];
        Background(bg);
        const uint8_t *in[4] = {rows.sample[0]};
        int in_strides[4] = {static_cast<int>(rows.row_step)};
        for (int c = 0; planar && c < 4; ++c) {
            in[kPlaneOf[c]] = rows.sample[c];
            in_strides[c] = static_cast<int>(rows.row_step);
        }
        AVFrame *prepared = NewFrame();
        try {
            for (int y = 0; y < settings.height; y += kRowsPerBand) {
                rows.y = y;
                rows.count = std::min(kRowsPerBand, settings.height - y);
                fill(rows);
                if (direct) {
                    direct->Convert(rows, encoding.alpha ? nullptr : bg, prepared);
                    continue;
                }
                if (!encoding.alpha) {
                    if (deep)
                        Composite<uint16_t, 65535>(rows, bg);
                    else
                        Composite<uint8_t, 255>(rows, bg);
                }
                sws_scale(sws, in, in_strides, y, rows.count, prepared->data, prepared->linesize);
            }
        } catch (...) {
            av_frame_free(&prepared);
            throw;
        }
        Describe(prepared);
        return prepared;
    }

    // The same straight from the world's pixels, a row at a time, where
    // kevra's own conversion takes them (see YuvFromRgba.h); null otherwise.
    AVFrame *PrepareFromWorld(const WorldPixels &world, int left, int top) const {
        if (!direct || !direct->Converts(world)) return nullptr;
        uint32_t bg[3];
        Background(bg);
        AVFrame *prepared = NewFrame();
        direct->ConvertWorld(world, left, top, settings.width, 0, settings.height, encoding.alpha ? nullptr : bg,
                             prepared);
        Describe(prepared);
        return prepared;
    }

    // The background alpha is composited over, at the frames' bits.
    void Background(uint32_t bg[3]) const {
        const uint32_t full = settings.bits == 16 ? 65535u : 255u;
        for (int c = 0; c < 3; ++c)
            bg[c] = static_cast<uint32_t>(std::lround(std::clamp(settings.background[c], 0.0f, 1.0f) * full));
    }

    // Encoders such as ProRes write the colour description from the frame.
    void Describe(AVFrame *prepared) const {
        prepared->colorspace = encoder->colorspace;
        prepared->color_range = encoder->color_range;
        prepared->color_primaries = encoder->color_primaries;
        prepared->color_trc = encoder->color_trc;
    }

    // R, G, B, A: planes 2, 0, 1, 3 of GBRAP.
    static constexpr int kPlaneOf[4] = {2, 0, 1, 3};

    // Bands for swscale are planes (GBRAP16) where that gives the encoder
    // the very samples packed RGBA gives with the same flags and is faster
    // (16-bit frames for yuva444p10le: a fifth of the time); packed RGBA
    // everywhere else, where the two differ (subsampled chroma, alpha from 8
    // bits) or take the same time.
    bool PlanarBands() const { return settings.bits == 16 && encoder->pix_fmt == AV_PIX_FMT_YUVA444P10LE; }

    // The thread's swscale context from the bands into the encoder's format:
    // full-range RGB into limited-range BT.709 YUV for YUV encoders.
    SwsContext *ScalerFor(bool planar, CachedScaler *scaler) const {
        const bool deep = settings.bits == 16;
        const AVPixelFormat src = planar ? AV_PIX_FMT_GBRAP16 : deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(encoder->pix_fmt);
        SwsContext *const sws = scaler->For(ScalerSetup{.width = settings.width,
                                                        .height = settings.height,
                                                        .from = src,
                                                        .to = encoder->pix_fmt,
                                                        .set_colorspace = (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0,
                                                        .colorspace = SWS_CS_ITU709,
                                                        .src_full_range = 1,
                                                        .dst_full_range = 0});
        if (sws == nullptr) Fail("kevra cannot convert its frames for the encoder");
        return sws;
    }

    // A band of kRowsPerBand rows in the thread's memory: four planes or
    // one of packed RGBA, rows a multiple of 64 bytes.
    FrameRows BandRows(bool planar, std::vector<uint8_t> *memory) const {
        const std::size_t sample_bytes = settings.bits == 16 ? 2 : 1;
        const std::size_t row_bytes =
            (static_cast<std::size_t>(settings.width) * sample_bytes * (planar ? 1 : 4) + 63) / 64 * 64;
        const std::size_t plane_bytes = row_bytes * kRowsPerBand;
        const std::size_t planes = planar ? 4 : 1;
        if (memory->size() < plane_bytes * planes + 64) memory->resize(plane_bytes * planes + 64);
        uint8_t *base = memory->data();
        base += (64 - reinterpret_cast<std::uintptr_t>(base) % 64) % 64;
        FrameRows rows;
        rows.bits = settings.bits;
        rows.width = settings.width;
        rows.row_step = static_cast<std::ptrdiff_t>(row_bytes);
        rows.pixel_step = static_cast<std::ptrdiff_t>(sample_bytes * (planar ? 1 : 4));
        for (int c = 0; c < 4; ++c) {
            rows.sample[c] =
                planar ? base + static_cast<std::size_t>(kPlaneOf[c]) * plane_bytes : base + c * sample_bytes;
        }
        return rows;
    }

    // The band's pixels over the background, opaque, for codecs without alpha.
    template <typename T, uint32_t full>
    static void Composite(const FrameRows &rows, const uint32_t bg[3]) {
        for (int r = 0; r < rows.count; ++r) {
            for (int x = 0; x < rows.width; ++x) {
                T *s[4];
                for (int c = 0; c < 4; ++c) s[c] = reinterpret_cast<T *>(rows.at(c, r, x));
                const uint32_t a = *s[3];
                for (int c = 0; c < 3; ++c) *s[c] = static_cast<T>((*s[c] * a + bg[c] * (full - a) + full / 2) / full);
                *s[3] = static_cast<T>(full);
            }
        }
    }

    // Frames in presentation order; the frame is the caller's still.
    void WritePrepared(AVFrame *prepared, int64_t pts, int64_t duration) {
        prepared->pts = pts;
        durations[pts] = duration;
        const int sent = avcodec_send_frame(encoder, prepared);
        if (sent == AVERROR(ENOMEM))
            Fail("the " + std::string(codec->name) +
                 " encoder ran out of memory for its threads' frames: raise the address-space limit (ulimit -v)");
        if (sent < 0) Fail("the " + std::string(codec->name) + " encoder refused a frame");
        ++frames_sent;
        Drain();
    }

    void Finish() {
        if (finished) return;
        if (frames_sent == 0) Fail("no frame was rendered, and a video without frames is not written");
        avcodec_send_frame(encoder, nullptr);
        Drain();
        if (audio) {
            const bool cut = audio_ends_with_video && video_end != AV_NOPTS_VALUE;
            if (audio->End(cut ? video_end : AV_NOPTS_VALUE, video->time_base) < 0) WriteFailed();
        }
        if (av_write_trailer(output) < 0) WriteFailed();
        avio_flush(io);
        if (io->error < 0) WriteFailed();
        finished = true;
    }
};

std::string LibraryInstalledCodecs() {
    std::string list;
    for (const VideoCodec &c : VideoCodecs()) {
        if (avcodec_find_encoder_by_name(c.encoder) != nullptr)
            list += (list.empty() ? "" : ", ") + std::string(c.name);
    }
    return list;
}

void *LibraryOpenWriter(const std::string &path, const VideoOutputSettings &settings, std::FILE *stream) {
    auto impl = std::make_unique<WriterImpl>();
    impl->path = path;
    impl->settings = settings;
    impl->stream = stream;
    impl->Open();
    return impl.release();
}
void *LibraryPrepareRows(void *writer, const FrameRowsFunction &fill) {
    return static_cast<WriterImpl *>(writer)->PrepareRows(fill);
}
void *LibraryPrepareFromWorld(void *writer, const WorldPixels &world, int left, int top) {
    return static_cast<WriterImpl *>(writer)->PrepareFromWorld(world, left, top);
}
void LibraryWritePrepared(void *writer, void *prepared, int64_t pts, int64_t duration) {
    static_cast<WriterImpl *>(writer)->WritePrepared(static_cast<AVFrame *>(prepared), pts, duration);
}
void LibraryFreePrepared(void *prepared) {
    AVFrame *frame = static_cast<AVFrame *>(prepared);
    av_frame_free(&frame);
}
void LibraryFinishWriter(void *writer) { static_cast<WriterImpl *>(writer)->Finish(); }
void LibraryEndAudioWithVideo(void *writer) { static_cast<WriterImpl *>(writer)->audio_ends_with_video = true; }
void LibraryCloseWriter(void *writer) { delete static_cast<WriterImpl *>(writer); }

}  // namespace kevra
