/*
 * Encodes images of one fixed size with libavcodec and muxes the packets, with any audio taken
 * from a source, into a stdio stream that stays the caller's. Open chooses codec, pixel format and
 * options and writes the header; then an image passes through Prepare (conversion), WritePrepared
 * (encoding) and Drain (muxing), and Finish empties the encoder and writes the trailer. Errors
 * leave as exceptions. The functions at the end hide the writer behind a void pointer, to be used
 * in the order open, frames, finish, close. Prepare may run on several threads, but the writing
 * calls share one packet and one duration map, so they must run one at a time.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <stdexcept>
#include <system_error>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "FileExtension.h"
#include "LibraryLog.h"
#include "Video.h"
#include "VideoAudio.h"
#include "VideoLibrary.h"

namespace kevra {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// The pixel formats kevra asks a codec for, best first, for 8- and 16-bit frames.
std::vector<AVPixelFormat> PreferredFormats(const std::string &codec, int bits) {
    const bool deep = bits == 16;
    if (codec == "prores") return {AV_PIX_FMT_YUVA444P10LE};
    if (codec == "ffv1") {
        // A 16-bit frame still gets an 8-bit format at the end of the list, so an encoder without
        // the deep formats is used rather than refused.
        return deep ? std::vector<AVPixelFormat>{AV_PIX_FMT_GBRAP16LE, AV_PIX_FMT_RGBA64LE, AV_PIX_FMT_BGRA}
                    : std::vector<AVPixelFormat>{AV_PIX_FMT_BGRA, AV_PIX_FMT_RGB32};
    }
    if (codec == "vp9") return {AV_PIX_FMT_YUVA420P};
    if (codec == "png") return deep ? std::vector<AVPixelFormat>{AV_PIX_FMT_RGBA64BE} : std::vector<AVPixelFormat>{AV_PIX_FMT_RGBA};
    return deep ? std::vector<AVPixelFormat>{AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV420P}
                : std::vector<AVPixelFormat>{AV_PIX_FMT_YUV420P};
}

// AVIO callbacks over the atomic file's stream.
int WritePacket(void *opaque, uint8_t *buf, int size) {
    std::FILE *f = static_cast<std::FILE *>(opaque);
    // A short write can leave errno at 0, and AVERROR(0) would read as no error; EIO keeps the
    // result negative.
    return std::fwrite(buf, 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size) ? size
                                                                                                    : AVERROR(errno ? errno : EIO);
}
int64_t SeekStream(void *opaque, int64_t offset, int whence) {
    std::FILE *f = static_cast<std::FILE *>(opaque);
    // A query for the size, not a move. The flush comes first so that bytes still in stdio's
    // buffer count in fstat's size; a pipe has no size and gets -1.
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        if (std::fflush(f) != 0 || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }
    // AVSEEK_FORCE is a flag mixed into whence, which fseeko would not understand. The callback
    // returns the new position, not 0.
    if (fseeko(f, offset, whence & ~AVSEEK_FORCE) != 0) return AVERROR(errno);
    return ftello(f);
}

}  // namespace

struct WriterImpl {
    std::string path;
    VideoOutputSettings settings;
    const VideoCodec *codec = nullptr;
    std::FILE *stream = nullptr;  // the atomic file's, owned by the caller
    AVFormatContext *output = nullptr;
    AVIOContext *io = nullptr;
    AVCodecContext *encoder = nullptr;
    AVStream *video = nullptr;
    AVPacket *packet = nullptr;
    // Filled by WritePrepared and emptied by Drain, in the encoder's time base. An encoder may
    // hold frames back and return packets in another order, so the pts is the link between the
    // two.
    std::map<int64_t, int64_t> durations;  // by pts, for the packets the encoder returns
    bool finished = false;

    std::unique_ptr<AudioCopy> audio;  // the source's audio, interleaved with the video

    // Also cleans up after an Open that threw halfway, so each pointer may still be null. The
    // audio was made with the output context and goes before it. The I/O buffer is freed through
    // io, since the library may have replaced the one Open allocated.
    ~WriterImpl() {
        audio.reset();
        av_packet_free(&packet);
        avcodec_free_context(&encoder);
        if (output != nullptr) avformat_free_context(output);
        if (io != nullptr) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    [[noreturn]] void Fail(const std::string &what) const { throw std::runtime_error("cannot write " + path + ": " + what); }

    void Note(const std::string &text) const {
        if (settings.note) settings.note(text);
    }

    void Open() {
        SilenceVideoLibrary();
        const char *muxer = VideoContainerFor(path);
        if (muxer == nullptr) Fail("kevra writes video as .mov, .mp4, .mkv or .webm");
        const std::string ext = FileExtension(path);
        if (settings.codec.empty()) {
            codec = &DefaultVideoCodec(ext);
        } else {
            codec = FindVideoCodec(settings.codec);
            if (codec == nullptr) {
                throw std::runtime_error("--codec: '" + settings.codec + "' is not a codec kevra writes (installed: " +
                                         LibraryInstalledCodecs() + ")");
            }
        }
        const AVCodec *enc = avcodec_find_encoder_by_name(codec->encoder);
        if (enc == nullptr) {
            throw std::runtime_error("--codec: this build of FFmpeg's libraries has no " + std::string(codec->name) +
                                     " encoder (installed: " + LibraryInstalledCodecs() + ")");
        }
        if (avformat_alloc_output_context2(&output, nullptr, muxer, nullptr) < 0 || output == nullptr) {
            Fail("FFmpeg's libraries here cannot write ." + ext + " files");
        }
        // The query answers 1 for yes, 0 for no and a negative value when the muxer cannot tell;
        // anything but a clear yes is refused. The message names the first word of the codec's
        // container list.
        if (avformat_query_codec(output->oformat, enc->id, FF_COMPLIANCE_NORMAL) != 1) {
            throw std::runtime_error("--codec: ." + ext + " files cannot hold " + codec->name + " (it goes in ." +
                                     std::string(codec->containers).substr(0, std::string(codec->containers).find(' ')) +
                                     ")");
        }
        // Subsampled chroma covers pixels in pairs, so 1920 x 1080 passes and 1921 x 1080 is
        // refused.
        if (codec->subsampled && (settings.width % 2 != 0 || settings.height % 2 != 0)) {
            Fail(std::string(codec->name) + " needs even frame sizes, and the frames are " +
                 std::to_string(settings.width) + " x " + std::to_string(settings.height));
        }

        encoder = avcodec_alloc_context3(enc);
        packet = av_packet_alloc();
        if (encoder == nullptr || packet == nullptr) throw std::bad_alloc();
        encoder->width = settings.width;
        encoder->height = settings.height;
        encoder->time_base = AVRational{settings.time_base.num, settings.time_base.den};
        // Without a positive rate the field stays unset, and timing rests on the pts and the time
        // base.
        if (settings.frame_rate.num > 0) encoder->framerate = AVRational{settings.frame_rate.num, settings.frame_rate.den};
        encoder->sample_aspect_ratio = AVRational{1, 1};
        // 0 lets libavcodec choose the number of threads.
        encoder->thread_count = 0;
        encoder->pix_fmt = AV_PIX_FMT_NONE;
        // The outer loop follows kevra's order, not the encoder's: the first wanted format that
        // the encoder lists stays, as later matches find pix_fmt already set. An encoder that
        // lists YUV420P before YUV420P10LE still gets the 10-bit one for 16-bit frames.
        for (AVPixelFormat want : PreferredFormats(codec->name, settings.bits)) {
            for (const AVPixelFormat *p = enc->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
                if (*p == want && encoder->pix_fmt == AV_PIX_FMT_NONE) encoder->pix_fmt = want;
            }
        }
        if (encoder->pix_fmt == AV_PIX_FMT_NONE) Fail("the installed " + std::string(codec->name) + " encoder takes none of kevra's pixel formats");
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(encoder->pix_fmt);
        const bool yuv = (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        // These tags must agree with the conversion in Prepare, which makes BT.709 at limited
        // range; changing one alone would shift the colours in players.
        if (yuv) {
            encoder->colorspace = AVCOL_SPC_BT709;
            encoder->color_primaries = AVCOL_PRI_BT709;
            encoder->color_trc = AVCOL_TRC_BT709;
            encoder->color_range = AVCOL_RANGE_MPEG;
        }
        // Such containers keep the codec's parameters in their header, so the encoder must be told
        // before it is opened to put them in its extradata.
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        // The settings are checked before the options dictionary exists, so
        // that a refusal leaves nothing of it allocated.
        const std::string name = codec->name;
        if (!settings.crf.empty() && name != "h264" && name != "h265" && name != "vp9") {
            throw std::runtime_error("--crf: the " + name + " codec has no quality setting (h264, h265 and vp9 have)");
        }
        // The option parser takes suffixes, so 8M becomes 8000000. A value that parses to 0 or
        // less is refused too.
        if (!settings.bitrate.empty()) {
            if (av_opt_set(encoder, "b", settings.bitrate.c_str(), 0) < 0 || encoder->bit_rate <= 0) {
                throw std::runtime_error("--bitrate: '" + settings.bitrate + "' is not a bit rate such as 8M or 2500k");
            }
        }
        AVDictionary *options = nullptr;
        if (name == "prores") {
            av_dict_set(&options, "profile", "4444", 0);
            av_dict_set(&options, "vendor", "apl0", 0);
        }
        if (name == "ffv1") {
            av_dict_set(&options, "level", "3", 0);
            av_dict_set(&options, "slices", "4", 0);
            av_dict_set(&options, "slicecrc", "1", 0);
        }
        if (name == "vp9") {
            av_dict_set(&options, "row-mt", "1", 0);
            av_dict_set(&options, "deadline", "good", 0);
            av_dict_set(&options, "cpu-used", "4", 0);
            // With neither setting, VP9 runs at constant quality 31. The bit rate is zeroed
            // because libavcodec's nonzero default would otherwise act as a target beside the
            // quality.
            if (settings.crf.empty() && settings.bitrate.empty()) av_dict_set(&options, "crf", "31", 0);
            if (settings.bitrate.empty()) encoder->bit_rate = 0;
        }
        if (!settings.crf.empty()) av_dict_set(&options, "crf", settings.crf.c_str(), 0);
        // Outside Matroska the stream is tagged hvc1, which some players need to accept H.265. It
        // is set on the encoder so that the parameters copied to the stream below carry it.
        if (name == "h265" && std::string(muxer) != "matroska") encoder->codec_tag = MKTAG('h', 'v', 'c', '1');
        if (name == "h265") av_dict_set(&options, "x265-params", "log-level=none", 0);
        const int opened = avcodec_open2(encoder, enc, &options);
        // avcodec_open2 leaves the entries it did not use in the dictionary, so it is freed before
        // the failure check can throw.
        av_dict_free(&options);
        if (opened < 0) Fail("the " + name + " encoder refused these settings");

        video = avformat_new_stream(output, nullptr);
        if (video == nullptr) throw std::bad_alloc();
        video->time_base = encoder->time_base;
        if (settings.frame_rate.num > 0) video->avg_frame_rate = encoder->framerate;
        // Copied after the encoder is open, since opening fills in the extradata that the header
        // needs.
        avcodec_parameters_from_context(video->codecpar, encoder);
        // Made before the header is written, as the muxer's streams must be known by then.
        if (!settings.audio_from.empty()) audio = std::make_unique<AudioCopy>(settings.audio_from, output, settings.note);

        constexpr int kBuffer = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
        if (buffer == nullptr) throw std::bad_alloc();
        io = avio_alloc_context(buffer, kBuffer, 1, stream, nullptr, WritePacket, SeekStream);
        if (io == nullptr) {
            // The destructor frees the buffer through io, which is null here, so it has to be
            // freed by hand.
            av_free(buffer);
            throw std::bad_alloc();
        }
        struct stat st {};
        // A pipe is marked as not seekable, so the muxer knows at the header that it cannot go
        // back to patch earlier bytes.
        io->seekable = fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode) ? AVIO_SEEKABLE_NORMAL : 0;
        output->pb = io;
        // Tells libavformat that pb belongs to this code, so freeing the context leaves it to the
        // destructor.
        output->flags |= AVFMT_FLAG_CUSTOM_IO;
        if (avformat_write_header(output, nullptr) < 0) {
            Fail(io->seekable ? "the ." + ext + " writer refused the streams" : "." + ext + " files need a seekable file (write .mkv to a pipe)");
        }
        // Said once everything is set up, so that a refusal comes alone.
        if (!codec->alpha) Note(std::string(codec->name) + " keeps no alpha: frames are composited over the background");
    }

    // Writes the audio due before the video packet (all that is left without one).
    void WriteAudioUntil(const AVPacket *video_packet) {
        if (audio && audio->WriteUntil(video_packet, video->time_base) < 0) WriteFailed();
    }

    [[noreturn]] void WriteFailed() const {
        // The I/O context keeps its error as a negated errno, so a full disk is reported as such;
        // with no I/O error the muxer itself refused.
        const int err = io != nullptr && io->error < 0 ? -io->error : 0;
        Fail(err != 0 ? ErrnoText(err) : "the muxer refused a packet");
    }

    // Takes packets until the encoder wants more input (EAGAIN) or, after the flush in Finish, has
    // no more (EOF).
    void Drain() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, packet);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) Fail("the " + std::string(codec->name) + " encoder failed");
            // The lookup must come before the rescaling, while the pts is still in the encoder's
            // time base. The entry is erased even when the packet had its own duration, so the map
            // does not grow with the video.
            if (packet->duration == 0) {
                const auto it = durations.find(packet->pts);
                if (it != durations.end()) packet->duration = it->second;
            }
            durations.erase(packet->pts);
            // Writing the header may have changed the stream's time base. From 1/30 to 1/15360,
            // for example, pts 2 becomes 1024.
            av_packet_rescale_ts(packet, encoder->time_base, video->time_base);
            packet->stream_index = video->index;
            // Audio due earlier goes first, which keeps the streams interleaved. The write then
            // takes over the packet's data and leaves it blank for the next round.
            WriteAudioUntil(packet);
            if (av_interleaved_write_frame(output, packet) < 0) WriteFailed();
        }
    }

    // The image in the encoder's pixel format, composited over the background
    // when the codec keeps no alpha; any thread may prepare, each with its
    // own converter.
    AVFrame *Prepare(const Image &image) const {
        if (image.width != settings.width || image.height != settings.height) {
            throw std::logic_error("video frame of the wrong size");
        }
        struct Converter {
            SwsContext *sws = nullptr;
            ~Converter() { sws_freeContext(sws); }
        };
        // A converter holds working state, so each thread has its own. It outlives the call and is
        // rebuilt when size or format changes, which may free the old one; hence the result is
        // stored back.
        thread_local Converter converter;
        const bool deep = image.bits == 16;
        const AVPixelFormat src = deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
        SwsContext *sws = converter.sws =
            sws_getCachedContext(converter.sws, image.width, image.height, src, image.width, image.height,
                                 encoder->pix_fmt, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT,
                                 nullptr, nullptr, nullptr);
        if (sws == nullptr) Fail("kevra cannot convert its frames for the encoder");
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(encoder->pix_fmt);
        if ((desc->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
            int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
            if (sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast,
                                         &saturation) >= 0) {
                // swscale would otherwise convert with BT.601 coefficients. The source is full
                // range (1) and the result limited range (0), as Open tagged it.
                const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
                sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, brightness, contrast, saturation);
            }
        }
        // The frame as the converter takes it: bytes at 8 bits, samples at 16.
        const std::size_t samples = image.rgba.size();
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> words;
        const uint32_t full = deep ? 65535u : 255u;
        uint32_t bg[3];
        for (int c = 0; c < 3; ++c) bg[c] = static_cast<uint32_t>(std::lround(std::clamp(settings.background[c], 0.0f, 1.0f) * full));
        // Blends straight alpha with rounding: at 8 bits, value 200 with alpha 128 over black
        // gives (25600 + 127) / 255 = 100. At 16 bits the largest sum is 65535 * 65535 + 32767 =
        // 4294868992, which still fits 32 bits, so full must not grow. Composited pixels come out
        // opaque.
        auto pixel = [&](std::size_t i, int c) -> uint32_t {
            const uint32_t v = image.rgba[i + c];
            if (codec->alpha) return v;
            if (c == 3) return full;
            const uint32_t a = image.rgba[i + 3];
            return (v * a + bg[c] * (full - a) + full / 2) / full;
        };
        if (deep) words.resize(samples);
        else bytes.resize(samples);
        for (std::size_t i = 0; i < samples; i += 4) {
            for (int c = 0; c < 4; ++c) {
                if (deep) words[i + c] = static_cast<uint16_t>(pixel(i, c));
                else bytes[i + c] = static_cast<uint8_t>(pixel(i, c));
            }
        }
        const uint8_t *planes[4] = {deep ? reinterpret_cast<const uint8_t *>(words.data()) : bytes.data(), nullptr,
                                    nullptr, nullptr};
        // In bytes, not samples: a row 1920 pixels wide takes 7680 at 8 bits and 15360 at 16.
        const int strides[4] = {image.width * 4 * (deep ? 2 : 1), 0, 0, 0};
        AVFrame *prepared = av_frame_alloc();
        if (prepared == nullptr) throw std::bad_alloc();
        prepared->format = encoder->pix_fmt;
        prepared->width = encoder->width;
        prepared->height = encoder->height;
        // Allocates from the format and size set just above, so they must come first.
        if (av_frame_get_buffer(prepared, 0) < 0) {
            av_frame_free(&prepared);
            throw std::bad_alloc();
        }
        sws_scale(sws, planes, strides, 0, image.height, prepared->data, prepared->linesize);
        // Encoders such as ProRes write the colour description from the frame.
        prepared->colorspace = encoder->colorspace;
        prepared->color_range = encoder->color_range;
        prepared->color_primaries = encoder->color_primaries;
        prepared->color_trc = encoder->color_trc;
        return prepared;
    }

    // Frames in presentation order; the frame is the caller's still.
    void WritePrepared(AVFrame *prepared, int64_t pts, int64_t duration) {
        prepared->pts = pts;
        // Noted before the frame is sent, because the Drain below may already return its packet.
        durations[pts] = duration;
        const int sent = avcodec_send_frame(encoder, prepared);
        if (sent < 0) Fail("the " + std::string(codec->name) + " encoder refused a frame");
        // Emptying the encoder after each frame keeps it ready to take the next one; a full
        // encoder would refuse it with EAGAIN.
        Drain();
    }

    // Prepares and writes in one step. The encoder keeps its own reference to the data, so the
    // frame is freed here on success and on failure alike.
    void Write(const Image &image, int64_t pts, int64_t duration) {
        AVFrame *prepared = Prepare(image);
        try {
            WritePrepared(prepared, pts, duration);
        } catch (...) {
            av_frame_free(&prepared);
            throw;
        }
        av_frame_free(&prepared);
    }

    void Finish() {
        if (finished) return;
        // A null frame tells the encoder that no more follow, so Drain gets the packets it held
        // back. The trailer must wait for these and for the remaining audio.
        avcodec_send_frame(encoder, nullptr);
        Drain();
        WriteAudioUntil(nullptr);
        if (av_write_trailer(output) < 0) WriteFailed();
        // Written bytes may still sit in the I/O buffer, so a full disk can show up as late as
        // this flush. It ends in stdio's buffer, which the stream's owner still has to flush.
        avio_flush(io);
        if (io->error < 0) WriteFailed();
        finished = true;
    }
};

std::string LibraryInstalledCodecs() {
    std::string list;
    for (const VideoCodec &c : VideoCodecs()) {
        // Lists just the codecs whose encoder the linked library has, so the error messages offer
        // usable choices.
        if (avcodec_find_encoder_by_name(c.encoder) != nullptr) list += (list.empty() ? "" : ", ") + std::string(c.name);
    }
    return list;
}

void *LibraryOpenWriter(const std::string &path, const VideoOutputSettings &settings, std::FILE *stream) {
    // Held by a unique_ptr so that a throwing Open frees what it had set up; after release the
    // caller owns the writer and gives it back through LibraryCloseWriter.
    auto impl = std::make_unique<WriterImpl>();
    impl->path = path;
    impl->settings = settings;
    impl->stream = stream;
    impl->Open();
    return impl.release();
}
void LibraryWriteFrame(void *writer, const Image &frame, int64_t pts, int64_t duration) {
    static_cast<WriterImpl *>(writer)->Write(frame, pts, duration);
}
// The caller owns the returned frame and must pass it to LibraryFreePrepared, even after
// LibraryWritePrepared has written it.
void *LibraryPrepareFrame(void *writer, const Image &frame) { return static_cast<WriterImpl *>(writer)->Prepare(frame); }
void LibraryWritePrepared(void *writer, void *prepared, int64_t pts, int64_t duration) {
    static_cast<WriterImpl *>(writer)->WritePrepared(static_cast<AVFrame *>(prepared), pts, duration);
}
void LibraryFreePrepared(void *prepared) {
    AVFrame *frame = static_cast<AVFrame *>(prepared);
    av_frame_free(&frame);
}
void LibraryFinishWriter(void *writer) { static_cast<WriterImpl *>(writer)->Finish(); }
// Frees without finishing: unless LibraryFinishWriter ran first, held-back frames and the trailer
// are not written.
void LibraryCloseWriter(void *writer) { delete static_cast<WriterImpl *>(writer); }

}  // namespace kevra
