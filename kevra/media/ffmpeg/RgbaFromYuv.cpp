/*
 * Converts planar YUV rows to RGB and alpha in integer arithmetic, into separate planes or packed
 * ARGB. A factory accepts or refuses the pixel format and stores the coefficients, depth and
 * chroma shifts; the conversion methods are const and only read them. Each conversion call picks
 * one colour and one alpha row function by sample size, chroma width, output layout and processor,
 * then runs both on every row of the band. The row loops do no checks of their own, so they depend
 * on what the factory refused.
 */
#include "media/ffmpeg/RgbaFromYuv.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "media/ffmpeg/RowTarget.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace kevra {
namespace {

int32_t RoundToInt16(int64_t f) {
    // Rounds a 16.16 value to the nearest integer: 76309 * 8192, limited range's luma gain, gives
    // 9539 (from 9538.6).
    return static_cast<int32_t>(std::clamp<int64_t>((f + (1 << 15)) >> 16, -32768, 32767));
}

template <typename T>
int32_t Load(const uint8_t *p, int x) {
    // memcpy reads a sample without asking for alignment or breaking the aliasing rules on a byte
    // pointer.
    T v;
    std::memcpy(&v, p + static_cast<std::size_t>(x) * sizeof(T), sizeof v);
    return v;
}
template <typename T>
void Store(uint8_t *p, int x, int32_t v) {
    // The cast keeps only the low bits, so values must already fit T; Out clamps colour to that
    // range.
    const T s = static_cast<T>(v);
    std::memcpy(p + static_cast<std::size_t>(x) * sizeof(T), &s, sizeof s);
}

// swscale's arithmetic, its shifts folded: deep samples reach its 19-bit
// stage as sample << (19 - depth) and come out of its 16-bit RGB, 8-bit
// ones pass its 15-bit stage into 8-bit RGB, where its 32-bit sums wrap
// on overflow (taken here as they come out: unsigned, then as signed).
struct DeepPixel {
    static int32_t Luma(const YuvToRgbCoefficients &k, int32_t y, int shift) {
        // 1 << 13 rounds Out's shift by 14. Taking off 1 << 29 centres the sum around zero to
        // leave headroom in 32 bits, and Out adds it back as 1 << 15. Limited 10-bit black is 64
        // << 7 = 8192, equal to y_offset, and comes out as 0; white, 940, comes out as 65283.
        return ((y << shift) - k.y_offset) * k.y_coeff + (1 << 13) - (1 << 29);
    }
    // Neutral chroma lands on zero at each depth: 512 << 7 at 10 bits and 2048 << 5 at 12 are both
    // 65536.
    static int32_t Chroma(int32_t c, int shift) { return (c << shift) - 65536; }
    static int32_t Out(int32_t sum) { return std::min(std::max((sum >> 14) + (1 << 15), 0), 65535); }
};
struct ShallowPixel {
    static int32_t Luma(const YuvToRgbCoefficients &k, int32_t y, int) {
        // The same scale with a fixed shift: 16 << 9 is again 8192. 1 << 21 is half of Out's final
        // step of 1 << 22, so grey 235 in limited range gives 255.
        return ((y << 9) - k.y_offset) * k.y_coeff + (1 << 21);
    }
    static int32_t Chroma(int32_t c, int) { return (c << 9) - 65536; }
    // Clamped before the shift, unlike the deep case: (1 << 30) - 1 is the largest sum that still
    // shifts down to 255.
    static int32_t Out(int32_t sum) { return std::min(std::max(sum, 0), (1 << 30) - 1) >> 22; }
};
int32_t Sum(int32_t luma, int32_t a, int32_t ka, int32_t b = 0, int32_t kb = 0) {
    // Negative chroma and coefficients may be multiplied as unsigned, since the low 32 bits of the
    // result are the same as signed.
    return static_cast<int32_t>(static_cast<uint32_t>(luma) + static_cast<uint32_t>(a) * static_cast<uint32_t>(ka) +
                                static_cast<uint32_t>(b) * static_cast<uint32_t>(kb));
}

// Where a row's samples go: planes of their own (GBRAP), one sample after
// another, or a world's packed ARGB, every fourth, at the host's 16-bit
// scale for deep samples (as RowsToWorld converts them).
struct ToPlanes {
    static constexpr std::size_t kStep = 1;
    static int32_t Scaled(int32_t v, bool) { return v; }
};
struct ToWorld {
    static constexpr std::size_t kStep = 4;
    // 65535 becomes 32768 and 0 stays 0, so deep output spans 0 to 32768, both ends included.
    static int32_t Scaled(int32_t v, bool deep) { return deep ? (v + 1) >> 1 : v; }
};

// One row of colour into the G, B and R samples; they never overlap the
// source (restrict lets the loop run on vectors without checks of its own).
template <typename T, int kXShift, typename To>
KEVRA_ROW_INLINE void ColourRow(const YuvToRgbCoefficients k, int depth, const uint8_t *__restrict in_y,
                                const uint8_t *__restrict in_u, const uint8_t *__restrict in_v, int width,
                                uint8_t *__restrict g, uint8_t *__restrict b, uint8_t *__restrict r) {
    using P = std::conditional_t<sizeof(T) == 2, DeepPixel, ShallowPixel>;
    constexpr bool deep = sizeof(T) == 2;
    // Puts every deep depth on one 17-bit scale, so a single set of coefficients serves them all:
    // 7 for 10 bits, 5 for 12. ShallowPixel ignores it.
    const int shift = 17 - depth;
    // Each chroma sample serves 1 << kXShift pixels (widths are whole pairs).
    for (int c = 0; c < width >> kXShift; ++c) {
        // Chroma is repeated, not interpolated: when halved, sample 3 colours pixels 6 and 7
        // alike.
        const int32_t u = P::Chroma(Load<T>(in_u, c), shift);
        const int32_t v = P::Chroma(Load<T>(in_v, c), shift);
        for (int i = 0; i < 1 << kXShift; ++i) {
            const int x = (c << kXShift) + i;
            const int32_t y = P::Luma(k, Load<T>(in_y, x), shift);
            // An index in samples, not bytes; Store multiplies by the sample size.
            const int o = x * static_cast<int>(To::kStep);
            // Green takes both chroma terms, with coefficients YuvToRgbFor has already made
            // negative, so all three sums only add.
            Store<T>(g, o, To::Scaled(P::Out(Sum(y, v, k.v2g, u, k.u2g)), deep));
            Store<T>(b, o, To::Scaled(P::Out(Sum(y, u, k.u2b)), deep));
            Store<T>(r, o, To::Scaled(P::Out(Sum(y, v, k.v2r)), deep));
        }
    }
}

// One row of alpha, widened by a shift into 16 bits as it is at 8; full
// without a plane of alpha.
template <typename T, typename To>
KEVRA_ROW_INLINE void AlphaRow(int depth, const uint8_t *__restrict in_a, int width, uint8_t *__restrict a) {
    constexpr bool deep = sizeof(T) == 2;
    // A shift does not fill the low bits: 10-bit 1023 becomes 65472, while a missing plane gives
    // 65535.
    const int shift = deep ? 16 - depth : 0;
    const int32_t full = To::Scaled((1 << (8 * sizeof(T))) - 1, deep);
    const int step = static_cast<int>(To::kStep);
    // Tested once a row, outside the loops, which keeps them simple enough to run on vectors.
    if (in_a == nullptr) {
        for (int x = 0; x < width; ++x) Store<T>(a, x * step, full);
    } else {
        for (int x = 0; x < width; ++x) Store<T>(a, x * step, To::Scaled(Load<T>(in_a, x) << shift, deep));
    }
}

using ColourFunction = void (*)(const YuvToRgbCoefficients, int, const uint8_t *, const uint8_t *, const uint8_t *, int,
                                uint8_t *, uint8_t *, uint8_t *);

// The row function of each build; its restrict pointers are its own, so
// that the loop inlined into it runs on vectors.
template <typename T, int kXShift, typename To>
void BaselineColour(const YuvToRgbCoefficients k, int depth, const uint8_t *__restrict in_y,
                    const uint8_t *__restrict in_u, const uint8_t *__restrict in_v, int width, uint8_t *__restrict g,
                    uint8_t *__restrict b, uint8_t *__restrict r) {
    ColourRow<T, kXShift, To>(k, depth, in_y, in_u, in_v, width, g, b, r);
}
#if KEVRA_ROW_AVX2
template <typename T, int kXShift, typename To>
KEVRA_TARGET_AVX2 void Avx2Colour(const YuvToRgbCoefficients k, int depth, const uint8_t *__restrict in_y,
                                  const uint8_t *__restrict in_u, const uint8_t *__restrict in_v, int width,
                                  uint8_t *__restrict g, uint8_t *__restrict b, uint8_t *__restrict r) {
    ColourRow<T, kXShift, To>(k, depth, in_y, in_u, in_v, width, g, b, r);
}
#endif

template <typename T, int kXShift, typename To>
ColourFunction ColourOfTarget() {
#if KEVRA_ROW_AVX2
    // The AVX2 copy would stop on an illegal instruction where the processor lacks it, so its
    // address is given out only after this run-time check.
    if (RowsOnAvx2()) return Avx2Colour<T, kXShift, To>;
#endif
    return BaselineColour<T, kXShift, To>;
}

template <typename To>
ColourFunction ColourFor(int depth, int chroma_x_shift) {
    // Turns run-time depth and chroma shift into one of four instantiations, so the row loops have
    // both as constants. Any nonzero shift means 1 here, because For refuses larger ones.
    if (depth > 8) return chroma_x_shift != 0 ? ColourOfTarget<uint16_t, 1, To>() : ColourOfTarget<uint16_t, 0, To>();
    return chroma_x_shift != 0 ? ColourOfTarget<uint8_t, 1, To>() : ColourOfTarget<uint8_t, 0, To>();
}

using AlphaFunction = void (*)(int, const uint8_t *, int, uint8_t *);

template <typename T, typename To>
void BaselineAlpha(int depth, const uint8_t *__restrict in_a, int width, uint8_t *__restrict a) {
    AlphaRow<T, To>(depth, in_a, width, a);
}
#if KEVRA_ROW_AVX2
template <typename T, typename To>
KEVRA_TARGET_AVX2 void Avx2Alpha(int depth, const uint8_t *__restrict in_a, int width, uint8_t *__restrict a) {
    AlphaRow<T, To>(depth, in_a, width, a);
}
#endif

template <typename T, typename To>
AlphaFunction AlphaOfTarget() {
#if KEVRA_ROW_AVX2
    if (RowsOnAvx2()) return Avx2Alpha<T, To>;
#endif
    return BaselineAlpha<T, To>;
}

template <typename To>
AlphaFunction AlphaFor(int depth) {
    return depth > 8 ? AlphaOfTarget<uint16_t, To>() : AlphaOfTarget<uint8_t, To>();
}

}  // namespace

YuvToRgbCoefficients YuvToRgbFor(const int table[4], bool full_range) {
    // swscale's own derivation (ff_yuv2rgb_c_init_tables), contrast and
    // saturation 1, brightness 0.
    int64_t crv = table[0], cbu = table[1], cgu = -table[2], cgv = -table[3];
    int64_t cy = 1 << 16, oy = 0;
    if (!full_range) {
        // Stretches luma's 219 steps to 255 in 16.16: 65536 * 255 / 219 = 76309, about 1.164.
        cy = cy * 255 / 219;
        oy = 16 << 16;
    } else {
        // The table's chroma gains are for limited range, whose chroma spans 224 steps; an entry
        // of 104597 becomes 91881, about 1.402.
        crv = crv * 224 / 255, cbu = cbu * 224 / 255, cgu = cgu * 224 / 255, cgv = cgv * 224 / 255;
    }
    // Filled by position, so the order must stay that of the struct: V to red, V to green, U to
    // green, U to blue. Limited range gives offset 8192 and luma gain 9539, full range 0 and 8192.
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
    // The sample loads take native little-endian integers, and the arithmetic is for YUV only.
    if ((desc->flags & kOther) != 0 || (desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0) return std::nullopt;
    if (desc->nb_components != 3 && desc->nb_components != 4) return std::nullopt;
    const int depth = desc->comp[0].depth;
    if (depth != 8 && depth != 10 && depth != 12) return std::nullopt;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor &comp = desc->comp[c];
        // Each component needs a plane of its own, in order, with samples packed tight and in the
        // low bits. This refuses NV12, whose U and V share a plane, and P010, whose samples sit in
        // the high bits.
        if (comp.plane != c || comp.offset != 0 || comp.shift != 0 || comp.depth != depth ||
            comp.step != (depth > 8 ? 2 : 1)) {
            return std::nullopt;
        }
    }
    // The row functions exist for whole and halved chroma only, so 4:1:1 is refused.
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

// The source rows of frame row `row`: Y, U, V and alpha (null without).
void RgbaFromYuv::SourceRows(const AVFrame &frame, int row, const uint8_t *in[4]) const {
    // With chroma halved in height, rows 6 and 7 both read chroma row 3, so a band may start on
    // any row, odd ones included.
    const int chroma_row = row >> chroma_y_shift_;
    in[0] = frame.data[0] + static_cast<std::ptrdiff_t>(row) * frame.linesize[0];
    in[1] = frame.data[1] + static_cast<std::ptrdiff_t>(chroma_row) * frame.linesize[1];
    in[2] = frame.data[2] + static_cast<std::ptrdiff_t>(chroma_row) * frame.linesize[2];
    in[3] = alpha_ ? frame.data[3] + static_cast<std::ptrdiff_t>(row) * frame.linesize[3] : nullptr;
}

void RgbaFromYuv::Convert(const AVFrame &frame, int y, int count, uint8_t *const planes[4],
                          std::ptrdiff_t row_step) const {
    // Chosen once a call, leaving one indirect call a row for colour and one for alpha.
    const ColourFunction colour = ColourFor<ToPlanes>(depth_, chroma_x_shift_);
    const AlphaFunction alpha_row = AlphaFor<ToPlanes>(depth_);
    for (int r = 0; r < count; ++r) {
        const uint8_t *in[4];
        SourceRows(frame, y + r, in);
        // The planes point at the band's first row, so r counts from 0 here while the source is
        // read at y + r.
        uint8_t *const out[4] = {planes[0] + r * row_step, planes[1] + r * row_step, planes[2] + r * row_step,
                                 planes[3] + r * row_step};
        colour(k_, depth_, in[0], in[1], in[2], frame.width, out[0], out[1], out[2]);
        alpha_row(depth_, in[3], frame.width, out[3]);
    }
}

// ConvertToWorld does not check this itself: it takes the sample size from the depth alone, and
// would write 16-bit samples into an 8-bit world.
bool RgbaFromYuv::Converts(const WorldPixels &world) const { return world.bits == (depth_ > 8 ? 16 : 8); }

void RgbaFromYuv::ConvertToWorld(const AVFrame &frame, int y, int count, const WorldPixels &world, bool alpha) const {
    const ColourFunction colour = ColourFor<ToWorld>(depth_, chroma_x_shift_);
    const AlphaFunction alpha_row = AlphaFor<ToWorld>(depth_);
    const std::size_t sample = depth_ > 8 ? 2 : 1;
    for (int r = 0; r < count; ++r) {
        const uint8_t *in[4];
        SourceRows(frame, y + r, in);
        // PF_Pixel's order: alpha, red, green, blue.
        uint8_t *const out = world.origin + static_cast<std::ptrdiff_t>(y + r) * world.row_bytes;
        // The arguments go green, blue, red, as in the planes: with 2-byte samples alpha is at
        // byte 0, red at 2, green at 4 and blue at 6, and the next pixel starts at 8.
        colour(k_, depth_, in[0], in[1], in[2], frame.width, out + 2 * sample, out + 3 * sample, out + sample);
        // A null source makes AlphaRow write full alpha, whether the caller declined it or the
        // format has none.
        alpha_row(depth_, alpha ? in[3] : nullptr, frame.width, out);
    }
}

}  // namespace kevra
