// kevra's own conversion of decoded YUV frames into planes of RGB and alpha
// must give swscale's samples exactly: the reference here is swscale
// itself, into GBRAP or GBRAP16 with the flags and colour details the
// reader sets, over the planar formats decoders give (8, 10 and 12 bits,
// chroma halved either way or whole, with alpha and without), limited and
// full range, two matrices, one-pixel and odd sizes, and every extreme of
// the samples (where swscale's own sums overflow too).
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/VideoRows.h"
#include "media/ffmpeg/RgbaFromYuv.h"
#include "simhost/World.h"
#include "BothRowBuilds.h"
#include "SwscaleFrames.h"

namespace {

using kevra_media_test::kExactSwscale;
using kevra_media_test::NewFrame;

// A frame of the format with samples at 0, at full and random between.
AVFrame *PatternFrame(AVPixelFormat format, int width, int height, uint32_t seed) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    AVFrame *frame = NewFrame(format, width, height);
    // The depth of component 0 stands for all planes, as luma, chroma and alpha have the same
    // depth in each format tested here.
    const int depth = desc->comp[0].depth;
    uint32_t state = seed;
    // The state wraps at 32 bits and its low 8 bits are dropped. The lowest bits of such a
    // generator repeat after a few steps, and the % 8 below would pick just those.
    auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (int p = 0; p < desc->nb_components; ++p) {
        const bool chroma = p == 1 || p == 2;
        // Rounds up, so an odd size keeps its last chroma sample: a width of 37 halved gives 19,
        // not 18. Alpha, plane 3, has the full size like luma.
        const int w = chroma ? AV_CEIL_RSHIFT(width, desc->log2_chroma_w) : width;
        const int h = chroma ? AV_CEIL_RSHIFT(height, desc->log2_chroma_h) : height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const uint32_t kind = next() % 8;
                // About one sample in eight is 0 and one in eight is full, 1023 for 10 bits. The
                // rest are drawn from the whole range, so limited-range frames also get values
                // outside their nominal limits.
                const uint32_t v = kind == 0 ? 0 : kind == 1 ? (1u << depth) - 1 : next() % (1u << depth);
                // linesize counts bytes, so the row is found on the byte pointer before the cast;
                // x then counts samples.
                uint8_t *at = frame->data[p] + y * frame->linesize[p];
                if (depth > 8)
                    reinterpret_cast<uint16_t *>(at)[x] = static_cast<uint16_t>(v);
                else
                    at[x] = static_cast<uint8_t>(v);
            }
        }
    }
    return frame;
}

// Converts the whole frame at its own size in one swscale call, giving the reference samples. The
// caller frees the returned frame.
AVFrame *SwscaleFrame(const AVFrame *in, AVPixelFormat to, int space, bool full_range) {
    SwsContext *sws = sws_getContext(in->width, in->height, static_cast<AVPixelFormat>(in->format), in->width,
                                     in->height, to, kExactSwscale, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
    // Read first so that brightness, contrast and saturation can be handed back unchanged; the
    // tables and ranges read here are not used.
    sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
    // The input range follows full_range, while the 1 keeps the RGB output at full range in both
    // cases.
    sws_setColorspaceDetails(sws, sws_getCoefficients(space), full_range, sws_getCoefficients(space), 1, brightness,
                             contrast, saturation);
    AVFrame *out = NewFrame(to, in->width, in->height);
    sws_scale(sws, in->data, in->linesize, 0, in->height, out->data, out->linesize);
    sws_freeContext(sws);
    return out;
}

// Straight into a world, with alpha and without, the frame gives what its
// planes (`planes`, shown equal to swscale's) give through RowsToWorld.
void CheckIntoWorld(const kevra::RgbaFromYuv &conversion, const AVFrame &in, const AVFrame *planes) {
    // 10 and 12 bits both count as deep, by the same test the caller uses to choose GBRAP16, so
    // the planes' sample size fits the world's depth.
    const bool deep = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format))->comp[0].depth > 8;
    const simhost::Depth depth = deep ? simhost::Depth::k16 : simhost::Depth::k8;
    for (bool alpha : {true, false}) {
        SCOPED_TRACE(alpha ? "into a world, with alpha" : "into a world, opaque");
        simhost::World expected(in.width, in.height, depth);
        kevra::FrameRows rows;
        rows.bits = deep ? 16 : 8;
        rows.width = in.width;
        rows.count = in.height;
        // Steps are in bytes: each channel has a plane of its own, so neighbouring samples of a
        // channel lie 2 bytes apart when deep and 1 otherwise.
        rows.pixel_step = deep ? 2 : 1;
        // One row step serves all four planes, which holds because they share a linesize.
        rows.row_step = planes->linesize[0];
        const int plane_of[4] = {2, 0, 1, 3};  // R, G, B, A in GBRAP
        for (int c = 0; c < 4; ++c) rows.sample[c] = planes->data[plane_of[c]];
        kevra::RowsToWorld(rows, alpha, expected);
        simhost::World made(in.width, in.height, depth);
        const kevra::WorldPixels pixels = *kevra::PixelsOf(made);
        ASSERT_TRUE(conversion.Converts(pixels));
        // All rows go in one call here, where the planes were made in bands.
        conversion.ConvertToWorld(in, 0, in.height, pixels, alpha);
        EXPECT_TRUE(made.SamePixels(expected));
        EXPECT_TRUE(made.PaddingIntact());
    }
}

// Every format and size, against swscale.
void CheckEveryFormat() {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUVA444P,    AV_PIX_FMT_YUV420P10LE,
                                     AV_PIX_FMT_YUV422P10LE, AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE,
                                     AV_PIX_FMT_YUV422P12LE, AV_PIX_FMT_YUVA444P12LE};
    struct Size {
        // Heights 23, 34 and 66 are no multiples of 16, so their last bands are short: 7, 2 and 2
        // rows.
        int width, height;
    } sizes[] = {{1, 1}, {37, 23}, {2, 2}, {64, 34}, {256, 66}};
    for (AVPixelFormat format : formats) {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
        const bool deep = desc->comp[0].depth > 8;
        for (const Size &size : sizes) {
            // Halving in one direction is enough: 4:2:2 halves only the width and still counts.
            const bool halved = desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0;
            for (int space : {SWS_CS_ITU709, SWS_CS_DEFAULT}) {
                for (bool full_range : {false, true}) {
                    SCOPED_TRACE(std::string(desc->name) + ", " + std::to_string(size.width) + " x " +
                                 std::to_string(size.height) + ", matrix " + std::to_string(space) +
                                 (full_range ? ", full range" : ""));
                    const auto conversion = kevra::RgbaFromYuv::For(format, size.width, size.height,
                                                                    sws_getCoefficients(space), full_range);
                    if (halved && (size.width % 2 != 0 || size.height % 2 != 0)) {
                        EXPECT_FALSE(conversion) << "odd sizes of halved chroma stay with swscale";
                        continue;
                    }
                    ASSERT_TRUE(conversion);
                    // The seed depends on the width alone, so both matrices and both ranges see
                    // the same samples and a failure repeats on the next run.
                    AVFrame *in = PatternFrame(format, size.width, size.height, 17u + size.width);
                    const AVPixelFormat to = deep ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRAP;
                    AVFrame *expected = SwscaleFrame(in, to, space, full_range);
                    AVFrame *made = NewFrame(to, size.width, size.height);
                    // Bands of 16 rows, each converted on its own.
                    for (int y = 0; y < size.height; y += 16) {
                        uint8_t *planes[4];
                        // The output pointers are moved to the band's first row, while the input
                        // frame is passed whole with y as the starting row.
                        for (int p = 0; p < 4; ++p) planes[p] = made->data[p] + y * made->linesize[p];
                        // Convert takes a single stride for the four planes, so alpha's must equal
                        // the first plane's.
                        ASSERT_EQ(made->linesize[0], made->linesize[3]);
                        // 34 rows go as 16, 16 and 2. Bands start at multiples of 16, so none
                        // splits the two luma rows that share a 4:2:0 chroma row.
                        conversion->Convert(*in, y, std::min(16, size.height - y), planes, made->linesize[0]);
                    }
                    // Only the visible samples are compared, 74 bytes for a deep row of 37, since
                    // linesize may include padding that neither conversion has to fill alike.
                    const int bytes = (deep ? 2 : 1) * size.width;
                    for (int p = 0; p < 4; ++p) {
                        for (int y = 0; y < size.height; ++y) {
                            ASSERT_EQ(std::memcmp(made->data[p] + y * made->linesize[p],
                                                  expected->data[p] + y * expected->linesize[p], bytes),
                                      0)
                                << "plane " << p << ", row " << y;
                        }
                    }
                    // Comes after the comparison because it takes these planes as its reference.
                    CheckIntoWorld(*conversion, *in, made);
                    av_frame_free(&made);
                    av_frame_free(&expected);
                    av_frame_free(&in);
                }
            }
        }
    }
}

// The sweep goes over as a function and keeps nothing between calls, so each call builds its
// conversions and frames afresh.
TEST(RgbaFromYuv, GivesSwscalesSamples) { kevra_media_test::OnBothRowBuilds(CheckEveryFormat); }

}  // namespace
