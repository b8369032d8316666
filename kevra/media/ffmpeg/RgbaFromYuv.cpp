#include "media/ffmpeg/RgbaFromYuv.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kevra {
namespace {

int32_t RoundToInt16(int64_t f) {
    return static_cast<int32_t>(std::clamp<int64_t>((f + (1 << 15)) >> 16, -32768, 32767));
}

// A sum as swscale's 32-bit int holds it, wrapping as it does on overflow.
int64_t Wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

int64_t ClipBits(int64_t v, int bits) { return std::clamp<int64_t>(v, 0, (int64_t{1} << bits) - 1); }

struct Rgba {
    uint32_t r, g, b, a;
};

// Deep samples through swscale's 19-bit path into 16 bits.
Rgba Deep(const YuvToRgbCoefficients &k, int depth, int64_t y, int64_t u, int64_t v, int64_t a, bool alpha) {
    const int shift = 19 - depth;
    int64_t Y = ((-0x40000000LL + (y << shift) * 4096) >> 14) + 0x10000;
    const int64_t U = (-(128LL << 23) + (u << shift) * 4096) >> 14;
    const int64_t V = (-(128LL << 23) + (v << shift) * 4096) >> 14;
    Y = (Y - k.y_offset) * k.y_coeff + (1 << 13) - (1 << 29);
    auto out = [&](int64_t c) { return static_cast<uint32_t>(ClipBits(((c + Y) >> 14) + (1 << 15), 16)); };
    Rgba p{out(V * k.v2r), out(V * k.v2g + U * k.u2g), out(U * k.u2b), 65535};
    if (alpha)
        p.a = static_cast<uint32_t>(ClipBits(((-0x40000000LL + (a << shift) * 4096) >> 1) + 0x20002000, 30) >> 14);
    return p;
}

// 8-bit samples through swscale's 15-bit path into 8 bits.
Rgba Shallow(const YuvToRgbCoefficients &k, int64_t y, int64_t u, int64_t v, int64_t a, bool alpha) {
    int64_t Y = ((1 << 9) + (y << 7) * 4096) >> 10;
    const int64_t U = ((1 << 9) - (128 << 19) + (u << 7) * 4096) >> 10;
    const int64_t V = ((1 << 9) - (128 << 19) + (v << 7) * 4096) >> 10;
    Y = (Y - k.y_offset) * k.y_coeff + (1 << 21);
    int64_t R = Wrap32(Y + V * k.v2r), G = Wrap32(Y + V * k.v2g + U * k.u2g), B = Wrap32(Y + U * k.u2b);
    if (((R | G | B) & 0xC0000000) != 0) R = ClipBits(R, 30), G = ClipBits(G, 30), B = ClipBits(B, 30);
    Rgba p{static_cast<uint32_t>(R >> 22), static_cast<uint32_t>(G >> 22), static_cast<uint32_t>(B >> 22), 255};
    if (alpha) {
        int64_t A = (1 << 18) + (a << 7) * 4096;
        if ((A & 0xF8000000) != 0) A = ClipBits(A, 27);
        p.a = static_cast<uint32_t>(A >> 19);
    }
    return p;
}

template <typename T>
void Put(uint8_t *plane, int x, uint32_t v) {
    const T s = static_cast<T>(v);
    std::memcpy(plane + static_cast<std::size_t>(x) * sizeof(T), &s, sizeof s);
}

template <typename T>
void ConvertRow(const YuvToRgbCoefficients &k, int depth, int x_shift, bool alpha, const uint8_t *const in[4],
                int width, uint8_t *const out[4]) {
    auto at = [](const uint8_t *p, int x) {
        T s;
        std::memcpy(&s, p + static_cast<std::size_t>(x) * sizeof(T), sizeof s);
        return int64_t{s};
    };
    for (int x = 0; x < width; ++x) {
        const int c = x >> x_shift;
        const int64_t a = alpha ? at(in[3], x) : 0;
        const Rgba p = sizeof(T) == 2 ? Deep(k, depth, at(in[0], x), at(in[1], c), at(in[2], c), a, alpha)
                                      : Shallow(k, at(in[0], x), at(in[1], c), at(in[2], c), a, alpha);
        Put<T>(out[0], x, p.g);
        Put<T>(out[1], x, p.b);
        Put<T>(out[2], x, p.r);
        Put<T>(out[3], x, p.a);
    }
}

}  // namespace

YuvToRgbCoefficients YuvToRgbFor(const int table[4], bool full_range) {
    // swscale's own derivation (ff_yuv2rgb_c_init_tables), contrast and
    // saturation 1, brightness 0.
    int64_t crv = table[0], cbu = table[1], cgu = -table[2], cgv = -table[3];
    int64_t cy = 1 << 16, oy = 0;
    if (!full_range) {
        cy = cy * 255 / 219;
        oy = 16 << 16;
    } else {
        crv = crv * 224 / 255, cbu = cbu * 224 / 255, cgu = cgu * 224 / 255, cgv = cgv * 224 / 255;
    }
    return YuvToRgbCoefficients{RoundToInt16(oy * (1 << 9)),   RoundToInt16(cy * (1 << 13)),
                                RoundToInt16(crv * (1 << 13)), RoundToInt16(cgv * (1 << 13)),
                                RoundToInt16(cgu * (1 << 13)), RoundToInt16(cbu * (1 << 13))};
}

std::optional<RgbaFromYuv> RgbaFromYuv::For(AVPixelFormat format, int width, int height, const int table[4],
                                            bool full_range) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
    if (desc == nullptr) return std::nullopt;
    constexpr uint64_t kOther = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_FLOAT;
    if ((desc->flags & kOther) != 0 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return std::nullopt;
    if (desc->nb_components != 3 && desc->nb_components != 4) return std::nullopt;
    const int depth = desc->comp[0].depth;
    if (depth != 8 && depth != 10 && depth != 12) return std::nullopt;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor &comp = desc->comp[c];
        if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.depth != depth ||
            comp.step != (depth > 8 ? 2 : 1)) {
            return std::nullopt;
        }
    }
    if (desc->log2_chroma_w > 1 || desc->log2_chroma_h > 1) return std::nullopt;
    // swscale's chroma positions differ from halving on odd sizes.
    if ((desc->log2_chroma_w != 0 && width % 2 != 0) || (desc->log2_chroma_h != 0 && height % 2 != 0))
        return std::nullopt;
    RgbaFromYuv c;
    c.k_ = YuvToRgbFor(table, full_range);
    c.depth_ = depth;
    c.chroma_x_shift_ = desc->log2_chroma_w;
    c.chroma_y_shift_ = desc->log2_chroma_h;
    c.alpha_ = desc->nb_components == 4;
    return c;
}

void RgbaFromYuv::Convert(const AVFrame &frame, int y, int count, uint8_t *const planes[4],
                          std::ptrdiff_t row_step) const {
    for (int r = 0; r < count; ++r) {
        const int row = y + r, chroma_row = row >> chroma_y_shift_;
        const uint8_t *in[4] = {
            frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0],
            frame.data[1] + static_cast<std::ptrdiff_t>(chroma_row) * frame.linesize[1],
            frame.data[2] + static_cast<std::ptrdiff_t>(chroma_row) * frame.linesize[2],
            alpha_ ? frame.data[3] + static_cast<std::ptrdiff_t>(row) * frame.linesize[3] : nullptr};
        uint8_t *const out[4] = {planes[0] + r * row_step, planes[1] + r * row_step, planes[2] + r * row_step,
                                 planes[3] + r * row_step};
        if (depth_ > 8)
            ConvertRow<uint16_t>(k_, depth_, chroma_x_shift_, alpha_, in, frame.width, out);
        else
            ConvertRow<uint8_t>(k_, depth_, chroma_x_shift_, alpha_, in, frame.width, out);
    }
}

}  // namespace kevra
