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

bool AudioTap::Kept(int stream) const {
    if (!chosen_) return format_->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    return std::find(kept_.begin(), kept_.end(), stream) != kept_.end();
}

void AudioTap::DropOldest() {
    AVPacket *oldest = held_.front();
    held_.pop_front();
    bytes_ -= static_cast<std::size_t>(oldest->size);
    av_packet_free(&oldest);
}

void AudioTap::KeepOnly(const std::vector<int> &streams) {
    std::lock_guard<std::mutex> lock(mutex_);
    chosen_ = true;
    kept_ = streams;
    std::deque<AVPacket *> held;
    held.swap(held_);
    bytes_ = 0;
    for (AVPacket *packet : held) {
        if (Kept(packet->stream_index)) {
            held_.push_back(packet);
            bytes_ += static_cast<std::size_t>(packet->size);
        } else {
            av_packet_free(&packet);
        }
    }
}

void AudioTap::Offer(AVPacket *packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= format_->nb_streams ||
        !Kept(packet->stream_index)) {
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
        // Before the writer is there, only the newest audio can still be wanted.
        while (bytes_ > max_bytes_ && held_.size() > 1) DropOldest();
        return;
    }
    throw std::runtime_error(name_ + "'s audio runs more than " + std::to_string(max_bytes_ >> 20) +
                             " MiB ahead of its video, more than a stream read once can hold: give --audio none, "
                             "or save it to a file and render that");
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
