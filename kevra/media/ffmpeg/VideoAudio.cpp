#include "media/ffmpeg/VideoAudio.h"

#include "media/ffmpeg/AudioTap.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <climits>
#include <new>
#include <stdexcept>
#include <string>

namespace kevra {
namespace {

// AAC's bit rate: 64 kb/s a channel (128 kb/s for stereo), as for broadcast.
constexpr int64_t kAacBitsPerChannel = 64000;
// Samples handed to an encoder that takes any number (PCM).
constexpr int kPcmChunk = 1024;

// Whether the muxer takes a stream of these parameters as it is: its codec
// list says more than it accepts (FLAC in .mov needs experimental mode), so
// a header is written to memory to find out.
bool MuxerTakes(const AVOutputFormat *muxer, const AVCodecParameters *par) {
    // Only 1 means yes; 0 and the negative answer for "not known" both count as a refusal.
    if (avformat_query_codec(muxer, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, muxer, nullptr, nullptr) < 0 || trial == nullptr) return false;
    bool ok = false;
    AVStream *stream = avformat_new_stream(trial, nullptr);
    if (stream != nullptr && avcodec_parameters_copy(stream->codecpar, par) >= 0 &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        // The tag belongs to the source's container; 0 lets this muxer choose its own, as in the
        // real output.
        stream->codecpar->codec_tag = 0;
        ok = avformat_write_header(trial, nullptr) >= 0;
        uint8_t *bytes = nullptr;
        // Closing the buffer hands its bytes to the caller to free, and avformat_free_context does
        // not close pb, so this comes first.
        avio_close_dyn_buf(trial->pb, &bytes);
        av_free(bytes);
        trial->pb = nullptr;
    }
    avformat_free_context(trial);
    return ok;
}

// Whether the muxer takes AAC (stereo at 48 kHz, with its global header).
bool MuxerTakesAac(const AVOutputFormat *muxer) {
    AVCodecParameters *par = avcodec_parameters_alloc();
    if (par == nullptr) throw std::bad_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = AV_CODEC_ID_AAC;
    par->sample_rate = 48000;
    av_channel_layout_default(&par->ch_layout, 2);
    static const uint8_t kConfig[2] = {0x11, 0x90};  // AAC LC, 48 kHz, stereo
    par->extradata = static_cast<uint8_t *>(av_mallocz(sizeof kConfig + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata != nullptr) {
        std::copy(kConfig, kConfig + sizeof kConfig, par->extradata);
        par->extradata_size = sizeof kConfig;
    }
    const bool ok = MuxerTakes(muxer, par);
    avcodec_parameters_free(&par);
    return ok;
}

// PCM, which is cut at the sample by decoding and encoding it again, bit for bit.
bool IsPcm(AVCodecID id) {
    return id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT && avcodec_find_encoder(id) != nullptr;
}

std::string CodecName(AVCodecID id) { return avcodec_get_name(id); }

// The rate AAC is encoded at: the source's when AAC takes it, else the next
// above it (the highest when none is).
int AacRate(const AVCodec *aac, int rate) {
    int best = 0, highest = 0;
    for (const int *r = aac->supported_samplerates; r != nullptr && *r != 0; ++r) {
        if (*r == rate) return rate;
        highest = std::max(highest, *r);
        if (*r > rate && (best == 0 || *r < best)) best = *r;
    }
    return best != 0 ? best : highest != 0 ? highest : rate;
}

bool EncoderTakesLayout(const AVCodec *codec, const AVChannelLayout &layout) {
    if (codec->ch_layouts == nullptr) return true;
    for (const AVChannelLayout *l = codec->ch_layouts; l->nb_channels != 0; ++l) {
        if (av_channel_layout_compare(l, &layout) == 0) return true;
    }
    return false;
}

}  // namespace

// One audio stream carried: copied, or decoded, cut, converted and encoded.
struct AudioCopy::Track {
    AVStream *in = nullptr;
    AVStream *out = nullptr;
    bool transcode = false;
    // The kept span and the shift to the output's 0, in the source's time base.
    int64_t start = INT64_MIN, end = INT64_MAX, shift = 0;

    AVCodecContext *decoder = nullptr;
    AVCodecContext *encoder = nullptr;
    SwrContext *swr = nullptr;
    AVAudioFifo *fifo = nullptr;
    AVFrame *decoded = nullptr;
    AVFrame *chunk = nullptr;
    AVPacket *encoded = nullptr;
    int64_t next_out = AV_NOPTS_VALUE;  // the output time of the next sample encoded, in 1/encoder rate
    bool flushed = false;

    ~Track() {
        av_packet_free(&encoded);
        av_frame_free(&chunk);
        av_frame_free(&decoded);
        av_audio_fifo_free(fifo);
        swr_free(&swr);
        avcodec_free_context(&encoder);
        avcodec_free_context(&decoder);
    }

    // The span's end in the source's time base, from a time of the output.
    void EndAt(int64_t time, AVRational time_base) {
        if (time == AV_NOPTS_VALUE) return;
        end = std::min(end, av_rescale_q(time, time_base, in->time_base) + shift);
    }

    // Decoder, converter and encoder for the codec; false when the source
    // cannot be decoded.
    bool OpenTranscoder(const AVCodec *codec, AVFormatContext *output) {
        const AVCodec *dec = avcodec_find_decoder(in->codecpar->codec_id);
        if (dec == nullptr) return false;
        decoder = avcodec_alloc_context3(dec);
        encoder = avcodec_alloc_context3(codec);
        decoded = av_frame_alloc();
        chunk = av_frame_alloc();
        encoded = av_packet_alloc();
        if (decoder == nullptr || encoder == nullptr || decoded == nullptr || chunk == nullptr || encoded == nullptr)
            throw std::bad_alloc();
        if (avcodec_parameters_to_context(decoder, in->codecpar) < 0) return false;
        decoder->pkt_timebase = in->time_base;
        if (avcodec_open2(decoder, dec, nullptr) < 0 || decoder->sample_rate <= 0) return false;
        AVChannelLayout layout{};
        if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || decoder->ch_layout.nb_channels == 0) {
            av_channel_layout_default(&layout, std::max(decoder->ch_layout.nb_channels, 1));
        } else if (av_channel_layout_copy(&layout, &decoder->ch_layout) < 0) {
            throw std::bad_alloc();
        }
        if (!EncoderTakesLayout(codec, layout)) {
            av_channel_layout_uninit(&layout);
            av_channel_layout_default(&layout, 2);
        }
        const bool aac = codec->id == AV_CODEC_ID_AAC;
        encoder->sample_rate = aac ? AacRate(codec, decoder->sample_rate) : decoder->sample_rate;
        encoder->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : decoder->sample_fmt;
        av_channel_layout_copy(&encoder->ch_layout, &layout);
        encoder->time_base = AVRational{1, encoder->sample_rate};
        if (aac) encoder->bit_rate = kAacBitsPerChannel * layout.nb_channels;
        if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        const int opened = avcodec_open2(encoder, codec, nullptr);
        av_channel_layout_uninit(&layout);
        if (opened < 0) return false;
        if (swr_alloc_set_opts2(&swr, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate,
                                &decoder->ch_layout, decoder->sample_fmt, decoder->sample_rate, 0, nullptr) < 0 ||
            swr_init(swr) < 0) {
            return false;
        }
        fifo = av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, kPcmChunk);
        if (fifo == nullptr) throw std::bad_alloc();
        transcode = true;
        return true;
    }

    int Write(AVFormatContext *output, AVPacket *packet, AVRational from) const {
        av_packet_rescale_ts(packet, from, out->time_base);
        packet->stream_index = out->index;
        packet->pos = -1;
        return av_interleaved_write_frame(output, packet);
    }

    // A source packet copied, when it reaches into the span.
    int Copy(AVFormatContext *output, AVPacket *packet) const {
        const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (t != AV_NOPTS_VALUE && (t + std::max<int64_t>(packet->duration, 0) <= start || t >= end)) {
            av_packet_unref(packet);
            return 0;
        }
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
        return Write(output, packet, in->time_base);
    }

    // The encoder's packets, written.
    int Drain(AVFormatContext *output) {
        for (;;) {
            const int got = avcodec_receive_packet(encoder, encoded);
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return 0;
            if (got < 0) return got;
            const int written = Write(output, encoded, encoder->time_base);
            if (written < 0) return written;
        }
    }

    // Whole frames of the encoder's size from the converted samples; all
    // that is left at the end.
    int Encode(AVFormatContext *output, bool last) {
        const int size = encoder->frame_size > 0 ? encoder->frame_size : kPcmChunk;
        // Nothing past the span's end, whatever the converter's rounding.
        const int64_t limit =
            end == INT64_MAX ? INT64_MAX : av_rescale_q(end - shift, in->time_base, encoder->time_base);
        while (av_audio_fifo_size(fifo) >= size || (last && av_audio_fifo_size(fifo) > 0)) {
            if (next_out >= limit) {
                av_audio_fifo_reset(fifo);
                break;
            }
            av_frame_unref(chunk);
            chunk->nb_samples =
                static_cast<int>(std::min<int64_t>(std::min(size, av_audio_fifo_size(fifo)), limit - next_out));
            chunk->format = encoder->sample_fmt;
            chunk->sample_rate = encoder->sample_rate;
            if (av_channel_layout_copy(&chunk->ch_layout, &encoder->ch_layout) < 0 || av_frame_get_buffer(chunk, 0) < 0)
                throw std::bad_alloc();
            av_audio_fifo_read(fifo, reinterpret_cast<void **>(chunk->data), chunk->nb_samples);
            chunk->pts = next_out;
            next_out += chunk->nb_samples;
            const int sent = avcodec_send_frame(encoder, chunk);
            if (sent < 0) return sent;
            const int drained = Drain(output);
            if (drained < 0) return drained;
        }
        return 0;
    }

    // Converts samples into the queue; null input takes what the converter holds.
    void Convert(const uint8_t **samples, int count) {
        const int room = swr_get_out_samples(swr, count);
        if (room <= 0) return;
        uint8_t **converted = nullptr;
        if (av_samples_alloc_array_and_samples(&converted, nullptr, encoder->ch_layout.nb_channels, room,
                                               encoder->sample_fmt, 0) < 0)
            throw std::bad_alloc();
        const int made = swr_convert(swr, converted, room, samples, count);
        if (made > 0) av_audio_fifo_write(fifo, reinterpret_cast<void **>(converted), made);
        av_freep(&converted[0]);
        av_freep(&converted);
    }

    // The decoded frame's samples within the span, converted and queued.
    void Take(const AVFrame *frame) {
        const int rate = decoder->sample_rate;
        const AVRational samples{1, rate};
        const int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE && next_out == AV_NOPTS_VALUE) return;
        int first = 0, last = frame->nb_samples;
        if (pts != AV_NOPTS_VALUE) {
            const int64_t at = av_rescale_q(pts, in->time_base, samples);
            if (start != INT64_MIN)
                first =
                    static_cast<int>(std::clamp<int64_t>(av_rescale_q(start, in->time_base, samples) - at, 0, last));
            if (end != INT64_MAX)
                last =
                    static_cast<int>(std::clamp<int64_t>(av_rescale_q(end, in->time_base, samples) - at, first, last));
            if (last > first && next_out == AV_NOPTS_VALUE) {
                next_out = av_rescale_q(av_rescale_q(at + first, samples, in->time_base) - shift, in->time_base,
                                        encoder->time_base);
            }
        }
        if (last <= first) return;
        const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(frame->format));
        const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(frame->format)) != 0;
        const int channels = frame->ch_layout.nb_channels;
        std::vector<const uint8_t *> from(planar ? static_cast<std::size_t>(channels) : 1);
        for (std::size_t p = 0; p < from.size(); ++p)
            from[p] = frame->extended_data[p] + static_cast<std::ptrdiff_t>(first) * bytes * (planar ? 1 : channels);
        Convert(from.data(), last - first);
    }

    // A source packet decoded into the queue, and whole frames encoded.
    int Transcode(AVFormatContext *output, const AVPacket *packet) {
        if (flushed) return 0;
        if (avcodec_send_packet(decoder, packet) < 0 && packet != nullptr) return 0;  // a damaged packet is skipped
        for (;;) {
            const int got = avcodec_receive_frame(decoder, decoded);
            if (got < 0) break;
            Take(decoded);
            av_frame_unref(decoded);
        }
        return Encode(output, false);
    }

    // The decoder's and converter's last samples, and the encoder's last packets.
    int Flush(AVFormatContext *output) {
        if (!transcode || flushed) return 0;
        int result = Transcode(output, nullptr);
        flushed = true;
        if (result < 0) return result;
        if (next_out != AV_NOPTS_VALUE && decoder->sample_rate != encoder->sample_rate) Convert(nullptr, 0);
        if (next_out == AV_NOPTS_VALUE) return 0;
        result = Encode(output, true);
        if (result < 0) return result;
        avcodec_send_frame(encoder, nullptr);
        return Drain(output);
    }
};

AudioCopy::AudioCopy(const std::string &source, AVFormatContext *output, const AudioSettings &settings,
                     const std::function<void(const std::string &)> &note)
    : output_(output), settings_(settings) {
    // A refusal leaves nothing open: the destructor does not run for it.
    try {
        Open(source, note);
    } catch (...) {
        Close();
        throw;
    }
}

AudioCopy::AudioCopy(AudioTap *tap, AVFormatContext *output, const AudioSettings &settings,
                     const std::function<void(const std::string &)> &note)
    : output_(output), settings_(settings) {
    tap_ = tap;
    input_ = tap->format();
    try {
        if (settings_.mode != AudioMode::kNone) OpenTracks(note);
        std::vector<AudioTap::Kept> kept;
        for (const auto &track : tracks_) kept.push_back(AudioTap::Kept{track->in->index, track->start});
        tap->KeepOnly(kept);
    } catch (...) {
        Close();
        throw;
    }
}

void AudioCopy::Close() {
    av_packet_free(&packet_);
    tracks_.clear();
    if (tap_ == nullptr) avformat_close_input(&input_);
}

namespace {

// What the output's container holds, as the choices and notes name it.
struct AudioOutput {
    std::string files;  // ".mp4 files"
    const AVCodec *aac = nullptr;
    bool takes_aac = false;
    bool holds_none = false;  // a container without audio (y4m)
};

AudioOutput AudioOutputOf(const AVOutputFormat *muxer) {
    AudioOutput out;
    const std::string ext = muxer->extensions != nullptr ? muxer->extensions : "";
    // Built in steps: g++ 12 warns wrongly (-Wrestrict) on "." + a substring.
    out.files = ext.substr(0, ext.find(','));
    out.files.insert(out.files.begin(), '.');
    out.files += " files";
    out.aac = avcodec_find_encoder_by_name("aac");
    out.takes_aac = out.aac != nullptr && MuxerTakesAac(muxer);
    out.holds_none = muxer->audio_codec == AV_CODEC_ID_NONE;
    return out;
}

// Copied as it is, cut at the sample as PCM, or transcoded to AAC.
enum class AudioHow { kCopy, kPcm, kAac, kDrop };

// The choice for one audio stream; a choice the container refuses is the
// caller's error (the option named).
AudioHow ChooseAudioHow(const AudioSettings &settings, const AudioOutput &out, const std::string &codec, bool takes,
                        bool pcm, const std::function<void(const std::string &)> &say) {
    if (settings.mode == AudioMode::kCopy && !takes) {
        throw std::runtime_error("--audio copy: " + out.files +
                                 (out.holds_none ? " hold no audio; give --audio none"
                                                 : " cannot hold " + codec +
                                                       " audio; give --audio aac to transcode it, or --audio none "
                                                       "to drop it"));
    }
    if (settings.mode == AudioMode::kAac && !out.takes_aac) {
        throw std::runtime_error("--audio aac: " + out.files +
                                 (out.holds_none ? " hold no audio; give --audio none"
                                                 : " cannot hold AAC audio; give --audio copy or --audio none"));
    }
    if (settings.mode == AudioMode::kAac) return AudioHow::kAac;
    if (takes && !settings.trimmed()) return AudioHow::kCopy;
    if (takes && pcm) return AudioHow::kPcm;
    if (settings.mode == AudioMode::kCopy) {
        say("the " + codec + " audio is copied whole packets at a time, so it may reach a packet beyond " +
            "the frames kept at either end (--audio aac cuts it at the sample)");
        return AudioHow::kCopy;
    }
    return out.takes_aac ? AudioHow::kAac : AudioHow::kDrop;
}

// The span of the stream a trimmed clip keeps; decoders give the padding of
// the last frame too, so a whole clip's audio ends where its container says.
void SetTrackSpan(AudioCopy::Track &track, const AudioSettings &settings) {
    AVStream *in = track.in;
    if (settings.trimmed()) {
        const AVRational base{settings.time_base.num, settings.time_base.den};
        track.start = av_rescale_q(settings.start, base, in->time_base);
        track.shift = track.start;
        if (settings.end != INT64_MAX) track.end = av_rescale_q(settings.end, base, in->time_base);
    } else if (in->duration > 0 && in->duration != AV_NOPTS_VALUE) {
        track.end = (in->start_time != AV_NOPTS_VALUE ? in->start_time : 0) + in->duration;
    }
}

// The output's stream for a track: the transcoder's parameters, or the source's copied.
AVStream *AddOutputStream(AVFormatContext *output, const AudioCopy::Track &track) {
    AVStream *out = avformat_new_stream(output, nullptr);
    if (out == nullptr) throw std::bad_alloc();
    if (track.transcode) {
        if (avcodec_parameters_from_context(out->codecpar, track.encoder) < 0) throw std::bad_alloc();
        out->time_base = track.encoder->time_base;
    } else {
        if (avcodec_parameters_copy(out->codecpar, track.in->codecpar) < 0) throw std::bad_alloc();
        out->time_base = track.in->time_base;
    }
    out->codecpar->codec_tag = 0;
    av_dict_copy(&out->metadata, track.in->metadata, 0);
    return out;
}

// One audio stream carried as chosen: its track and the output's stream
// for it; none when it is dropped.
std::unique_ptr<AudioCopy::Track> OpenTrack(AVStream *in, AVFormatContext *output, const AudioSettings &settings,
                                            const AudioOutput &out,
                                            const std::function<void(const std::string &)> &say) {
    const AVCodecID id = in->codecpar->codec_id;
    const std::string codec = CodecName(id);
    const bool takes = MuxerTakes(output->oformat, in->codecpar);
    const AudioHow how = ChooseAudioHow(settings, out, codec, takes, IsPcm(id), say);
    if (how == AudioHow::kDrop) {
        say("the " + codec + " audio is not copied: " + out.files +
            (out.holds_none ? " hold no audio" : " cannot hold it, nor AAC"));
        return nullptr;
    }
    auto track = std::make_unique<AudioCopy::Track>();
    track->in = in;
    SetTrackSpan(*track, settings);
    if (how == AudioHow::kAac || how == AudioHow::kPcm) {
        const AVCodec *codec_out = how == AudioHow::kAac ? out.aac : avcodec_find_encoder(id);
        if (!track->OpenTranscoder(codec_out, output)) {
            say("the " + codec + " audio cannot be decoded here and is dropped");
            return nullptr;
        }
        if (how == AudioHow::kAac && settings.mode == AudioMode::kAuto) {
            const int from = track->decoder->sample_rate, to = track->encoder->sample_rate;
            say("the " + codec + " audio is transcoded to AAC at " + std::to_string(track->encoder->bit_rate / 1000) +
                " kb/s" +
                (from != to ? " and " + std::to_string(to) + " Hz (AAC has no " + std::to_string(from) + " Hz)"
                            : std::string()) +
                (takes ? " to cut it at the frames kept (--audio copy keeps it as it is, cut at its packets)"
                       : ": " + out.files + " cannot hold it as it is (--audio none drops it)"));
        }
    }
    track->out = AddOutputStream(output, *track);
    return track;
}

}  // namespace

void AudioCopy::Open(const std::string &source, const std::function<void(const std::string &)> &note) {
    if (settings_.mode == AudioMode::kNone) return;
    // A source whose streams cannot be read just gives no audio: its video is read elsewhere.
    if (avformat_open_input(&input_, source.c_str(), nullptr, nullptr) < 0) {
        input_ = nullptr;
        return;
    }
    if (avformat_find_stream_info(input_, nullptr) < 0) return;
    OpenTracks(note);
}

void AudioCopy::OpenTracks(const std::function<void(const std::string &)> &note) {
    const AudioOutput out = AudioOutputOf(output_->oformat);
    int dropped = 0;
    auto say = [&](const std::string &text) {
        if (note) note(text);
    };
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        AVStream *in = input_->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        // A timecode track is carried as the output's own timecode.
        if (type == AVMEDIA_TYPE_DATA && av_dict_get(in->metadata, "timecode", nullptr, 0) != nullptr) continue;
        if (type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA || type == AVMEDIA_TYPE_ATTACHMENT) ++dropped;
        if (type != AVMEDIA_TYPE_AUDIO) continue;
        std::unique_ptr<Track> track = OpenTrack(in, output_, settings_, out, say);
        if (track) tracks_.push_back(std::move(track));
    }
    if (note && dropped > 0) note("subtitle and data streams are not copied (" + std::to_string(dropped) + " dropped)");
    packet_ = av_packet_alloc();
    if (packet_ == nullptr) throw std::bad_alloc();
    done_ = tracks_.empty();
}

AudioCopy::~AudioCopy() { Close(); }

int AudioCopy::NextPacket() {
    if (tap_ != nullptr) return tap_->Take(packet_, finishing_);
    return av_read_frame(input_, packet_) < 0 ? -1 : 1;
}

bool AudioCopy::Peek() {
    while (!pending_ && !done_) {
        const int next = NextPacket();
        if (next == 0) break;  // the stream's reader has not reached more yet
        if (next < 0) {
            done_ = true;
            break;
        }
        const bool carried = std::any_of(tracks_.begin(), tracks_.end(), [&](const std::unique_ptr<Track> &t) {
            return t->in->index == packet_->stream_index;
        });
        if (!carried) {
            av_packet_unref(packet_);
            continue;
        }
        pending_ = true;
    }
    return pending_;
}

int AudioCopy::WriteUntil(const AVPacket *video_packet, AVRational video_time_base) {
    return WriteUntilTime(video_packet != nullptr ? video_packet->dts : AV_NOPTS_VALUE, video_time_base);
}

int AudioCopy::WriteUntilTime(int64_t time, AVRational time_base) {
    if (finished_) return 0;
    while (Peek()) {
        Track *track = nullptr;
        for (const auto &t : tracks_) {
            if (t->in->index == packet_->stream_index) track = t.get();
        }
        if (track == nullptr) {  // Peek holds carried streams' packets only
            av_packet_unref(packet_);
            pending_ = false;
            continue;
        }
        const int64_t t = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        if (time != AV_NOPTS_VALUE && t != AV_NOPTS_VALUE &&
            av_compare_ts(t - track->shift, track->in->time_base, time, time_base) > 0) {
            break;
        }
        // Past the span: nothing more of this stream is kept.
        const bool past = t != AV_NOPTS_VALUE && t >= track->end;
        const int written = past               ? (av_packet_unref(packet_), 0)
                            : track->transcode ? track->Transcode(output_, packet_)
                                               : track->Copy(output_, packet_);
        av_packet_unref(packet_);
        pending_ = false;
        if (written < 0) return written;
    }
    return 0;
}

int AudioCopy::End(int64_t end, AVRational time_base) {
    if (finished_) return 0;
    finishing_ = true;
    // The end first, so that the packets written now are cut at it too.
    for (const auto &track : tracks_) track->EndAt(end, time_base);
    const int written = WriteUntilTime(end, time_base);
    if (written < 0) return written;
    finished_ = true;
    for (const auto &track : tracks_) {
        const int flushed = track->Flush(output_);
        if (flushed < 0) return flushed;
    }
    return 0;
}

}  // namespace kevra
