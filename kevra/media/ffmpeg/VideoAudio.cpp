#include "media/ffmpeg/VideoAudio.h"

#include <new>
#include <string>

namespace kevra {
namespace {

// Whether the muxer takes a stream of these parameters as it is: its codec
// list says more than it accepts (FLAC in .mov needs experimental mode), so
// a header is written to memory to find out.
bool MuxerTakes(const AVOutputFormat *muxer, const AVCodecParameters *par) {
    if (avformat_query_codec(muxer, par->codec_id, FF_COMPLIANCE_NORMAL) != 1) return false;
    AVFormatContext *trial = nullptr;
    if (avformat_alloc_output_context2(&trial, muxer, nullptr, nullptr) < 0 || trial == nullptr) return false;
    bool ok = false;
    AVStream *stream = avformat_new_stream(trial, nullptr);
    if (stream != nullptr && avcodec_parameters_copy(stream->codecpar, par) >= 0 &&
        avio_open_dyn_buf(&trial->pb) >= 0) {
        stream->codecpar->codec_tag = 0;
        ok = avformat_write_header(trial, nullptr) >= 0;
        uint8_t *bytes = nullptr;
        avio_close_dyn_buf(trial->pb, &bytes);
        av_free(bytes);
        trial->pb = nullptr;
    }
    avformat_free_context(trial);
    return ok;
}

}  // namespace

AudioCopy::AudioCopy(const std::string &source, AVFormatContext *output,
                     const std::function<void(const std::string &)> &note)
    : output_(output) {
    // A source whose streams cannot be read just gives no audio: its video is read elsewhere.
    if (avformat_open_input(&input_, source.c_str(), nullptr, nullptr) < 0) {
        input_ = nullptr;
        return;
    }
    if (avformat_find_stream_info(input_, nullptr) < 0) return;
    int dropped = 0, refused = 0;
    for (unsigned i = 0; i < input_->nb_streams; ++i) {
        const AVStream *in = input_->streams[i];
        const AVMediaType type = in->codecpar->codec_type;
        // A timecode track is carried as the output's own timecode.
        if (type == AVMEDIA_TYPE_DATA && av_dict_get(in->metadata, "timecode", nullptr, 0) != nullptr) continue;
        if (type == AVMEDIA_TYPE_SUBTITLE || type == AVMEDIA_TYPE_DATA || type == AVMEDIA_TYPE_ATTACHMENT) ++dropped;
        if (type != AVMEDIA_TYPE_AUDIO) continue;
        if (!MuxerTakes(output->oformat, in->codecpar)) {
            ++refused;
            continue;
        }
        AVStream *out = avformat_new_stream(output, nullptr);
        if (out == nullptr || avcodec_parameters_copy(out->codecpar, in->codecpar) < 0) throw std::bad_alloc();
        out->codecpar->codec_tag = 0;
        out->time_base = in->time_base;
        av_dict_copy(&out->metadata, in->metadata, 0);
        streams_[static_cast<int>(i)] = out;
    }
    if (note && dropped > 0) note("subtitle and data streams are not copied (" + std::to_string(dropped) + " dropped)");
    if (note && refused > 0) {
        const std::string ext = output->oformat->extensions != nullptr ? output->oformat->extensions : "";
        note(std::to_string(refused) + " audio stream" + (refused > 1 ? "s are" : " is") + " not copied: ." +
             ext.substr(0, ext.find(',')) + " files cannot hold " + (refused > 1 ? "their codecs" : "its codec"));
    }
    packet_ = av_packet_alloc();
    if (packet_ == nullptr) throw std::bad_alloc();
    done_ = streams_.empty();
}

AudioCopy::~AudioCopy() {
    av_packet_free(&packet_);
    avformat_close_input(&input_);
}

bool AudioCopy::Peek() {
    while (!pending_ && !done_) {
        if (av_read_frame(input_, packet_) < 0) {
            done_ = true;
            break;
        }
        if (streams_.count(packet_->stream_index) == 0) {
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
    while (Peek()) {
        const AVStream *in = input_->streams[packet_->stream_index];
        const int64_t t = packet_->dts != AV_NOPTS_VALUE ? packet_->dts : packet_->pts;
        if (time != AV_NOPTS_VALUE && t != AV_NOPTS_VALUE && av_compare_ts(t, in->time_base, time, time_base) > 0) {
            break;
        }
        AVStream *out = streams_.at(packet_->stream_index);
        av_packet_rescale_ts(packet_, in->time_base, out->time_base);
        packet_->stream_index = out->index;
        packet_->pos = -1;
        const int written = av_interleaved_write_frame(output_, packet_);
        pending_ = false;
        if (written < 0) return written;
    }
    return 0;
}

}  // namespace kevra
