#include "media/ffmpeg/YuvFromRgba.h"

#include <algorithm>
#include <cstring>

namespace kevra {
namespace {

// swscale's rounding of a quotient to the nearest, halves away from zero.
int64_t RoundedDiv(int64_t a, int64_t b) { return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

// swscale's samples between its input and output stages carry 15 bits.
// Each sample function below gives that 15-bit value for a band sample.
template <typename T>
struct Samples;

// 16-bit bands, as swscale reads RGBA64: 16-bit luma and chroma with 15
// fractional bits of rounding, then halved to 15 bits.
template <>
struct Samples<uint16_t> {
    static constexpr uint32_t kFull = 65535;
    static int32_t Luma(const RgbToYuvCoefficients &k, uint32_t r, uint32_t g, uint32_t b) {
        return static_cast<int32_t>((int64_t{k.ry} * r + int64_t{k.gy} * g + int64_t{k.by} * b + (0x2001 << 14)) >> 16);
    }
    static int32_t Chroma(int32_t cr, int32_t cg, int32_t cb, uint32_t r, uint32_t g, uint32_t b) {
        return static_cast<int32_t>((int64_t{cr} * r + int64_t{cg} * g + int64_t{cb} * b + (0x10001 << 14)) >> 16);
    }
    // A horizontally subsampled pair: the mean of each channel first.
    static int32_t ChromaOfPair(int32_t cr, int32_t cg, int32_t cb, const uint32_t p[2][3]) {
        return Chroma(cr, cg, cb, (p[0][0] + p[1][0] + 1) >> 1, (p[0][1] + p[1][1] + 1) >> 1,
                      (p[0][2] + p[1][2] + 1) >> 1);
    }
    static int32_t Alpha(uint32_t a) { return static_cast<int32_t>(a >> 1); }
};

// 8-bit bands, as swscale reads RGBA: 14-bit samples, doubled to 15 bits;
// a subsampled pair is summed, not averaged, before the conversion, and
// alpha widened by repeating its top bits.
template <>
struct Samples<uint8_t> {
    static constexpr uint32_t kFull = 255;
    static int32_t Luma(const RgbToYuvCoefficients &k, uint32_t r, uint32_t g, uint32_t b) {
        const int64_t sum = int64_t{k.ry} * r + int64_t{k.gy} * g + int64_t{k.by} * b;
        return static_cast<int32_t>((sum + (int64_t{1024} << 9) + 256) >> 9) * 2;
    }
    static int32_t Chroma(int32_t cr, int32_t cg, int32_t cb, uint32_t r, uint32_t g, uint32_t b) {
        const int64_t sum = int64_t{cr} * r + int64_t{cg} * g + int64_t{cb} * b;
        return static_cast<int32_t>((sum + (int64_t{8192} << 9) + 256) >> 9) * 2;
    }
    static int32_t ChromaOfPair(int32_t cr, int32_t cg, int32_t cb, const uint32_t p[2][3]) {
        const int64_t sum =
            int64_t{cr} * (p[0][0] + p[1][0]) + int64_t{cg} * (p[0][1] + p[1][1]) + int64_t{cb} * (p[0][2] + p[1][2]);
        return static_cast<int32_t>((sum + (int64_t{8192} << 10) + 512) >> 10) * 2;
    }
    static int32_t Alpha(uint32_t a) { return static_cast<int32_t>((a << 6 | a >> 2) * 2); }
};

// A 15-bit sample as swscale writes it out at `bits`, rounded by adding
// `round` (half a step, or for 16-bit bands into 8 bits its dither).
template <int kBits>
auto Out(int32_t v, int32_t round = 1 << (14 - kBits)) {
    constexpr int shift = 15 - kBits;
    const int32_t o = std::clamp((v + round) >> shift, 0, (1 << kBits) - 1);
    if constexpr (kBits == 8)
        return static_cast<uint8_t>(o);
    else
        return static_cast<uint16_t>(o);
}

// One pixel of the band, composited over the background when one is given.
template <typename T>
void LoadPixel(const uint8_t *at, const uint32_t *background, uint32_t rgb[3], uint32_t *alpha) {
    T s[4];
    std::memcpy(s, at, sizeof s);
    constexpr uint32_t full = Samples<T>::kFull;
    if (background == nullptr) {
        for (int c = 0; c < 3; ++c) rgb[c] = s[c];
        *alpha = s[3];
        return;
    }
    const uint32_t a = s[3];
    for (int c = 0; c < 3; ++c) rgb[c] = (s[c] * a + background[c] * (full - a) + full / 2) / full;
    *alpha = full;
}

// swscale's ordered dither of 16-bit samples into 8 bits: a row of it for
// each output row (row & 7), the column (x + offset) & 7, V offset by 3.
constexpr uint8_t kDither[8][8] = {
    {36, 68, 60, 92, 34, 66, 58, 90},     {100, 4, 124, 28, 98, 2, 122, 26},   {52, 84, 44, 76, 50, 82, 42, 74},
    {116, 20, 108, 12, 114, 18, 106, 10}, {32, 64, 56, 88, 38, 70, 62, 94},    {96, 0, 120, 24, 102, 6, 126, 30},
    {48, 80, 40, 72, 54, 86, 46, 78},     {112, 16, 104, 8, 118, 22, 110, 14},
};
constexpr uint8_t kNoDither[8] = {64, 64, 64, 64, 64, 64, 64, 64};

struct RowPlanes {
    uint8_t *y, *u, *v, *a;                      // u and v null on rows without chroma; a null without alpha
    const uint8_t *luma_dither, *chroma_dither;  // 8-bit output only
};

template <typename T, int kBits, int kXShift>
void ConvertRow(const uint8_t *src, int width, const RgbToYuvCoefficients &k, const uint32_t *background,
                const RowPlanes &out) {
    using Out8or16 = decltype(Out<kBits>(0));
    auto *y = reinterpret_cast<Out8or16 *>(out.y);
    auto *u = reinterpret_cast<Out8or16 *>(out.u);
    auto *v = reinterpret_cast<Out8or16 *>(out.v);
    auto *a = reinterpret_cast<Out8or16 *>(out.a);
    constexpr std::size_t pixel = 4 * sizeof(T);
    const bool chroma = u != nullptr;
    const int step = 1 << kXShift;
    // The rounding of each column: half a step, or the dither's.
    auto luma_round = [&](int x) { return kBits == 8 ? int32_t{out.luma_dither[x & 7]} : 1 << (14 - kBits); };
    auto chroma_round = [&](int x) { return kBits == 8 ? int32_t{out.chroma_dither[x & 7]} : 1 << (14 - kBits); };
    for (int x = 0; x < width; x += step) {
        uint32_t p[2][3], alpha[2];
        const int n = std::min(step, width - x);
        for (int i = 0; i < n; ++i) {
            LoadPixel<T>(src + static_cast<std::size_t>(x + i) * pixel, background, p[i], &alpha[i]);
            y[x + i] = Out<kBits>(Samples<T>::Luma(k, p[i][0], p[i][1], p[i][2]), luma_round(x + i));
            if (a != nullptr) a[x + i] = Out<kBits>(Samples<T>::Alpha(alpha[i]), luma_round(x + i));
        }
        if (!chroma) continue;
        const int c = x >> kXShift;
        int32_t cu, cv;
        if constexpr (kXShift == 0) {
            cu = Samples<T>::Chroma(k.ru, k.gu, k.bu, p[0][0], p[0][1], p[0][2]);
            cv = Samples<T>::Chroma(k.rv, k.gv, k.bv, p[0][0], p[0][1], p[0][2]);
        } else {
            // swscale pairs a last odd column with the one beyond it; kevra's
            // subsampled frames have even widths.
            if (n == 1) std::memcpy(p[1], p[0], sizeof p[0]);
            cu = Samples<T>::ChromaOfPair(k.ru, k.gu, k.bu, p);
            cv = Samples<T>::ChromaOfPair(k.rv, k.gv, k.bv, p);
        }
        u[c] = Out<kBits>(cu, chroma_round(c));
        v[c] = Out<kBits>(cv, chroma_round(c + 3));
    }
}

using RowFunction = void (*)(const uint8_t *, int, const RgbToYuvCoefficients &, const uint32_t *, const RowPlanes &);

template <typename T>
RowFunction RowFunctionFor(int out_bits, int x_shift) {
    if (out_bits == 8) return x_shift != 0 ? ConvertRow<T, 8, 1> : ConvertRow<T, 8, 0>;
    return x_shift != 0 ? ConvertRow<T, 10, 1> : ConvertRow<T, 10, 0>;
}

}  // namespace

RgbToYuvCoefficients RgbToYuvFor(const int table[4]) {
    // swscale's own derivation (fill_rgb2yuv_table), into limited range.
    const int64_t one = 65536;
    const int64_t vr = table[0], ub = table[1], ug = -table[2], vg = -table[3];
    const int64_t cy = one * 255 / 219;
    const int64_t w = RoundedDiv(one * one * ug, ub);
    const int64_t v = RoundedDiv(one * one * vg, vr);
    const int64_t z = one * one - w - v;
    const int64_t c_y = RoundedDiv(cy * z, one), c_u = RoundedDiv(ub * z, one), c_v = RoundedDiv(vr * z, one);
    constexpr int64_t kShifted = int64_t{1} << 15;
    auto q = [](int64_t a, int64_t b) { return static_cast<int32_t>(RoundedDiv(a, b)); };
    RgbToYuvCoefficients k;
    k.ry = -q(kShifted * v, c_y);
    k.gy = q(kShifted * one * one, c_y);
    k.by = -q(kShifted * w, c_y);
    k.ru = q(kShifted * v, c_u);
    k.gu = -q(kShifted * one * one, c_u);
    k.bu = q(kShifted * (z + w), c_u);
    k.rv = q(kShifted * (v + z), c_v);
    k.gv = -q(kShifted * one * one, c_v);
    k.bv = q(kShifted * w, c_v);
    return k;
}

std::optional<YuvFromRgba> YuvFromRgba::For(AVPixelFormat format, int band_bits, const int table[4]) {
    YuvFromRgba c;
    c.band_bits_ = band_bits;
    switch (format) {
        case AV_PIX_FMT_YUV420P: c.out_bits_ = 8, c.chroma_x_shift_ = 1, c.chroma_y_shift_ = 1; break;
        case AV_PIX_FMT_YUVA420P: c.out_bits_ = 8, c.chroma_x_shift_ = 1, c.chroma_y_shift_ = 1, c.alpha_ = true; break;
        case AV_PIX_FMT_YUV422P: c.out_bits_ = 8, c.chroma_x_shift_ = 1; break;
        case AV_PIX_FMT_YUV444P: c.out_bits_ = 8; break;
        case AV_PIX_FMT_YUV420P10LE: c.out_bits_ = 10, c.chroma_x_shift_ = 1, c.chroma_y_shift_ = 1; break;
        case AV_PIX_FMT_YUV422P10LE: c.out_bits_ = 10, c.chroma_x_shift_ = 1; break;
        case AV_PIX_FMT_YUV444P10LE: c.out_bits_ = 10; break;
        case AV_PIX_FMT_YUVA444P10LE: c.out_bits_ = 10, c.alpha_ = true; break;
        default: return std::nullopt;
    }
    if (band_bits != 8 && band_bits != 16) return std::nullopt;
    c.k_ = RgbToYuvFor(table);
    return c;
}

void YuvFromRgba::Convert(const FrameRows &band, const uint32_t *background, AVFrame *frame) const {
    const RowFunction row = band_bits_ == 16 ? RowFunctionFor<uint16_t>(out_bits_, chroma_x_shift_)
                                             : RowFunctionFor<uint8_t>(out_bits_, chroma_x_shift_);
    for (int r = 0; r < band.count; ++r) {
        const int y = band.y + r;
        const bool dither = band_bits_ == 16;
        RowPlanes out{frame->data[0] + static_cast<std::ptrdiff_t>(y) * frame->linesize[0],
                      nullptr,
                      nullptr,
                      alpha_ ? frame->data[3] + static_cast<std::ptrdiff_t>(y) * frame->linesize[3] : nullptr,
                      dither ? kDither[y & 7] : kNoDither,
                      dither ? kDither[(y >> chroma_y_shift_) & 7] : kNoDither};
        // Rows subsampled in pairs take the chroma of the pair's second row.
        if ((y & ((1 << chroma_y_shift_) - 1)) == (1 << chroma_y_shift_) - 1) {
            const int cy = y >> chroma_y_shift_;
            out.u = frame->data[1] + static_cast<std::ptrdiff_t>(cy) * frame->linesize[1];
            out.v = frame->data[2] + static_cast<std::ptrdiff_t>(cy) * frame->linesize[2];
        }
        row(band.sample[0] + r * band.row_step, band.width, k_, background, out);
    }
}

}  // namespace kevra
