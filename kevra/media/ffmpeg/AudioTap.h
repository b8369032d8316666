// The audio of a video read once as it streams (standard input), carried
// from the one demuxer that reads both: the reader hands over the audio
// packets it passes on its way to the video's, and the writer takes them
// as its frames go out, interleaved by time. At the end, the video done,
// the writer has the demuxer read on for the audio left.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace kevra {

class AudioTap {
public:
    // `read_on` reads the demuxer's next packet into the tap (video packets
    // are dropped then); false at its end. At most max_bytes are held.
    AudioTap(AVFormatContext *format, const std::string &name, std::size_t max_bytes, std::function<bool()> read_on);
    ~AudioTap();
    AudioTap(const AudioTap &) = delete;
    AudioTap &operator=(const AudioTap &) = delete;

    // The demuxer's streams (fixed once it is open).
    AVFormatContext *format() const { return format_; }

    // A stream the writer carries, from a time of it on (in the stream's
    // time base; INT64_MIN: all of it).
    struct Kept {
        int stream = -1;
        int64_t from = INT64_MIN;
    };

    // The writer's choice of streams, once: from then on only their packets
    // are held, and holding more than max_bytes is an error. Before it every
    // audio packet is held, the oldest dropped beyond max_bytes: throws
    // kevra's sentence when a dropped one reaches into what is kept.
    void KeepOnly(const std::vector<Kept> &streams);

    // The reader's: a packet of another stream than its video, moved into
    // the tap when it is kept. Throws kevra's sentence when the audio runs
    // further ahead of the video than the tap holds.
    void Offer(AVPacket *packet);
    // The reader's: the demuxer is at its end.
    void End();

    // The writer's: the next packet held, moved into `packet`: 1; none held
    // yet: 0; the stream at its end: -1. With read_on (the video done),
    // the demuxer reads on until a packet comes or it ends.
    int Take(AVPacket *packet, bool read_on);

private:
    bool Holds(int stream) const;
    void DropOldest();
    [[noreturn]] void FailAhead() const;
    // Of the audio held before the part the writer keeps, all but the last
    // packet of each stream (a decoder overlaps it with the next): the
    // writer would drop them, and held they counted against the cap,
    // failing a part that starts past the cap's worth of audio.
    void DropBeforeSpans();

    AVFormatContext *const format_;
    const std::string name_;
    const std::size_t max_bytes_;
    const std::function<bool()> read_on_;
    std::mutex mutex_;
    std::deque<AVPacket *> held_;
    std::size_t bytes_ = 0;
    bool chosen_ = false;
    std::vector<int> kept_;
    std::map<int, int64_t> from_;  // each kept stream's Kept::from
    // Of each stream, where the audio dropped before the choice ends (its
    // time base; INT64_MAX for a packet without a time).
    std::map<int, int64_t> dropped_until_;
    bool ended_ = false;
};

}  // namespace kevra
