/*
 * Wraps callbacks of the simulated host so that a plan decoded from the input can make them fail.
 * InstallFaults saves the host's pointers in file-level variables, resets the counters and puts
 * the wrappers in their place; the wrappers then consult g_plan on every call. Check-outs and
 * check-ins reach the host even when they are to fail, while a failing sample, asin, cos or
 * sprintf returns without calling it.
 */
#include "HostFaults.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kevra_fuzz {
namespace {

// The plan and the host's own callbacks being wrapped, for the current input.
const FaultPlan *g_plan = nullptr;
PF_CheckoutParamFunc g_checkout = nullptr;
PF_CheckinParamFunc g_checkin = nullptr;
PF_AreaSampleFunc g_sample8 = nullptr;
PF_AreaSample16Func g_sample16 = nullptr;
PF_MathFunc1 g_asin = nullptr;
PF_MathFunc1 g_cos = nullptr;
std::atomic<int> g_samples{0};
int g_sprintf_calls = 0;
bool g_sprintf_failed = false;

PF_Err Checkout(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale, PF_ParamDef *def) {
    const PF_Err err = g_checkout(ref, index, time, step, scale, def);
    if (g_plan->checkout_error == PF_Err_NONE) return err;
    // The junk goes in after the real check-out, which could otherwise overwrite it.
    if (g_plan->checkout_scrambles && def != nullptr) std::memset(def, g_plan->scramble_byte, sizeof *def);
    return g_plan->checkout_error;
}

PF_Err Checkin(PF_ProgPtr ref, PF_ParamDef *def) {
    const PF_Err err = g_checkin(ref, def);
    // A planned error wins over the host's own result; without one, that result is passed on.
    return g_plan->checkin_error != PF_Err_NONE ? g_plan->checkin_error : err;
}

// The 8- and 16-bit samplers share one count. With sample_fail_from at 3, calls 0 to 2 are real
// and all later ones fail. Relaxed order is enough because only distinct call numbers matter; with
// several threads, which pixel gets which number depends on scheduling.
template <typename Pixel, typename Sampler>
PF_Err Sample(Sampler real, PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, Pixel *dst) {
    const int call = g_samples.fetch_add(1, std::memory_order_relaxed);
    if (g_plan->sample_error == PF_Err_NONE || call < g_plan->sample_fail_from) return real(ref, x, y, params, dst);
    if (g_plan->sample_writes_junk && dst != nullptr) std::memset(dst, 0xC3, sizeof *dst);
    return g_plan->sample_error;
}

PF_Err Sample8(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel *dst) {
    return Sample(g_sample8, ref, x, y, params, dst);
}

PF_Err Sample16(PF_ProgPtr ref, PF_Fixed x, PF_Fixed y, const PF_SampPB *params, PF_Pixel16 *dst) {
    return Sample(g_sample16, ref, x, y, params, dst);
}

double Asin(double v) {
    const TrigFault t = g_plan->trig;
    return t == TrigFault::kAsin || t == TrigFault::kBoth ? g_plan->trig_value : g_asin(v);
}

double Cos(double v) {
    const TrigFault t = g_plan->trig;
    return t == TrigFault::kCos || t == TrigFault::kBoth ? g_plan->trig_value : g_cos(v);
}

A_long Sprintf(A_char *buffer, const A_char *format, ...) {
    // Counts failed calls too, so kFirstCall hits only the first call after InstallFaults.
    const int call = g_sprintf_calls++;
    const SprintfFault f = g_plan->sprintf_fault;
    if (f == SprintfFault::kAlways || (f == SprintfFault::kFirstCall && call == 0)) {
        g_sprintf_failed = true;
        return -1;  // and writes nothing
    }
    va_list args;
    va_start(args, format);
    const int n = std::vsprintf(buffer, format, args);
    va_end(args);
    return n;
}

// Bytes 0 to 4 pick a listed error and larger ones read an arbitrary code. An input that has run
// out gets the first entry.
PF_Err PickError(ByteReader &in) {
    static constexpr PF_Err kErrors[] = {PF_Err_OUT_OF_MEMORY, PF_Err_BAD_CALLBACK_PARAM, 1, -1, INT32_MIN};
    const uint8_t pick = in.Byte();
    return pick < 5 ? kErrors[pick] : in.Read<PF_Err>() | 1;  // never PF_Err_NONE
}

}  // namespace

FaultPlan FaultPlan::Read(ByteReader &in) {
    FaultPlan plan;
    const uint8_t which = in.Byte();
    if ((which & 0x01) != 0) {
        plan.checkout_error = PickError(in);
        plan.checkout_scrambles = in.Bit();
        plan.scramble_byte = in.Byte();
    }
    if ((which & 0x02) != 0) plan.checkin_error = PickError(in);
    if ((which & 0x04) != 0) {
        plan.sample_error = PickError(in);
        plan.sample_fail_from = in.Byte();
        plan.sample_writes_junk = in.Bit();
    }
    if ((which & 0x08) != 0) {
        // Starting at 1 skips kNone, so a set bit always means a trig fault.
        plan.trig = static_cast<TrigFault>(1 + in.Below(3));
        // Taken as raw bytes, so it can be NaN, infinite or far outside what asin or cos could
        // return.
        plan.trig_value = in.Read<double>();
    }
    if ((which & 0x10) != 0) plan.sprintf_fault = in.Bit() ? SprintfFault::kAlways : SprintfFault::kFirstCall;
    plan.null_basic_suite = (which & 0x20) != 0;
    return plan;
}

void InstallFaults(simhost::Host &host, const FaultPlan &plan) {
    // Only the address is kept, so later changes to the plan take effect at once.
    g_plan = &plan;
    g_samples = 0;
    g_sprintf_calls = 0;
    g_sprintf_failed = false;
    PF_InData &in = host.in_data();
    // Saving has to come before replacing. A host that already carries the wrappers would have
    // them saved as its own, and they would call themselves without end, so each install needs a
    // host with its original callbacks.
    g_checkout = in.inter.checkout_param;
    g_checkin = in.inter.checkin_param;
    g_sample8 = in.utils->area_sample;
    g_sample16 = in.utils->area_sample16;
    g_asin = in.utils->ansi.asin;
    g_cos = in.utils->ansi.cos;
    in.inter.checkout_param = Checkout;
    in.inter.checkin_param = Checkin;
    in.utils->area_sample = Sample8;
    in.utils->area_sample16 = Sample16;
    in.utils->ansi.asin = Asin;
    in.utils->ansi.cos = Cos;
    // The host's sprintf is not saved, because the wrapper does the formatting itself.
    in.utils->ansi.sprintf = Sprintf;
    if (plan.null_basic_suite) in.pica_basicP = nullptr;
}

bool SprintfFailed() { return g_sprintf_failed; }

int SprintfCalls() { return g_sprintf_calls; }

}  // namespace kevra_fuzz
