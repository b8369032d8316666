// Video frames go from the decoder's pixels into the host's world, and from
// the world into the encoder's pixels, a band of rows at a time and in
// whatever layout the conversion is fastest in. Both must give exactly what
// the whole-frame path through a packed RGBA image gives: swscale into
// packed RGBA (RGBA64 for deep sources) with the same flags and colour
// details, then the image into the world (ToWorld); and the world's
// rectangle as an image (FromWorld), composited over the background for
// codecs without alpha, then swscale from packed RGBA. The references
// below are that path, written out here.
extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

#include "MediaFixture.h"
#include "pixels/PixelConvert.h"
#include "media/Video.h"
#include "media/VideoRows.h"
#include "simhost/World.h"

namespace kevra_media_test {
namespace {

using simhost::Depth;
constexpr int kFlags = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;

// The decoded frame as a packed image, alpha opaque when the source has none.
kevra::Image PackedImage(const AVFrame *frame, int bits, bool alpha) {
    kevra::Image image(frame->width, frame->height, bits);
    const AVPixelFormat dst = bits == 16 ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA;
    SwsContext *sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                     frame->width, frame->height, dst, kFlags, nullptr, nullptr, nullptr);
    EXPECT_NE(sws, nullptr);
    const int space = frame->colorspace != AVCOL_SPC_UNSPECIFIED ? frame->colorspace : SWS_CS_DEFAULT;
    int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
    sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
    sws_setColorspaceDetails(sws, sws_getCoefficients(space), frame->color_range == AVCOL_RANGE_JPEG,
                             sws_getCoefficients(space), 1, brightness, contrast, saturation);
    std::vector<uint8_t> bytes(image.rgba.size() * (bits == 16 ? 2 : 1));
    uint8_t *planes[4] = {bytes.data()};
    int strides[4] = {frame->width * 4 * (bits == 16 ? 2 : 1)};
    sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    sws_freeContext(sws);
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        if (bits == 16)
            std::memcpy(&image.rgba[i], bytes.data() + 2 * i, 2);
        else
            image.rgba[i] = bytes[i];
        if (!alpha && i % 4 == 3) image.rgba[i] = static_cast<uint16_t>(image.max_value());
    }
    return image;
}

TEST_F(MediaTest, DecodedFramesReachTheWorldAsThroughAPackedImage) {
    // Odd sizes (the decoder's rows are padded), every chroma layout, with
    // and without alpha, limited and full range, and an RGB source.
    struct Source {
        const char *file;
        const char *filters;  // after the test pattern
        const char *codec;
        int bits;
        bool alpha;
    } sources[] = {
        {"a444-10.mkv", "format=yuva444p10le,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='1023*X/W'", "ffv1", 16,
         true},
        {"422-10.mov", "format=yuv422p10le", "prores_ks -profile:v 3", 16, false},
        {"420.mkv", "format=yuv420p", "ffv1", 8, false},
        {"a420.mkv", "format=yuva420p,geq=lum='lum(X,Y)':cb='cb(X,Y)':cr='cr(X,Y)':a='255*Y/H'", "ffv1", 8, true},
        {"full.mkv", "format=yuvj422p", "mjpeg", 8, false},
        {"rgb.mkv", "format=gbrp", "ffv1", 8, false},
    };
    for (const Source &s : sources) {
        SCOPED_TRACE(s.file);
        ASSERT_EQ(Shell(std::string(
                            "ffmpeg -nostdin -f lavfi -i testsrc2=size=37x23:rate=10 -frames:v 2 -vf \"scale=37:23,") +
                        s.filters + "\" -c:v " + s.codec + " " + s.file),
                  0);
        kevra::VideoReader reader(Path(s.file), std::size_t{1} << 30);
        ASSERT_EQ(reader.info().width, 37);
        ASSERT_EQ(reader.info().height, 23);
        ASSERT_EQ(reader.info().bits, s.bits);
        ASSERT_EQ(reader.info().alpha, s.alpha);
        const kevra::VideoReader::Decoded decoded = reader.NextDecoded();
        ASSERT_TRUE(decoded);
        const kevra::Image packed = PackedImage(static_cast<const AVFrame *>(decoded.frame.get()), s.bits, s.alpha);
        for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
            SCOPED_TRACE(static_cast<int>(depth));
            simhost::World world(37, 23, depth);
            world.FillBytes(0x5A);  // every pixel must be written
            reader.ConvertRows(decoded,
                               [&](const kevra::FrameRows &rows) { kevra::RowsToWorld(rows, s.alpha, world); });
            EXPECT_TRUE(world.SamePixels(kevra::ToWorld(packed, depth)));
            EXPECT_TRUE(world.PaddingIntact());
        }
    }
}

// A world of the depth with every level of colour and alpha about, alpha
// 0 and full among them.
simhost::World PatternWorld(int width, int height, Depth depth) {
    simhost::World world(width, height, depth);
    uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u, state >> 8; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t a = x % 5 == 0 ? 0 : x % 5 == 1 ? 0xFFFFFF : next();
            const uint32_t r = next(), g = next(), b = next();
            switch (depth) {
                case Depth::k8:
                    world.px8(x, y) = PF_Pixel{static_cast<A_u_char>(a), static_cast<A_u_char>(r),
                                               static_cast<A_u_char>(g), static_cast<A_u_char>(b)};
                    break;
                case Depth::k16: {
                    auto s = [](uint32_t v) { return static_cast<A_u_short>(v % 32769); };
                    world.px16(x, y) = PF_Pixel16{x % 5 == 1 ? A_u_short{32768} : s(a), s(r), s(g), s(b)};
                    break;
                }
                case Depth::kFloat: {
                    auto s = [](uint32_t v) { return static_cast<float>(v % 1200) / 1000.0f - 0.1f; };
                    world.pxf(x, y) = PF_PixelFloat{x % 5 == 1 ? 1.0f : s(a), s(r), s(g), s(b)};
                    break;
                }
            }
        }
    }
    return world;
}

// The image in the encoder's pixel format as the whole-frame path made it.
AVFrame *PackedFrame(const kevra::Image &image, AVPixelFormat format, bool alpha, const float background[3]) {
    const bool deep = image.bits == 16;
    const uint32_t full = deep ? 65535u : 255u;
    std::vector<uint16_t> words(image.rgba.size());
    std::vector<uint8_t> bytes(image.rgba.size());
    for (std::size_t i = 0; i < image.rgba.size(); ++i) {
        uint32_t v = image.rgba[i];
        const uint32_t a = image.rgba[i / 4 * 4 + 3];
        if (!alpha && i % 4 == 3) v = full;
        if (!alpha && i % 4 < 3) {
            const auto bg = static_cast<uint32_t>(std::lround(background[i % 4] * full));
            v = (v * a + bg * (full - a) + full / 2) / full;
        }
        words[i] = static_cast<uint16_t>(v);
        bytes[i] = static_cast<uint8_t>(v);
    }
    SwsContext *sws = sws_getContext(image.width, image.height, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGBA, image.width,
                                     image.height, format, kFlags, nullptr, nullptr, nullptr);
    if ((av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
        int *inv, *table, src_range, dst_range, brightness, contrast, saturation;
        sws_getColorspaceDetails(sws, &inv, &src_range, &table, &dst_range, &brightness, &contrast, &saturation);
        const int *bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, brightness, contrast, saturation);
    }
    const uint8_t *planes[4] = {deep ? reinterpret_cast<const uint8_t *>(words.data()) : bytes.data()};
    const int strides[4] = {image.width * 4 * (deep ? 2 : 1)};
    AVFrame *frame = av_frame_alloc();
    frame->format = format;
    frame->width = image.width;
    frame->height = image.height;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    sws_scale(sws, planes, strides, 0, image.height, frame->data, frame->linesize);
    sws_freeContext(sws);
    return frame;
}

// Whether two frames of one format hold the same visible samples.
bool SameSamples(const AVFrame *a, const AVFrame *b) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a->format));
    if (a->format != b->format || a->width != b->width || a->height != b->height) return false;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor &comp = desc->comp[c];
        const bool chroma = (c == 1 || c == 2) && (desc->flags & AV_PIX_FMT_FLAG_RGB) == 0;
        const int w = chroma ? AV_CEIL_RSHIFT(a->width, desc->log2_chroma_w) : a->width;
        const int h = chroma ? AV_CEIL_RSHIFT(a->height, desc->log2_chroma_h) : a->height;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(x) * comp.step + comp.offset;
                if (std::memcmp(a->data[comp.plane] + y * a->linesize[comp.plane] + at,
                                b->data[comp.plane] + y * b->linesize[comp.plane] + at, comp.depth > 8 ? 2 : 1) != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

TEST_F(MediaTest, WorldsReachTheEncoderAsThroughAPackedImage) {
    // Each codec's pixel format from 8- and 16-bit frames, with alpha and
    // composited; the rectangle reaches past the world's left edge and
    // below its bottom, where it is transparent black.
    struct Case {
        const char *file;
        const char *codec;
        Depth depth;
    } cases[] = {
        {"p16.mov", "prores", Depth::k16}, {"pf.mov", "prores", Depth::kFloat}, {"p8.mov", "prores", Depth::k8},
        {"h16.mp4", "h264", Depth::k16},   {"h8.mp4", "h264", Depth::k8},       {"f16.mkv", "ffv1", Depth::k16},
        {"f8.mkv", "ffv1", Depth::k8},     {"v8.webm", "vp9", Depth::k8},       {"g16.mov", "png", Depth::k16},
    };
    constexpr int kLeft = -3, kTop = 5, kWidth = 38, kHeight = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const simhost::World world = PatternWorld(41, 37, c.depth);
        kevra::VideoOutputSettings settings;
        settings.codec = c.codec;
        settings.width = kWidth;
        settings.height = kHeight;
        settings.bits = c.depth == Depth::k8 ? 8 : 16;
        settings.background[0] = 0.2f, settings.background[1] = 0.6f, settings.background[2] = 1.0f;
        kevra::VideoWriter writer(Path(c.file), settings);
        const kevra::VideoWriter::Prepared prepared =
            writer.PrepareRows([&](const kevra::FrameRows &rows) { kevra::WorldToRows(world, kLeft, kTop, rows); });
        const auto *frame = static_cast<const AVFrame *>(prepared.get());
        const bool alpha = kevra::FindVideoCodec(c.codec)->alpha;
        AVFrame *expected = PackedFrame(kevra::FromWorld(world, kLeft, kTop, kWidth, kHeight),
                                        static_cast<AVPixelFormat>(frame->format), alpha, settings.background);
        EXPECT_TRUE(SameSamples(frame, expected));
        av_frame_free(&expected);
    }
}

}  // namespace
}  // namespace kevra_media_test
