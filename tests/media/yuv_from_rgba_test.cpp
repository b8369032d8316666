// kevra's own conversion of straight RGBA bands into the encoders' YUV
// formats must give swscale's samples exactly: the reference here is
// swscale itself, from packed RGBA (RGBA64 for 16-bit bands) with the
// flags and colour details the writer sets, over every format the
// conversion takes, odd and one-pixel sizes, both depths, every extreme of
// colour and alpha, and compositing over a background.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/VideoRows.h"
#include "media/ffmpeg/YuvFromRgba.h"
#include "simhost/World.h"
#include "BothRowBuilds.h"
#include "SwscaleFrames.h"

namespace {

using kevra_media_test::kExactSwscale;
using kevra_media_test::NewFrame;

// Packed RGBA at the bits, every extreme about: 0, full and random levels,
// alpha 0 and full among them.
std::vector<uint16_t> PatternRgba(int width, int height, int bits, uint32_t seed) {
    // Casting width first makes the whole product a std::size_t, so it isn't computed in int.
    std::vector<uint16_t> rgba(static_cast<std::size_t>(width) * height * 4);
    const uint32_t full = bits == 16 ? 65535u : 255u;
    uint32_t state = seed;
    // The state steps by a linear congruential rule that wraps at 32 bits, so a seed gives the
    // same pixels in each run. The comma expression returns the state without its low 8 bits,
    // which repeat with short periods in such a generator.
    auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        // One value in eight is forced to 0 and one in eight to full; the rest are drawn from 0 to
        // full inclusive. The second draw happens only for that last group. Alpha goes through the
        // same choice as colour, so transparent pixels with strong colours and opaque ones both
        // turn up.
        const uint32_t kind = next() % 8;
        rgba[i] = static_cast<uint16_t>(kind == 0 ? 0 : kind == 1 ? full : next() % (full + 1));
    }
    return rgba;
}

// What swscale makes of the pixels (composited beforehand as the writer does).
AVFrame *SwscaleFrame(const std::vector<uint16_t> &rgba, int width, int height, int bits, AVPixelFormat format) {
    // swscale reads tightly packed bytes: one per sample for RGBA and two for RGBA64, the latter
    // copied in the machine's own byte order.
    std::vector<uint8_t> bytes(rgba.size() * (bits == 16 ? 2 : 1));
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        if (bits == 16)
            std::memcpy(&bytes[2 * i], &rgba[i], 2);
        else
            bytes[i] = static_cast<uint8_t>(rgba[i]);
    }
    // Source and destination sizes are equal, so no picture scaling enters the reference, only the
    // colour conversion and the format's chroma subsampling.
    SwsContext *sws = sws_getContext(width, height, bits == 16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA, width, height,
                                     format, kExactSwscale, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
    // The current settings are read first so that brightness, contrast and saturation can be
    // handed back unchanged. Only the matrix and the ranges are replaced: BT.709, full range (1)
    // in and limited range (0) out, which puts 8-bit luma between 16 and 235. The conversions
    // under test are built from the same BT.709 coefficients, and the two results could not match
    // otherwise.
    sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
    const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, brightness, contrast, saturation);
    // Packed pixels use plane 0 alone, so the other pointers and strides stay zero. The stride has
    // no padding: 38 pixels at 16 bits make 38 * 4 * 2 = 304 bytes.
    const uint8_t *planes[4] = {bytes.data()};
    const int strides[4] = {width * 4 * (bits == 16 ? 2 : 1)};
    AVFrame *frame = NewFrame(format, width, height);
    // The whole picture goes in as one slice, whereas the conversion under test receives it in
    // bands, so a seam between bands would show up as a difference.
    sws_scale(sws, planes, strides, 0, height, frame->data, frame->linesize);
    sws_freeContext(sws);
    // The caller owns the frame and releases it with av_frame_free.
    return frame;
}

// The first sample where the frames differ ("" when none).
std::string FirstDifference(const AVFrame *a, const AVFrame *b) {
    // The layout is taken from the first frame alone, so both must have the same format and size.
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor &comp = desc->comp[c];
        // Components 1 and 2 are the subsampled ones; luma and alpha (component 3) keep the full
        // size. The shift rounds up, so a width of 37 halved gives 19 chroma samples, not 18.
        const bool chroma = c == 1 || c == 2;
        const int w = chroma ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width;
        const int h = chroma ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
        // A 10-bit sample occupies two bytes.
        const int bytes = comp.depth > 8 ? 2 : 1;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Each row is found through its own frame's linesize, and only w samples of it are
                // compared, so padding at the row ends never counts.
                const uint8_t *pa = a->data[comp.plane] + y * a->linesize[comp.plane] + x * bytes;
                const uint8_t *pb = b->data[comp.plane] + y * b->linesize[comp.plane] + x * bytes;
                if (std::memcmp(pa, pb, bytes) != 0) {
                    // Both start at zero because an 8-bit sample fills only one of the two bytes.
                    uint16_t va = 0, vb = 0;
                    std::memcpy(&va, pa, bytes);
                    std::memcpy(&vb, pb, bytes);
                    return "component " + std::to_string(c) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): " + std::to_string(va) + " against swscale's " + std::to_string(vb);
                }
            }
        }
    }
    return "";
}

// Every format and size, against swscale.
void CheckEveryFormat() {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P,     AV_PIX_FMT_YUVA420P,    AV_PIX_FMT_YUV422P,
                                     AV_PIX_FMT_YUV444P,     AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUV422P10LE,
                                     AV_PIX_FMT_YUV444P10LE, AV_PIX_FMT_YUVA444P10LE};
    // The heights exercise the split into 16-row bands: 1 and 2 fit in one short band, 23 gives 16
    // + 7, 34 gives 16 + 16 + 2, and 66 leaves 2 rows after four full bands.
    struct Size {
        int width, height;
    } sizes[] = {{1, 1}, {37, 23}, {2, 2}, {64, 34}, {38, 40}, {256, 66}};
    const float background[3] = {0.2f, 0.6f, 1.0f};
    for (AVPixelFormat format : formats) {
        const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
        for (int bits : {8, 16}) {
            // One conversion serves all the sizes and both compositing modes below, so nothing it
            // keeps from one frame may affect the next.
            const auto conversion = kevra::YuvFromRgba::For(format, bits, sws_getCoefficients(SWS_CS_ITU709));
            ASSERT_TRUE(conversion) << desc->name;
            for (const Size &size : sizes) {
                const bool odd = size.width % 2 != 0 || size.height % 2 != 0;
                // Odd sizes run only for formats without chroma subsampling, so 1 x 1 and 37 x 23
                // reach just the 4:4:4 ones.
                if (odd && (desc->log2_chroma_w != 0 || desc->log2_chroma_h != 0)) continue;
                for (bool composite : {false, true}) {
                    SCOPED_TRACE(std::string(desc->name) + " from " + std::to_string(bits) + " bits, " +
                                 std::to_string(size.width) + " x " + std::to_string(size.height) +
                                 (composite ? ", composited" : ""));
                    const uint32_t full = bits == 16 ? 65535u : 255u;
                    std::vector<uint16_t> rgba = PatternRgba(size.width, size.height, bits, 99u + size.width);
                    uint32_t bg[3];
                    // The background is rounded to the band's own scale: 0.2 becomes 51 at 8 bits
                    // and 13107 at 16.
                    for (int c = 0; c < 3; ++c) bg[c] = static_cast<uint32_t>(background[c] * full + 0.5f);
                    // The band holds the pixels as they are; swscale gets them composited.
                    std::vector<uint16_t> seen = rgba;
                    if (composite) {
                        // This is the rounding the conversion has to reproduce. At 8 bits, a
                        // sample of 200 with alpha 128 over 51 gives (25600 + 6477 + 127) / 255 =
                        // 126. The two weights add up to full, so at 16 bits the sum is at most
                        // 65535 * 65535 + 32767, which still fits in 32 bits.
                        for (std::size_t i = 0; i < seen.size(); i += 4) {
                            const uint32_t a = rgba[i + 3];
                            for (int c = 0; c < 3; ++c)
                                seen[i + c] =
                                    static_cast<uint16_t>((rgba[i + c] * a + bg[c] * (full - a) + full / 2) / full);
                            // Composited pixels are opaque, so in the formats with an alpha plane
                            // the conversion must write full alpha too, whatever alpha the band
                            // holds.
                            seen[i + 3] = static_cast<uint16_t>(full);
                        }
                    }
                    AVFrame *expected = SwscaleFrame(seen, size.width, size.height, bits, format);
                    AVFrame *made = NewFrame(format, size.width, size.height);
                    // Bands of 16 rows, as the writer hands them over.
                    const std::size_t sample = bits == 16 ? 2 : 1;
                    // The buffer is sized for a full band and reused, so a shorter last band
                    // leaves older rows behind it; rows.count tells the conversion where to stop.
                    std::vector<uint8_t> band(static_cast<std::size_t>(size.width) * 4 * sample * 16);
                    // Sixteen is even, so the two rows that share a 4:2:0 chroma row always lie in
                    // the same band.
                    for (int y = 0; y < size.height; y += 16) {
                        kevra::FrameRows rows;
                        rows.bits = bits;
                        rows.width = size.width;
                        rows.y = y;
                        rows.count = std::min(16, size.height - y);
                        // Both steps are in bytes. The channels are interleaved, so the four
                        // sample pointers start one sample apart: at 16 bits they sit at offsets
                        // 0, 2, 4 and 6, and each advances by 8 per pixel.
                        rows.pixel_step = static_cast<std::ptrdiff_t>(4 * sample);
                        rows.row_step = static_cast<std::ptrdiff_t>(size.width * 4 * sample);
                        for (int c = 0; c < 4; ++c) rows.sample[c] = band.data() + c * sample;
                        for (int r = 0; r < rows.count; ++r) {
                            for (int i = 0; i < size.width * 4; ++i) {
                                const uint16_t v = rgba[(static_cast<std::size_t>(y + r) * size.width) * 4 + i];
                                uint8_t *o = band.data() + r * rows.row_step + i * sample;
                                if (bits == 16)
                                    std::memcpy(o, &v, 2);
                                else
                                    *o = static_cast<uint8_t>(v);
                            }
                        }
                        // A null background asks for no compositing. The bands add up to one
                        // frame, with rows.y placing each of them.
                        conversion->Convert(rows, composite ? bg : nullptr, made);
                    }
                    // EXPECT rather than ASSERT lets the frames below be freed and the remaining
                    // cases run after a mismatch.
                    EXPECT_EQ(FirstDifference(made, expected), "");
                    av_frame_free(&made);
                    av_frame_free(&expected);
                }
            }
        }
    }
}

TEST(YuvFromRgba, GivesSwscalesSamples) { kevra_media_test::OnBothRowBuilds(CheckEveryFormat); }

// Straight from a world's rows, the frame equals the one made of the
// world's bands (WorldToRows, as above against swscale): any samples, 16-bit
// ones beyond the host's full scale too, with the frame's rectangle inside
// the world, past each of its edges and wholly outside it.
void CheckFromWorld() {
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVA420P, AV_PIX_FMT_YUV444P,
                                     AV_PIX_FMT_YUV420P10LE, AV_PIX_FMT_YUVA444P10LE};
    // The world is 42 x 26 and the frame 38 x 24. At 3, 5 the frame runs 3 rows past the bottom;
    // at -3, -2 it sticks out at the left and top; at 9, 7 it passes the right and bottom edges by
    // 5 each; at -40, 0 its last column is -3, so no pixel overlaps.
    struct Place {
        int left, top;
    } places[] = {{0, 0}, {3, 5}, {-3, -2}, {9, 7}, {-40, 0}};
    const int width = 38, height = 24;
    for (AVPixelFormat format : formats) {
        for (simhost::Depth depth : {simhost::Depth::k8, simhost::Depth::k16}) {
            const int bits = depth == simhost::Depth::k8 ? 8 : 16;
            const auto conversion = kevra::YuvFromRgba::For(format, bits, sws_getCoefficients(SWS_CS_ITU709));
            ASSERT_TRUE(conversion);
            simhost::World world(width + 4, height + 2, depth);
            uint32_t state = 7u + static_cast<uint32_t>(bits);
            for (A_long y = 0; y < world.height(); ++y) {
                // The row pointer is fetched anew for each row, leaving the distance between rows
                // to the world.
                uint8_t *row = world.row_bytes(y);
                for (std::size_t i = 0; i < static_cast<std::size_t>(world.width()) * 4; ++i) {
                    state = state * 1664525u + 1013904223u;
                    // One generator step supplies both values from separate bits: the kind from
                    // bits 8 to 10, the level from bit 12 up.
                    const uint32_t kind = (state >> 8) % 8, v = state >> 12;
                    if (bits == 8) {
                        row[i] = static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : v);
                    } else {
                        // The host's 16-bit full scale is 32768, so v % 32769 covers the regular
                        // range with both ends included, while 65535 lies beyond it.
                        const auto s = static_cast<uint16_t>(kind == 0   ? 0
                                                             : kind == 1 ? 32768
                                                             : kind == 2 ? 65535
                                                                         : v % 32769);
                        std::memcpy(row + i * 2, &s, 2);
                    }
                }
            }
            const kevra::WorldPixels pixels = *kevra::PixelsOf(world);
            // The conversion is asked whether it takes these pixels before ConvertWorld is called;
            // a refusal ends the check here.
            ASSERT_TRUE(conversion->Converts(pixels));
            for (const Place &place : places) {
                for (bool composite : {false, true}) {
                    SCOPED_TRACE(std::string(av_pix_fmt_desc_get(format)->name) + " from " + std::to_string(bits) +
                                 " bits at " + std::to_string(place.left) + ", " + std::to_string(place.top) +
                                 (composite ? ", composited" : ""));
                    // The background is in the bands' scale, up to 65535 at 16 bits, not the
                    // host's, which is why 60000 is a valid level here.
                    const uint32_t bg[3] = {40u, bits == 16 ? 60000u : 200u, 0u};
                    AVFrame *expected = NewFrame(format, width, height);
                    const std::size_t sample = bits == 16 ? 2 : 1;
                    std::vector<uint8_t> band(static_cast<std::size_t>(width) * 4 * sample * 16);
                    for (int y = 0; y < height; y += 16) {
                        kevra::FrameRows rows;
                        rows.bits = bits;
                        rows.width = width;
                        rows.y = y;
                        rows.count = std::min(16, height - y);
                        rows.pixel_step = static_cast<std::ptrdiff_t>(4 * sample);
                        rows.row_step = static_cast<std::ptrdiff_t>(width * 4 * sample);
                        for (int c = 0; c < 4; ++c) rows.sample[c] = band.data() + c * sample;
                        // WorldToRows fills the band from the world at the given place, including
                        // where the frame lies outside it. Those pixels therefore set what
                        // ConvertWorld must produce there.
                        kevra::WorldToRows(world, place.left, place.top, rows);
                        conversion->Convert(rows, composite ? bg : nullptr, expected);
                    }
                    AVFrame *made = NewFrame(format, width, height);
                    // The whole height goes through in one call, while the expected frame came
                    // from bands of 16 and 8 rows, so the result must not depend on how the rows
                    // are divided.
                    conversion->ConvertWorld(pixels, place.left, place.top, width, 0, height, composite ? bg : nullptr,
                                             made);
                    EXPECT_EQ(FirstDifference(made, expected), "");
                    av_frame_free(&made);
                    av_frame_free(&expected);
                }
            }
        }
    }
}

TEST(YuvFromRgba, FromWorldRowsAsFromItsBands) { kevra_media_test::OnBothRowBuilds(CheckFromWorld); }

}  // namespace
