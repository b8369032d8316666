#include "media/ffmpeg/DecodedFrames.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "media/ffmpeg/HugePageBuffer.h"
#include "media/ffmpeg/VideoDamage.h"

namespace kevra {
namespace {

// The padding FFmpeg's own pools add to each plane: 16 bytes and its
// widest SIMD alignment (64 where it is built for AVX-512).
constexpr std::size_t kPlanePadding = 16 + 64 - 1;
// Each plane starts where av_malloc would align it.
constexpr std::size_t kPlaneAlign = 64;

}  // namespace

DecodedFrames::~DecodedFrames() {
    // The pool is freed once the last of its buffers is.
    av_buffer_pool_uninit(&pool_);
}

int DecodedFrames::GetBuffer(AVCodecContext *codec, AVFrame *frame, int flags) {
    const auto *watch = static_cast<const DamageWatch *>(codec->opaque);
    DecodedFrames *frames = watch != nullptr ? watch->frames : nullptr;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    if (frames == nullptr || codec->codec_type != AVMEDIA_TYPE_VIDEO || codec->hw_frames_ctx != nullptr ||
        (codec->codec->capabilities & AV_CODEC_CAP_DR1) == 0 || desc == nullptr ||
        (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL)) != 0) {
        return avcodec_default_get_buffer2(codec, frame, flags);
    }
    return frames->Get(codec, frame);
}

// The planes' line sizes and pools for the frame's format and size, as
// FFmpeg's own get_buffer2 finds them: the size the codec aligns to, widened
// until every line meets the codec's alignment.
bool DecodedFrames::LayOut(AVCodecContext *codec, const AVFrame &frame) {
    if (frame.format == format_ && frame.width == width_ && frame.height == height_) return true;
    av_buffer_pool_uninit(&pool_);
    format_ = -1;
    int w = frame.width, h = frame.height;
    int align[AV_NUM_DATA_POINTERS];
    avcodec_align_dimensions2(codec, &w, &h, align);
    int linesize[4] = {};
    for (bool unaligned = true; unaligned;) {
        if (av_image_fill_linesizes(linesize, static_cast<AVPixelFormat>(frame.format), w) < 0) return false;
        w += w & ~(w - 1);
        unaligned = false;
        for (int p = 0; p < 4; ++p) unaligned = unaligned || linesize[p] % align[p] != 0;
    }
    ptrdiff_t line[4];
    for (int p = 0; p < 4; ++p) line[p] = linesize[p];
    size_t size[4] = {};
    if (av_image_fill_plane_sizes(size, static_cast<AVPixelFormat>(frame.format), h, line) < 0) return false;
    std::size_t bytes = 0;
    for (int p = 0; p < 4; ++p) {
        linesize_[p] = linesize[p];
        offset_[p] = size[p] == 0 ? -1 : static_cast<std::ptrdiff_t>(bytes);
        if (size[p] != 0) bytes += (size[p] + kPlanePadding + kPlaneAlign - 1) / kPlaneAlign * kPlaneAlign;
    }
    pool_ = av_buffer_pool_init(bytes, HugePageBuffer);
    if (pool_ == nullptr) return false;
    format_ = frame.format, width_ = frame.width, height_ = frame.height;
    return true;
}

int DecodedFrames::Get(AVCodecContext *codec, AVFrame *frame) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!LayOut(codec, *frame)) return AVERROR(ENOMEM);
    for (int p = 0; p < AV_NUM_DATA_POINTERS; ++p) {
        frame->data[p] = nullptr;
        frame->linesize[p] = 0;
    }
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (frame->buf[0] == nullptr) return AVERROR(ENOMEM);
    for (int p = 0; p < 4 && offset_[p] >= 0; ++p) {
        frame->data[p] = frame->buf[0]->data + offset_[p];
        frame->linesize[p] = linesize_[p];
    }
    frame->extended_data = frame->data;
    return 0;
}

}  // namespace kevra
