// The functions the host's iterator calls once per output pixel, and the
// record they read. The record is filled once per frame and only read while
// the host iterates, possibly on several threads.
#pragma once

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
    // The host's area sampler for this depth, looked up once per frame rather
    // than through in_data->utils for every pixel.
    typename DepthTraits<Pixel>::Sampler sample;
};

// Samples the input at the output pixel's inverse position into *out.
template <typename Pixel>
PF_Err SampleAt(const ShearPixelRecord<Pixel> &rec, A_long x, A_long y, Pixel *out) {
    const FixedPoint p =
        InverseSamplePosition(x, y, rec.offset_x, rec.offset_y, rec.floor_y, rec.shear_over_h, rec.inv_h);
    return rec.sample(rec.in_data->effect_ref, p.x, p.y, &rec.sampling, out);
}

// The output pixel is the sample itself.
template <typename Pixel>
PF_Err SamplePixel(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    return SampleAt(*static_cast<const ShearPixelRecord<Pixel> *>(refcon), x, y, out);
}

// The output pixel is the Color with the sample's alpha: a silhouette. It is
// written whatever the sampler returned.
template <typename Pixel>
PF_Err SetColorPixel(void *refcon, A_long x, A_long y, Pixel * /*in*/, Pixel *out) {
    const auto &rec = *static_cast<const ShearPixelRecord<Pixel> *>(refcon);
    Pixel sample{};
    const PF_Err err = SampleAt(rec, x, y, &sample);
    *out = rec.color;
    out->alpha = sample.alpha;
    return err;
}

PF_Err SamplePixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out);
PF_Err SamplePixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out);
PF_Err SamplePixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out);
PF_Err SetColorPixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out);
PF_Err SetColorPixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out);
PF_Err SetColorPixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out);
