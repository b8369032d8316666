// The functions the host's iterator calls once per output pixel, and the
// record they read. The record is filled once per frame and only read while
// the host iterates, possibly on several threads.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "host/HostApi.h"
#include "render/DepthTraits.h"
#include "core/Geometry.h"

template <typename Pixel>
struct ShearPixelRecord {
    float floor_y;       // the floor's y in layer pixels
    float shear_over_h;  // shear / h
    float inv_h;         // 1 / h
    Pixel color;         // the Color control, for Set Color
    int32_t offset_x;    // -output_origin_x
    int32_t offset_y;    // -output_origin_y
    PF_SampPB sampling;  // the box used for every sample
    PF_InData *in_data;
    // The host's area sampler for this depth and in_data->effect_ref, looked
    // up once per frame rather than through in_data for every pixel.
    typename DepthTraits<Pixel>::Sampler sample;
    PF_ProgPtr effect_ref;
    // The row part of the mapping for output rows 0 to rows_count - 1, taken
    // once per frame into a table on the render's stack; rows outside it are
    // mapped pixel by pixel.
    const RowMapping *rows;
    uint32_t rows_count;
    int64_t offset_x16;  // offset_x * 65536
    // The Color as one little-endian word with its alpha bits clear, for
    // pixels that fit one (8 and 16 bits); the alpha is each pixel's first field.
    using Word = std::conditional_t<sizeof(Pixel) == 4, uint32_t, uint64_t>;
    Word color_without_alpha;
};

static_assert(std::endian::native == std::endian::little, "a pixel's alpha is the low bits of its word");

// Samples the input at the output pixel's inverse position into *out.
template <typename Pixel>
PF_Err SampleAt(const ShearPixelRecord<Pixel> &rec, A_long x, A_long y, Pixel *out) {
    // Unsigned, so that a negative row is beyond the table too.
    const uint32_t row = static_cast<uint32_t>(y);
    if (row < rec.rows_count) [[likely]] {
        const RowMapping &mapping = rec.rows[row];
        return rec.sample(rec.effect_ref, MapColumn16(x, rec.offset_x16, mapping), mapping.y, &rec.sampling, out);
    }
    const FixedPoint p =
        InverseSamplePosition(x, y, rec.offset_x, rec.offset_y, rec.floor_y, rec.shear_over_h, rec.inv_h);
    return rec.sample(rec.effect_ref, p.x, p.y, &rec.sampling, out);
}

// The output pixel is the sample itself.
template <typename Pixel>
PF_Err SamplePixel(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    return SampleAt(*static_cast<const ShearPixelRecord<Pixel> *>(refcon), x, y, out);
}

// The output pixel is the Color with the sample's alpha: a silhouette. It is
// written whatever the sampler returned: a sampler that fails without
// writing leaves alpha 0. The sample is taken in place, so that only its
// alpha has to be kept across the host's call; an 8- or 16-bit pixel is then
// one word, merged with the Color whose alpha bits are clear.
template <typename Pixel>
PF_Err SetColorPixel(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    const auto &rec = *static_cast<const ShearPixelRecord<Pixel> *>(refcon);
    *out = Pixel{};
    const PF_Err err = SampleAt(rec, x, y, out);
    if constexpr (sizeof(Pixel) == sizeof(typename ShearPixelRecord<Pixel>::Word)) {
        const typename ShearPixelRecord<Pixel>::Word pixel = rec.color_without_alpha | out->alpha;
        std::memcpy(out, &pixel, sizeof pixel);
    } else {
        const auto alpha = out->alpha;
        *out = rec.color;
        out->alpha = alpha;
    }
    return err;
}

PF_Err SamplePixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out);
PF_Err SamplePixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out);
PF_Err SamplePixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out);
PF_Err SetColorPixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out);
PF_Err SetColorPixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out);
PF_Err SetColorPixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out);
