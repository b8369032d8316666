// The callbacks in PF_InData: parameter check-out, check-in and declaration,
// fill, and the ANSI block.
#include "Callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "HostInternals.h"

namespace simhost {
namespace {

// effect_ref must be the Internals pointer that the Host constructor stored in in_data_; the cast
// cannot check this. Null passes through, and the callbacks that take effect_ref turn it into
// PF_Err_BAD_CALLBACK_PARAM before they touch a counter.
Host::Internals *HostOf(PF_ProgPtr effect_ref) { return static_cast<Host::Internals *>(effect_ref); }

// percent (16.16) of size, in 16.16 layer pixels, kept inside the 32-bit range.
PF_Fixed PercentOf(PF_Fixed percent, A_long size) {
    // The product needs 64 bits: 50 percent is 3276800 in 16.16, times a size of 1920 it is
    // 6291456000, and divided by 100 it is 62914560, which is 960.0 pixels. The division drops the
    // remainder toward zero.
    const int64_t v = static_cast<int64_t>(size) * percent / 100;
    return static_cast<PF_Fixed>(
        std::clamp<int64_t>(v, std::numeric_limits<PF_Fixed>::min(), std::numeric_limits<PF_Fixed>::max()));
}

template <typename Pixel>
void FillRect(World &world, const PF_Rect &r, Pixel value) {
    // The rectangle is half-open and must already be clipped to the world, as fill does it. Pixel
    // has to match the world's depth, because the row's bytes are reinterpreted as that type.
    for (A_long y = r.top; y < r.bottom; ++y) {
        Pixel *row = reinterpret_cast<Pixel *>(world.row_bytes(y));
        std::fill(row + r.left, row + r.right, value);
    }
}

}  // namespace

PF_Err checkout_param(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time, A_long, A_u_long time_scale,
                      PF_ParamDef *param) {
    Host::Internals *host = HostOf(effect_ref);
    if (host == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Counted before the index is looked at, so a check-out that fails below counts too. Relaxed
    // order is enough, as the count guards no other data.
    host->checkouts.fetch_add(1, std::memory_order_relaxed);
    *param = PF_ParamDef{};
    if (index == 0) {
        param->param_type = PF_Param_LAYER;
        // With no input set the check-out still succeeds, and the layer's world stays
        // value-initialised.
        if (host->input != nullptr) param->u.ld = *host->input;
        return PF_Err_NONE;
    }
    const ParamStore &store = host->host->params();
    if (!store.Has(index)) return PF_Err_BAD_CALLBACK_PARAM;
    // A time of 10 at a scale of 25 is 0.4 seconds; a scale of zero reads as time 0 instead of
    // dividing by it.
    const double seconds = time_scale != 0 ? static_cast<double>(what_time) / time_scale : 0.0;
    *param = store.At(index, seconds);
    return PF_Err_NONE;
}

PF_Err checkin_param(PF_ProgPtr effect_ref, PF_ParamDef *) {
    Host::Internals *host = HostOf(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Nothing is released here: the definition is ignored and only the count changes.
    host->checkins.fetch_add(1, std::memory_order_relaxed);
    return PF_Err_NONE;
}

PF_Err add_param(PF_ProgPtr effect_ref, PF_ParamIndex, PF_ParamDefPtr def) {
    Host::Internals *host = HostOf(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    host->add_param_calls.fetch_add(1, std::memory_order_relaxed);
    // The position is zero-based and restarts in ParamsSetup. It is used up even when the call
    // then fails, so fail_add_param_at = 2 hits the third call whatever the first two returned.
    const int call = host->add_param_index++;
    const HostOptions &options = host->host->options();
    if (call == options.fail_add_param_at) return options.add_param_error;
    if (def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Every definition is appended, whatever index it names: the effect
    // declares its controls in order.
    PF_ParamDef copy = *def;
    if (copy.param_type == PF_Param_POINT) {
        // Point defaults arrive in percent of the layer; the host keeps them
        // in layer pixels.
        PF_PointDef &td = copy.u.td;
        // Value and default are both converted, against the layer size ParamsSetup stored before
        // the command. Only the copy changes; the effect's own definition stays in percent.
        td.x_value = PercentOf(td.x_value, host->layer_width);
        td.y_value = PercentOf(td.y_value, host->layer_height);
        td.x_dephault = PercentOf(td.x_dephault, host->layer_width);
        td.y_dephault = PercentOf(td.y_dephault, host->layer_height);
    }
    host->AppendDeclared(copy);
    return PF_Err_NONE;
}

PF_Err fill(PF_ProgPtr effect_ref, const PF_Pixel *color, const PF_LRect *dst_rect, PF_EffectWorld *world) {
    Host::Internals *host = HostOf(effect_ref);
    if (host == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    host->fill_calls.fetch_add(1, std::memory_order_relaxed);
    const PF_Err forced = host->host->options().fill_error;
    if (forced != PF_Err_NONE) return forced;
    World *w = World::FromDef(world);
    if (w == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // Claimed before the rectangle is clipped, so even a fill that ends up writing no pixel counts
    // as a write and withdraws rows an earlier iterate announced.
    host->ClaimOutputRows(w, false);  // a fill's rows are final once the render returns

    PF_Rect r{0, 0, w->width(), w->height()};
    if (dst_rect != nullptr) {
        r.left = std::max(dst_rect->left, r.left);
        r.top = std::max(dst_rect->top, r.top);
        r.right = std::min(dst_rect->right, r.right);
        r.bottom = std::min(dst_rect->bottom, r.bottom);
    }
    // A rectangle outside the world, or an inverted one, ends up here and is a success with
    // nothing written; std::fill must not be given a reversed range.
    if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;

    const PF_Pixel c = color != nullptr ? *color : PF_Pixel{0, 0, 0, 0};
    switch (w->depth()) {
        case Depth::k8: FillRect(*w, r, c); break;
        case Depth::k16: {
            // Maps 0..255 onto 0..32768, rounded to nearest by the added 127: 255 gives exactly
            // 32768, and 128 gives 4194431 / 255 = 16448.
            auto deep = [](A_u_char v) { return static_cast<A_u_short>((v * 32768 + 127) / 255); };
            FillRect(*w, r, PF_Pixel16{deep(c.alpha), deep(c.red), deep(c.green), deep(c.blue)});
            break;
        }
        case Depth::kFloat: {
            auto unit = [](A_u_char v) { return v / 255.0f; };
            FillRect(*w, r, PF_PixelFloat{unit(c.alpha), unit(c.red), unit(c.green), unit(c.blue)});
            break;
        }
    }
    return PF_Err_NONE;
}

// The std functions are overloaded, so these wrappers give the ANSI block one plain double version
// of each to point at. Arguments outside a function's domain get the library's own result.
double ansi_atan(double v) { return std::atan(v); }
double ansi_ceil(double v) { return std::ceil(v); }
double ansi_cos(double v) { return std::cos(v); }
double ansi_exp(double v) { return std::exp(v); }
double ansi_fabs(double v) { return std::fabs(v); }
double ansi_floor(double v) { return std::floor(v); }
double ansi_log(double v) { return std::log(v); }
double ansi_log10(double v) { return std::log10(v); }
double ansi_sin(double v) { return std::sin(v); }
double ansi_sqrt(double v) { return std::sqrt(v); }
double ansi_tan(double v) { return std::tan(v); }
double ansi_asin(double v) { return std::asin(v); }
double ansi_acos(double v) { return std::acos(v); }

// As the host's own: unbounded, the caller sizes the buffer.
A_long ansi_sprintf(A_char *buffer, const A_char *format, ...) {
    // A missing buffer or format gives -1, negative like vsprintf's own failures.
    if (buffer == nullptr || format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

}  // namespace simhost
