// The audio of a source file, carried into a video being muxed and
// interleaved with it by time: copied packet for packet where the container
// takes the codec, or transcoded (to AAC, or PCM cut at the sample); the
// container decides which streams it takes, and the rest are dropped with a
// note. A span of the source's time (a trimmed video) takes the audio of
// that span, starting at 0 as the video does.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/Video.h"

namespace kevra {

class AudioTap;

class AudioCopy {
public:
    // Adds to the output a stream for each audio stream of the source it
    // carries, before the output's header is written; notes what it drops
    // or transcodes. Throws a message starting "--audio" when the choice
    // cannot be kept (copy into a container that refuses the codec).
    AudioCopy(const std::string &source, AVFormatContext *output, const AudioSettings &settings,
              const std::function<void(const std::string &)> &note);
    // The same from a stream read once, its packets taken from the tap as
    // its reader passes them.
    AudioCopy(AudioTap *tap, AVFormatContext *output, const AudioSettings &settings,
              const std::function<void(const std::string &)> &note);
    ~AudioCopy();
    AudioCopy(const AudioCopy &) = delete;
    AudioCopy &operator=(const AudioCopy &) = delete;

    // Writes the audio due up to the video packet's time (all that is left
    // without one); a negative FFmpeg error when the muxer fails.
    int WriteUntil(const AVPacket *video_packet, AVRational video_time_base);
    // The same up to a time of the output.
    int WriteUntilTime(int64_t time, AVRational time_base);
    // Writes the rest up to a time of the output (AV_NOPTS_VALUE: all that
    // is left), where the audio then ends, and flushes the encoders.
    int End(int64_t time, AVRational time_base);

    struct Track;

private:
    void Open(const std::string &source, const std::function<void(const std::string &)> &note);
    void OpenTracks(const std::function<void(const std::string &)> &note);
    void Close();
    bool Peek();       // the next packet of a carried stream, held until its time comes
    int NextPacket();  // 1: a packet of the source; 0: none yet (a tap); -1: its end

    AVFormatContext *output_;
    AVFormatContext *input_ = nullptr;
    AudioTap *tap_ = nullptr;  // a stream's; input_ is then its reader's
    bool finishing_ = false;   // End has begun: a tap's reader reads on
    std::vector<std::unique_ptr<Track>> tracks_;
    AVPacket *packet_ = nullptr;
    bool pending_ = false;
    bool done_ = true;
    bool finished_ = false;
    AudioSettings settings_;
};

}  // namespace kevra
