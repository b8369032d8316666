// kevra's own conversions between video frames and RGBA bands against
// swscale's doing the same with the same flags, per frame, as the video
// reader and writer run them: a band of 16 rows at a time, on one thread.
// Paired, alternating runs; the figure is the median of the pairs' ratios
// swscale / kevra (above 1: kevra's is faster), beside the median CPU time
// of each (the thread's own, which the load of a shared machine disturbs
// less than wall time), for kevra's AVX2 rows and its baseline rows.
//
//   build/bin/kevra_video_convert_compare [pairs] [WxH]
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Timing.h"
#include "media/ffmpeg/RgbaFromYuv.h"
#include "media/ffmpeg/RowTarget.h"
#include "media/ffmpeg/YuvFromRgba.h"

namespace {

constexpr int kFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;
constexpr int kBand = 16;

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

AVFrame *NewFrame(AVPixelFormat format, int width, int height) {
    AVFrame *frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, 0) < 0) std::abort();
    for (int p = 0; p < 4 && frame->buf[p] != nullptr; ++p) {
        for (std::size_t i = 0; i < frame->buf[p]->size; ++i) frame->buf[p]->data[i] = static_cast<uint8_t>(i * 7 + p);
    }
    return frame;
}

SwsContext *Scaler(int width, int height, AVPixelFormat from, AVPixelFormat to, bool into_yuv) {
    SwsContext *sws = sws_getContext(width, height, from, width, height, to, kFlags, nullptr, nullptr, nullptr);
    int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
    sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, into_yuv ? 1 : 0, bt709, into_yuv ? 0 : 1, brightness, contrast, saturation);
    return sws;
}

struct Case {
    std::string name;
    std::function<void()> kevra, swscale;
};

// The writer's: 16-bit packed RGBA bands into the encoder's format;
// swscale from packed RGBA64 or, for yuva444p10le, from the planes the
// writer gave it (GBRAP16).
Case WriterCase(int width, int height, AVPixelFormat to, bool composite) {
    // The band lives as long as the program.
    auto *band = new uint8_t[static_cast<std::size_t>(width) * 8 * kBand];
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 8 * kBand; ++i)
        band[i] = static_cast<uint8_t>(i * 13);
    AVFrame *out = NewFrame(to, width, height);
    const bool planes = to == AV_PIX_FMT_YUVA444P10LE;
    SwsContext *sws = Scaler(width, height, planes ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_RGBA64, to, true);
    auto direct = kevra::YuvFromRgba::For(to, 16, sws_getCoefficients(SWS_CS_ITU709));
    if (!direct) std::abort();
    static const uint32_t background[3] = {0, 0, 0};
    Case c;
    c.name = std::string("writer 16-bit RGBA -> ") + av_get_pix_fmt_name(to) + (composite ? ", composited" : "");
    c.kevra = [=] {
        for (int y = 0; y < height; y += kBand) {
            kevra::FrameRows rows;
            rows.bits = 16, rows.width = width, rows.y = y, rows.count = std::min(kBand, height - y);
            rows.pixel_step = 8, rows.row_step = static_cast<std::ptrdiff_t>(width) * 8;
            for (int s = 0; s < 4; ++s) rows.sample[s] = band + 2 * s;
            direct->Convert(rows, composite ? background : nullptr, out);
        }
    };
    c.swscale = [=] {
        const uint8_t *in[4];
        int strides[4];
        for (int p = 0; p < 4; ++p) {
            in[p] = planes ? band + static_cast<std::size_t>(p) * width * 2 * kBand : band;
            strides[p] = planes ? width * 2 : width * 8;
        }
        for (int y = 0; y < height; y += kBand)
            sws_scale(sws, in, strides, y, std::min(kBand, height - y), out->data, out->linesize);
    };
    return c;
}

// The reader's: decoded YUV into planes of RGB and alpha, a band at a time.
Case ReaderCase(int width, int height, AVPixelFormat from) {
    const bool deep = av_pix_fmt_desc_get(from)->comp[0].depth > 8;
    AVFrame *in = NewFrame(from, width, height);
    // Deep samples within their 10 bits, as a decoder gives them.
    for (int p = 0; p < 4 && in->buf[p] != nullptr && deep; ++p) {
        for (std::size_t k = 0; k < in->buf[p]->size / 2; ++k) {
            uint16_t v;
            std::memcpy(&v, in->buf[p]->data + 2 * k, 2);
            v &= 1023;
            std::memcpy(in->buf[p]->data + 2 * k, &v, 2);
        }
    }
    const AVPixelFormat to = deep ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRAP;
    AVFrame *out = NewFrame(to, width, height);
    SwsContext *sws = Scaler(width, height, from, to, false);
    auto direct = kevra::RgbaFromYuv::For(from, width, height, sws_getCoefficients(SWS_CS_ITU709), false);
    if (!direct) std::abort();
    Case c;
    c.name = std::string("reader ") + av_get_pix_fmt_name(from) + " -> " + av_get_pix_fmt_name(to);
    c.kevra = [=] {
        for (int y = 0; y < height; y += kBand) {
            uint8_t *planes[4];
            for (int p = 0; p < 4; ++p) planes[p] = out->data[p];
            direct->Convert(*in, y, std::min(kBand, height - y), planes, out->linesize[0]);
        }
    };
    c.swscale = [=] { sws_scale(sws, in->data, in->linesize, 0, height, out->data, out->linesize); };
    return c;
}

}  // namespace

int main(int argc, char **argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    int width = 1920, height = 1080;
    if (argc > 2 && std::sscanf(argv[2], "%dx%d", &width, &height) != 2) {
        std::fprintf(stderr, "usage: kevra_video_convert_compare [pairs] [WxH]\n");
        return 2;
    }
    std::vector<Case> cases = {
        WriterCase(width, height, AV_PIX_FMT_YUV420P10LE, true),   WriterCase(width, height, AV_PIX_FMT_YUV420P, true),
        WriterCase(width, height, AV_PIX_FMT_YUVA444P10LE, false), ReaderCase(width, height, AV_PIX_FMT_YUVA444P10LE),
        ReaderCase(width, height, AV_PIX_FMT_YUV420P10LE),         ReaderCase(width, height, AV_PIX_FMT_YUV420P),
    };
    std::printf("%d x %d, a frame each, %d pairs; CPU time of the thread, median; swscale / kevra, median of pairs\n",
                width, height, pairs);
    const bool avx2 = kevra::RowsAvx2Switch();
    for (const Case &c : cases) {
        for (bool use_avx2 : {avx2, false}) {
            kevra::RowsAvx2Switch() = use_avx2;
            std::vector<double> mine, theirs;
            for (int i = 0; i < pairs; ++i) {
                double t = ThreadSeconds();
                c.kevra();
                mine.push_back(ThreadSeconds() - t);
                t = ThreadSeconds();
                c.swscale();
                theirs.push_back(ThreadSeconds() - t);
            }
            std::printf("  %-48s %-8s kevra %6.2f ms, swscale %6.2f ms: %.2f\n", c.name.c_str(),
                        use_avx2 ? "AVX2" : "baseline", kevra_bench::Median(mine) * 1e3,
                        kevra_bench::Median(theirs) * 1e3, kevra_bench::MedianRatio(theirs, mine));
            if (!avx2) break;
        }
    }
    kevra::RowsAvx2Switch() = avx2;
    return 0;
}
