#include "render/Render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "host/CommandHandlers.h"
#include "host/SuiteHolder.h"
#include "params/Controls.h"
#include "render/FrameSetup.h"
#include "render/PixelFunctions.h"

PF_Err SamplePixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out) {
    return SamplePixel<PF_Pixel>(refcon, x, y, in, out);
}
PF_Err SamplePixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out) {
    return SamplePixel<PF_Pixel16>(refcon, x, y, in, out);
}
PF_Err SamplePixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out) {
    return SamplePixel<PF_PixelFloat>(refcon, x, y, in, out);
}
PF_Err SetColorPixel8(void *refcon, A_long x, A_long y, PF_Pixel *in, PF_Pixel *out) {
    return SetColorPixel<PF_Pixel>(refcon, x, y, in, out);
}
PF_Err SetColorPixel16(void *refcon, A_long x, A_long y, PF_Pixel16 *in, PF_Pixel16 *out) {
    return SetColorPixel<PF_Pixel16>(refcon, x, y, in, out);
}
PF_Err SetColorPixelFloat(void *refcon, A_long x, A_long y, PF_PixelFloat *in, PF_PixelFloat *out) {
    return SetColorPixel<PF_PixelFloat>(refcon, x, y, in, out);
}

namespace {

template <typename Pixel>
struct PixelFunctions;
template <>
struct PixelFunctions<PF_Pixel> {
    static constexpr PF_IteratePixel8Func kSample = SamplePixel8;
    static constexpr PF_IteratePixel8Func kSetColor = SetColorPixel8;
};
template <>
struct PixelFunctions<PF_Pixel16> {
    static constexpr PF_IteratePixel16Func kSample = SamplePixel16;
    static constexpr PF_IteratePixel16Func kSetColor = SetColorPixel16;
};
template <>
struct PixelFunctions<PF_PixelFloat> {
    static constexpr PF_IteratePixelFloatFunc kSample = SamplePixelFloat;
    static constexpr PF_IteratePixelFloatFunc kSetColor = SetColorPixelFloat;
};

int32_t Negate(int32_t v) { return v == INT32_MIN ? INT32_MAX : -v; }

int32_t ShiftClamped(int32_t v, int32_t by, int32_t lo, int32_t hi) {
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{v} + by, lo, hi));
}

// The output's extent hint moved from layer space into the buffer by the
// output origin, and kept inside the output so that the iterator is never
// asked for pixels the world does not have.
PF_LRect IterationArea(const PF_InData *in_data, const PF_EffectWorld *output) {
    const int32_t w = std::max(output->width, 0);
    const int32_t h = std::max(output->height, 0);
    PF_LRect area = output->extent_hint;
    area.left = ShiftClamped(area.left, in_data->output_origin_x, 0, w);
    area.right = ShiftClamped(area.right, in_data->output_origin_x, area.left, w);
    area.top = ShiftClamped(area.top, in_data->output_origin_y, 0, h);
    area.bottom = ShiftClamped(area.bottom, in_data->output_origin_y, area.top, h);
    return area;
}

// Most rows a frame maps ahead, in a table on the render's stack (8 bytes a
// row, 34 KiB): every row of an 8K UHD frame (4320) and a few beyond. The
// rows of a taller frame past the table are mapped pixel by pixel.
constexpr int32_t kMappedRows = 4352;
using RowTable = std::array<RowMapping, kMappedRows>;

// The row part of the mapping for the area's rows within the table, so that
// a pixel costs a lookup instead of its row's arithmetic. The table is
// indexed by the output row itself, from row 0, so that every entry a pixel
// can reach is set. Pixels of rows beyond the table are mapped one by one,
// with the same result.
template <typename Pixel>
void MapRows(ShearPixelRecord<Pixel> &rec, const PF_LRect &area, RowTable &rows) {
    const int32_t count = std::min(area.bottom, kMappedRows);
    if (count <= 0) return;
    for (int32_t y = 0; y < count; ++y) {
        rows[static_cast<std::size_t>(y)] = MapRow(y, rec.offset_y, rec.floor_y, rec.shear_over_h, rec.inv_h);
    }
    rec.rows = rows.data();
    rec.rows_count = static_cast<uint32_t>(count);
    rec.offset_x16 = int64_t{rec.offset_x} * 65536;
}

template <typename Pixel>
PF_Err RenderDepth(EffectContext &context) {
    using Traits = DepthTraits<Pixel>;
    PF_InData *in_data = context.in_data;

    ShearPixelRecord<Pixel> rec;
    std::memset(&rec, 0, sizeof rec);
    const RenderControls controls = ReadControls(in_data, [&] { rec.color = Traits::ReadColor(context, PARAM_COLOR); });
    if constexpr (sizeof(Pixel) == sizeof(typename ShearPixelRecord<Pixel>::Word)) {
        Pixel clear = rec.color;
        clear.alpha = 0;
        std::memcpy(&rec.color_without_alpha, &clear, sizeof clear);
    }
    rec.offset_x = Negate(in_data->output_origin_x);
    rec.offset_y = Negate(in_data->output_origin_y);

    const FramePlan plan =
        PlanHostFrame(in_data, controls.frame, LayerSize{context.input->width, context.input->height});
    if (plan.cleared) {
        // Nothing of the layer is left: the whole output becomes transparent black.
        return in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, context.output);
    }

    rec.floor_y = plan.pixel.floor_y;
    rec.shear_over_h = plan.pixel.shear_over_h;
    rec.inv_h = plan.pixel.inv_h;
    rec.sampling.x_radius = plan.box.x_radius;
    rec.sampling.y_radius = plan.box.y_radius;
    rec.sampling.area = plan.box.area;
    rec.sampling.src = context.input;
    rec.sampling.samp_behave = PF_SampleEdgeBehav_ZERO;
    rec.in_data = in_data;
    rec.effect_ref = in_data->effect_ref;
    rec.sample = Traits::HostSampler(context);
    if (rec.sample == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

    const PF_LRect area = IterationArea(in_data, context.output);
    context.output->extent_hint = area;
    RowTable rows;  // no allocation: the render asks the system for no memory
    MapRows(rec, area, rows);
    const A_long progress_final = static_cast<int16_t>(area.bottom - area.top);

    SuiteHolder suites(in_data->pica_basicP);
    const auto *iterate =
        suites.Get<typename Traits::IterateSuite>(Traits::kIterateSuiteName, Traits::kIterateSuiteVersion);
    const auto pixel_function = controls.set_color ? PixelFunctions<Pixel>::kSetColor : PixelFunctions<Pixel>::kSample;
    return iterate->iterate(in_data, 0, progress_final, nullptr, &area, &rec, pixel_function, context.output);
}

}  // namespace

PF_Err Render8(EffectContext &context) { return RenderDepth<PF_Pixel>(context); }
PF_Err Render16(EffectContext &context) { return RenderDepth<PF_Pixel16>(context); }
PF_Err RenderFloat(EffectContext &context) { return RenderDepth<PF_PixelFloat>(context); }

PF_PixelFormat GetPixelFormat(EffectContext &context) {
    if (context.pixel_format != PF_PixelFormat_INVALID || context.output == nullptr) return context.pixel_format;
    // Asked directly of the basic suite: a host without the world suite is
    // answered from the world's deep flag instead of failing the render.
    SPBasicSuite *basic = context.in_data->pica_basicP;
    const void *suite = nullptr;
    const SPErr err = basic->AcquireSuite(kPFWorldSuite, kPFWorldSuiteVersion2, &suite);
    if (err == 0 && suite != nullptr) {
        // Its result is not examined: a host that writes nothing leaves 'badf'.
        static_cast<const PF_WorldSuite2 *>(suite)->PF_GetPixelFormat(context.output, &context.pixel_format);
    } else {
        context.pixel_format =
            (context.output->world_flags & PF_WorldFlag_DEEP) != 0 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB32;
    }
    if (suite != nullptr) basic->ReleaseSuite(kPFWorldSuite, kPFWorldSuiteVersion2);
    return context.pixel_format;
}

PF_Err HandleRender(EffectContext &context) {
    switch (GetPixelFormat(context)) {
        case PF_PixelFormat_ARGB128: return RenderFloat(context);
        case PF_PixelFormat_ARGB64: return Render16(context);
        case PF_PixelFormat_ARGB32: return Render8(context);
        default: return PF_Err_BAD_CALLBACK_PARAM;
    }
}
