// What differs between the 8-bit, 16-bit and float renders: the pixel type,
// its full value, the iterate suite, the host's sampler and the colour reader.
// The render and the pixel functions are written once against these.
#pragma once

#include "host/HostApi.h"
#include "host/EffectContext.h"
#include "render/Color.h"

template <typename Pixel>
struct DepthTraits;

template <>
struct DepthTraits<PF_Pixel> {
    static constexpr float kMaxValue = 255.0f;
    using Sampler = PF_AreaSampleFunc;
    using PixelFunction = PF_IteratePixel8Func;
    using IterateSuite = PF_Iterate8Suite1;
    static constexpr const char *kIterateSuiteName = kPFIterate8Suite;
    static constexpr int32_t kIterateSuiteVersion = kPFIterate8SuiteVersion1;
    static PF_Pixel ReadColor(EffectContext &context, PF_ParamIndex index) { return GetColor8(context.in_data, index); }
    static Sampler HostSampler(EffectContext &context) { return context.in_data->utils->area_sample; }
};

template <>
struct DepthTraits<PF_Pixel16> {
    static constexpr float kMaxValue = 32768.0f;
    using Sampler = PF_AreaSample16Func;
    using PixelFunction = PF_IteratePixel16Func;
    using IterateSuite = PF_iterate16Suite1;
    static constexpr const char *kIterateSuiteName = kPFIterate16Suite;
    static constexpr int32_t kIterateSuiteVersion = kPFIterate16SuiteVersion1;
    static PF_Pixel16 ReadColor(EffectContext &context, PF_ParamIndex index) { return GetColor16(context, index); }
    static Sampler HostSampler(EffectContext &context) { return context.in_data->utils->area_sample16; }
};

template <>
struct DepthTraits<PF_PixelFloat> {
    static constexpr float kMaxValue = 1.0f;
    using Sampler = PF_AreaSampleFloatFunc;
    using PixelFunction = PF_IteratePixelFloatFunc;
    using IterateSuite = PF_iterateFloatSuite1;
    static constexpr const char *kIterateSuiteName = kPFIterateFloatSuite;
    static constexpr int32_t kIterateSuiteVersion = kPFIterateFloatSuiteVersion1;
    static PF_PixelFloat ReadColor(EffectContext &context, PF_ParamIndex index) {
        return GetColorFloat(context, index);
    }
    // Float worlds are sampled by the host's float sampling suite.
    static Sampler HostSampler(EffectContext &context) {
        return context.suites.Get<PF_SamplingFloatSuite1>(kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1)
            ->area_sample_float;
    }
};
