#include "media/ffmpeg/AudioTap.h"

#include <algorithm>
#include <new>
#include <stdexcept>
#include <utility>

namespace kevra {

AudioTap::AudioTap(AVFormatContext *format, const std::string &name, std::size_t max_bytes,
                   std::function<bool()> read_on)
    : format_(format), name_(name), max_bytes_(max_bytes), read_on_(std::move(read_on)) {}

AudioTap::~AudioTap() {
    for (AVPacket *packet : held_) av_packet_free(&packet);
}

bool AudioTap::Holds(int stream) const {
    if (!chosen_) return format_->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return std::find(kept_.begin(), kept_.end(), stream) != kept_.end();
}

namespace {

// Where a packet's audio ends, in its stream's time base; INT64_MAX when it
// has no time, or ends beyond what 64 bits hold (a stream states any time).
int64_t EndOf(const AVPacket *packet) {
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const int64_t duration = std::max<int64_t>(packet->duration, 0);
    return t == AV_NOPTS_VALUE || t > INT64_MAX - duration ? INT64_MAX : t + duration;
}

}  // namespace

void AudioTap::DropOldest() {
    AVPacket *oldest = held_.front();
    held_.pop_front();
    bytes_ -= static_cast<std::size_t>(oldest->size);
    int64_t &dropped = dropped_until_.try_emplace(oldest->stream_index, INT64_MIN).first->second;
    dropped = std::max(dropped, EndOf(oldest));
    av_packet_free(&oldest);
}

void AudioTap::FailAhead() const {
    throw std::runtime_error(name_ + "'s audio runs more than " + std::to_string(max_bytes_ >> 20) +
                             " MiB ahead of its video, more than a stream read once can hold: give --audio none, "
                             "or save it to a file and render that");
}

void AudioTap::KeepOnly(const std::vector<Kept> &streams) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = true;
    kept_.clear();
    for (const Kept &kept : streams) {
        // Audio dropped before the writer came is lost only when it falls
        // within what the writer keeps (not before a part's first frame).
        const auto dropped = dropped_until_.find(kept.stream);
        if (dropped != dropped_until_.end() && dropped->second > kept.from) FailAhead();
        kept_.push_back(kept.stream);
        from_[kept.stream] = kept.from;
    }
    std::deque<AVPacket *> held;
    held.swap(held_);
    bytes_ = 0;
    for (AVPacket *packet : held) {
        if (Holds(packet->stream_index)) {
            held_.push_back(packet);
            bytes_ += static_cast<std::size_t>(packet->size);
        } else {
            av_packet_free(&packet);
        }
    }
}

void AudioTap::DropBeforeSpans() {
    std::map<int, std::size_t> before;
    for (const AVPacket *packet : held_) {
        const auto from = from_.find(packet->stream_index);
        if (from != from_.end() && EndOf(packet) <= from->second) ++before[packet->stream_index];
    }
    std::deque<AVPacket *> held;
    held.swap(held_);
    bytes_ = 0;
    for (AVPacket *packet : held) {
        const auto from = from_.find(packet->stream_index);
        if (from != from_.end() && EndOf(packet) <= from->second && --before[packet->stream_index] > 0) {
            av_packet_free(&packet);
        } else {
            held_.push_back(packet);
            bytes_ += static_cast<std::size_t>(packet->size);
        }
    }
}

void AudioTap::Offer(AVPacket *packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= format_->nb_streams ||
        !Holds(packet->stream_index)) {
        av_packet_unref(packet);
        return;
    }
    AVPacket *held = av_packet_alloc();
    if (held == nullptr) throw std::bad_alloc();
    av_packet_move_ref(held, packet);
    held_.push_back(held);
    bytes_ += static_cast<std::size_t>(held->size);
    if (bytes_ <= max_bytes_) return;
    if (!chosen_) {
        // Before the writer is there, only the newest audio can still be
        // wanted (a part of the stream keeps what follows its first frame);
        // KeepOnly tells whether it was.
        while (bytes_ > max_bytes_ && held_.size() > 1) DropOldest();
        return;
    }
    DropBeforeSpans();
    if (bytes_ > max_bytes_) FailAhead();
}

void AudioTap::End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
}

int AudioTap::Take(AVPacket *packet, bool read_on) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!held_.empty()) {
                AVPacket *next = held_.front();
                held_.pop_front();
                bytes_ -= static_cast<std::size_t>(next->size);
                av_packet_move_ref(packet, next);
                av_packet_free(&next);
                return 1;
            }
            if (ended_) return -1;
        }
        if (!read_on) return 0;
        // Outside the lock: reading on offers the packets it finds.
        if (!read_on_()) End();
    }
}

}  // namespace kevra
