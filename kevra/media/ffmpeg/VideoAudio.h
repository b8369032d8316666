// The audio of a source file, copied packet for packet into a video being
// muxed and interleaved with it by time; the container decides which
// streams it takes, and the rest are dropped with a note.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <map>
#include <string>

namespace kevra {

class AudioCopy {
public:
    // Adds to the output a stream for each audio stream of the source that its
    // muxer takes, before the output's header is written; notes what it drops
    // (audio the container cannot hold, subtitle and data streams).
    AudioCopy(const std::string &source, AVFormatContext *output, const std::function<void(const std::string &)> &note);
    ~AudioCopy();
    AudioCopy(const AudioCopy &) = delete;
    AudioCopy &operator=(const AudioCopy &) = delete;

    // Writes the audio due up to the video packet's time (all that is left
    // without one); a negative FFmpeg error when the muxer fails.
    int WriteUntil(const AVPacket *video_packet, AVRational video_time_base);
    // The same up to a time (AV_NOPTS_VALUE: all that is left).
    int WriteUntilTime(int64_t time, AVRational time_base);

private:
    bool Peek();  // the next packet of a copied stream, held until its time comes

    AVFormatContext *output_;
    AVFormatContext *input_ = nullptr;
    std::map<int, AVStream *> streams_;  // input index -> output stream
    AVPacket *packet_ = nullptr;
    bool pending_ = false;
    bool done_ = true;
};

}  // namespace kevra
