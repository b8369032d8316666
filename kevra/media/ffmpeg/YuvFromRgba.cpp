#include "media/ffmpeg/YuvFromRgba.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include "media/ffmpeg/RowTarget.h"

namespace kevra {
namespace {

// swscale's rounding of a quotient to the nearest, halves away from zero.
int64_t RoundedDiv(int64_t a, int64_t b) { return (a >= 0 ? a + (b >> 1) : a - (b >> 1)) / b; }

// A sample of a band or a frame, 8 or 16 bits wide (native-endian).
template <typename T>
uint32_t Load(const uint8_t *p, std::size_t i) {
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof v);
    return v;
}
template <typename T>
void Store(uint8_t *p, std::size_t i, uint32_t v) {
    const T s = static_cast<T>(v);
    std::memcpy(p + i * sizeof(T), &s, sizeof s);
}

// swscale's samples between its input and output stages carry 15 bits.
// Each sample function below gives that 15-bit value for a band sample;
// the sums are unsigned as swscale's are, and their true values stay
// within 0 .. 2^31 for every sample.
template <typename T>
struct Samples;

// 16-bit bands, as swscale reads RGBA64: 16-bit luma and chroma with 15
// fractional bits of rounding, then halved to 15 bits.
template <>
struct Samples<uint16_t> {
    static constexpr uint32_t kFull = 65535;
    static uint32_t Luma(const RgbToYuvCoefficients &k, uint32_t r, uint32_t g, uint32_t b) {
        return (uint32_t(k.ry) * r + uint32_t(k.gy) * g + uint32_t(k.by) * b + (0x2001u << 14)) >> 16;
    }
    static uint32_t Chroma(int32_t cr, int32_t cg, int32_t cb, uint32_t r, uint32_t g, uint32_t b) {
        return (uint32_t(cr) * r + uint32_t(cg) * g + uint32_t(cb) * b + (0x10001u << 14)) >> 16;
    }
    // A horizontally subsampled pair: the mean of each channel first.
    static uint32_t ChromaOfPair(int32_t cr, int32_t cg, int32_t cb, const uint32_t p0[3], const uint32_t p1[3]) {
        return Chroma(cr, cg, cb, (p0[0] + p1[0] + 1) >> 1, (p0[1] + p1[1] + 1) >> 1, (p0[2] + p1[2] + 1) >> 1);
    }
    static uint32_t Alpha(uint32_t a) { return a >> 1; }
};

// 8-bit bands, as swscale reads RGBA: 14-bit samples, doubled to 15 bits;
// a subsampled pair is summed, not averaged, before the conversion, and
// alpha widened by repeating its top bits.
template <>
struct Samples<uint8_t> {
    static constexpr uint32_t kFull = 255;
    static uint32_t Luma(const RgbToYuvCoefficients &k, uint32_t r, uint32_t g, uint32_t b) {
        return ((uint32_t(k.ry) * r + uint32_t(k.gy) * g + uint32_t(k.by) * b + (1024u << 9) + 256) >> 9) * 2;
    }
    static uint32_t Chroma(int32_t cr, int32_t cg, int32_t cb, uint32_t r, uint32_t g, uint32_t b) {
        return ((uint32_t(cr) * r + uint32_t(cg) * g + uint32_t(cb) * b + (8192u << 9) + 256) >> 9) * 2;
    }
    static uint32_t ChromaOfPair(int32_t cr, int32_t cg, int32_t cb, const uint32_t p0[3], const uint32_t p1[3]) {
        const uint32_t sum =
            uint32_t(cr) * (p0[0] + p1[0]) + uint32_t(cg) * (p0[1] + p1[1]) + uint32_t(cb) * (p0[2] + p1[2]);
        return ((sum + (8192u << 10) + 512) >> 10) * 2;
    }
    static uint32_t Alpha(uint32_t a) { return (a << 6 | a >> 2) * 2; }
};

// A 15-bit sample as swscale writes it out at `bits`, rounded by adding
// `round` (half a step, or for 16-bit bands into 8 bits its dither).
template <int kBits>
uint32_t Out(uint32_t v, uint32_t round) {
    return std::min((v + round) >> (15 - kBits), (1u << kBits) - 1);
}

// swscale's ordered dither of 16-bit samples into 8 bits: a row of it for
// each output row (row & 7), the column (x + offset) & 7, V offset by 3.
constexpr uint8_t kDither[8][8] = {
    {36, 68, 60, 92, 34, 66, 58, 90},     {100, 4, 124, 28, 98, 2, 122, 26},   {52, 84, 44, 76, 50, 82, 42, 74},
    {116, 20, 108, 12, 114, 18, 106, 10}, {32, 64, 56, 88, 38, 70, 62, 94},    {96, 0, 120, 24, 102, 6, 126, 30},
    {48, 80, 40, 72, 54, 86, 46, 78},     {112, 16, 104, 8, 118, 22, 110, 14},
};
constexpr uint8_t kNoDither[8] = {64, 64, 64, 64, 64, 64, 64, 64};

// The rounding of column x: half a step at 10 bits, the dither's at 8.
template <int kBits>
uint32_t Round(const uint8_t *dither, int x) {
    if constexpr (kBits == 8)
        return dither[x & 7];
    else
        return 1u << (14 - kBits);
}

struct RowPlanes {
    uint8_t *y, *u, *v, *a;                      // u and v null on rows without chroma; a null without alpha
    const uint8_t *luma_dither, *chroma_dither;  // 8-bit output only
};

// The band's row over the background, opaque, in place.
template <typename T>
KEVRA_ROW_INLINE void CompositeRow(uint8_t *src, int width, const uint32_t background[3]) {
    constexpr uint32_t full = Samples<T>::kFull;
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; i += 4) {
        const uint32_t a = Load<T>(src, i + 3);
        for (std::size_t c = 0; c < 3; ++c)
            Store<T>(src, i + c, (Load<T>(src, i + c) * a + background[c] * (full - a) + full / 2) / full);
        Store<T>(src, i + 3, full);
    }
}

// Rows of one plane from the band's row; the planes and the band never
// overlap (restrict lets the loops run on vectors without checks of their own).
template <typename T, int kBits>
KEVRA_ROW_INLINE void LumaRow(const uint8_t *__restrict src, int width, const RgbToYuvCoefficients k,
                              const uint8_t *__restrict dither, uint8_t *__restrict y) {
    using O = std::conditional_t<kBits == 8, uint8_t, uint16_t>;
    for (int x = 0; x < width; ++x) {
        const std::size_t i = static_cast<std::size_t>(x) * 4;
        const uint32_t v = Samples<T>::Luma(k, Load<T>(src, i), Load<T>(src, i + 1), Load<T>(src, i + 2));
        Store<O>(y, x, Out<kBits>(v, Round<kBits>(dither, x)));
    }
}

template <typename T, int kBits>
KEVRA_ROW_INLINE void AlphaRow(const uint8_t *__restrict src, int width, const uint8_t *__restrict dither,
                               uint8_t *__restrict a) {
    using O = std::conditional_t<kBits == 8, uint8_t, uint16_t>;
    for (int x = 0; x < width; ++x) {
        const uint32_t v = Samples<T>::Alpha(Load<T>(src, static_cast<std::size_t>(x) * 4 + 3));
        Store<O>(a, x, Out<kBits>(v, Round<kBits>(dither, x)));
    }
}

template <typename T, int kBits, int kXShift>
KEVRA_ROW_INLINE void ChromaRow(const uint8_t *__restrict src, int width, const RgbToYuvCoefficients k,
                                const uint8_t *__restrict dither, uint8_t *__restrict u, uint8_t *__restrict v) {
    using O = std::conditional_t<kBits == 8, uint8_t, uint16_t>;
    // Whole pairs where chroma is halved; a last odd column pairs with itself
    // (swscale pairs it with the one beyond; kevra's frames there have even widths).
    const int columns = width >> kXShift;
    for (int c = 0; c < columns; ++c) {
        const std::size_t i = static_cast<std::size_t>(c << kXShift) * 4, j = kXShift != 0 ? i + 4 : i;
        const uint32_t p0[3] = {Load<T>(src, i), Load<T>(src, i + 1), Load<T>(src, i + 2)};
        const uint32_t p1[3] = {Load<T>(src, j), Load<T>(src, j + 1), Load<T>(src, j + 2)};
        const uint32_t cu = kXShift != 0 ? Samples<T>::ChromaOfPair(k.ru, k.gu, k.bu, p0, p1)
                                         : Samples<T>::Chroma(k.ru, k.gu, k.bu, p0[0], p0[1], p0[2]);
        const uint32_t cv = kXShift != 0 ? Samples<T>::ChromaOfPair(k.rv, k.gv, k.bv, p0, p1)
                                         : Samples<T>::Chroma(k.rv, k.gv, k.bv, p0[0], p0[1], p0[2]);
        Store<O>(u, c, Out<kBits>(cu, Round<kBits>(dither, c)));
        Store<O>(v, c, Out<kBits>(cv, Round<kBits>(dither, c + 3)));
    }
    if (kXShift != 0 && width % 2 != 0) {
        const std::size_t i = static_cast<std::size_t>(width - 1) * 4;
        const uint32_t p[3] = {Load<T>(src, i), Load<T>(src, i + 1), Load<T>(src, i + 2)};
        Store<O>(u, columns,
                 Out<kBits>(Samples<T>::ChromaOfPair(k.ru, k.gu, k.bu, p, p), Round<kBits>(dither, columns)));
        Store<O>(v, columns,
                 Out<kBits>(Samples<T>::ChromaOfPair(k.rv, k.gv, k.bv, p, p), Round<kBits>(dither, columns + 3)));
    }
}

template <typename T, int kBits, int kXShift>
KEVRA_ROW_INLINE void ConvertRow(uint8_t *src, int width, const RgbToYuvCoefficients &k, const uint32_t *background,
                                 const RowPlanes &out) {
    if (background != nullptr) CompositeRow<T>(src, width, background);
    LumaRow<T, kBits>(src, width, k, out.luma_dither, out.y);
    if (out.a != nullptr) AlphaRow<T, kBits>(src, width, out.luma_dither, out.a);
    if (out.u != nullptr) ChromaRow<T, kBits, kXShift>(src, width, k, out.chroma_dither, out.u, out.v);
}

using RowFunction = void (*)(uint8_t *, int, const RgbToYuvCoefficients &, const uint32_t *, const RowPlanes &);

template <typename T, int kBits, int kXShift>
void BaselineRow(uint8_t *src, int width, const RgbToYuvCoefficients &k, const uint32_t *background,
                 const RowPlanes &out) {
    ConvertRow<T, kBits, kXShift>(src, width, k, background, out);
}
#if KEVRA_ROW_AVX2
template <typename T, int kBits, int kXShift>
KEVRA_TARGET_AVX2 void Avx2Row(uint8_t *src, int width, const RgbToYuvCoefficients &k, const uint32_t *background,
                               const RowPlanes &out) {
    ConvertRow<T, kBits, kXShift>(src, width, k, background, out);
}
#endif

template <typename T, int kBits, int kXShift>
RowFunction RowOfTarget() {
#if KEVRA_ROW_AVX2
    if (RowsOnAvx2()) return Avx2Row<T, kBits, kXShift>;
#endif
    return BaselineRow<T, kBits, kXShift>;
}

// A row of a world's pixels (packed ARGB, the host's 0..32768 at 16 bits)
// as a row of packed RGBA at the band's scale, converted as WorldToRows
// converts it (HostToPng16 at 16 bits).
template <typename T>
KEVRA_ROW_INLINE void RgbaOfWorldRow(const uint8_t *__restrict world, int width, uint8_t *__restrict rgba) {
    for (std::size_t i = 0; i < static_cast<std::size_t>(width) * 4; i += 4) {
        for (std::size_t c = 0; c < 4; ++c) {
            // PF_Pixel's order: alpha, red, green, blue.
            const uint32_t v = Load<T>(world, i + (c + 1) % 4);
            if constexpr (sizeof(T) == 2)
                Store<T>(rgba, i + c, ((v > 32768 ? 32768 : v) * 65535 + 16384) >> 15);
            else
                Store<T>(rgba, i + c, v);
        }
    }
}

using WorldRowFunction = void (*)(const uint8_t *, int, uint8_t *);

template <typename T>
void BaselineWorldRow(const uint8_t *__restrict world, int width, uint8_t *__restrict rgba) {
    RgbaOfWorldRow<T>(world, width, rgba);
}
#if KEVRA_ROW_AVX2
template <typename T>
KEVRA_TARGET_AVX2 void Avx2WorldRow(const uint8_t *__restrict world, int width, uint8_t *__restrict rgba) {
    RgbaOfWorldRow<T>(world, width, rgba);
}
#endif

template <typename T>
WorldRowFunction WorldRowOfTarget() {
#if KEVRA_ROW_AVX2
    if (RowsOnAvx2()) return Avx2WorldRow<T>;
#endif
    return BaselineWorldRow<T>;
}

template <typename T>
RowFunction RowFunctionFor(int out_bits, int x_shift) {
    if (out_bits == 8) return x_shift != 0 ? RowOfTarget<T, 8, 1>() : RowOfTarget<T, 8, 0>();
    return x_shift != 0 ? RowOfTarget<T, 10, 1>() : RowOfTarget<T, 10, 0>();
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

namespace kevra {

bool YuvFromRgba::Converts(const WorldPixels &world) const { return world.bits == band_bits_; }

void YuvFromRgba::ConvertWorld(const WorldPixels &world, int left, int top, int width, int y, int count,
                               const uint32_t *background, AVFrame *frame) const {
    // A row of packed RGBA for the thread, in the cache while it converts.
    thread_local std::vector<uint8_t> row;
    const std::size_t sample = band_bits_ == 16 ? 2 : 1, pixel = 4 * sample;
    const std::size_t row_bytes = static_cast<std::size_t>(width) * pixel;
    if (row.size() < row_bytes + 64) row.resize(row_bytes + 64);
    uint8_t *rgba = row.data() + (64 - reinterpret_cast<std::uintptr_t>(row.data()) % 64) % 64;
    const WorldRowFunction from_world = sample == 2 ? WorldRowOfTarget<uint16_t>() : WorldRowOfTarget<uint8_t>();
    // The columns of the rectangle inside the world; outside, transparent black.
    const int64_t first = std::clamp<int64_t>(-int64_t{left}, 0, width);
    const int64_t last = std::clamp<int64_t>(int64_t{world.width} - left, first, width);
    FrameRows band;
    band.bits = band_bits_;
    band.width = width;
    band.count = 1;
    band.pixel_step = static_cast<std::ptrdiff_t>(pixel);
    band.row_step = static_cast<std::ptrdiff_t>(row_bytes);
    band.sample[0] = rgba;
    for (int r = 0; r < count; ++r) {
        const int64_t wy = int64_t{top} + y + r;
        const bool inside = wy >= 0 && wy < world.height && first < last;
        if (!inside || first > 0) std::memset(rgba, 0, static_cast<std::size_t>(inside ? first : width) * pixel);
        if (inside) {
            from_world(world.origin + wy * world.row_bytes + (int64_t{left} + first) * static_cast<int64_t>(pixel),
                       static_cast<int>(last - first), rgba + static_cast<std::size_t>(first) * pixel);
            if (last < width)
                std::memset(rgba + static_cast<std::size_t>(last) * pixel, 0,
                            static_cast<std::size_t>(width - last) * pixel);
        }
        band.y = y + r;
        Convert(band, background, frame);
    }
}

}  // namespace kevra
