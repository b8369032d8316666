// The memory a decoder decodes frames into: a pool of frames whose planes
// are laid out as FFmpeg's own get_buffer2 lays them out (each plane's
// line sizes and padding), all of a frame's planes in one buffer whose
// pages are huge ones where the system allows (see HugePageBuffer.h). A
// decoder with frame threads
// keeps a frame or more a thread, and the frames read ahead of the renders
// are alive at once: at 4K some hundreds of thousands of small pages, each
// a fault the first time it is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace kevra {

class DecodedFrames {
public:
    DecodedFrames() = default;
    ~DecodedFrames();
    DecodedFrames(const DecodedFrames &) = delete;
    DecodedFrames &operator=(const DecodedFrames &) = delete;

    // The decoder's get_buffer2, for a codec context whose `frames` this
    // is (see DamageWatch): FFmpeg's own for what the pools do not take
    // (decoders that allocate their own, hardware frames, palettes).
    static int GetBuffer(AVCodecContext *codec, AVFrame *frame, int flags);

private:
    int Get(AVCodecContext *codec, AVFrame *frame);
    bool LayOut(AVCodecContext *codec, const AVFrame &frame);

    std::mutex mutex_;
    int format_ = -1, width_ = 0, height_ = 0;
    int linesize_[4] = {};
    std::ptrdiff_t offset_[4] = {};  // of each plane in the frame's buffer; -1: none
    AVBufferPool *pool_ = nullptr;
};

}  // namespace kevra
