// The host's commands, driven against an effect of the test's own that
// records what it was handed: the records a host fills for each command.
#include <cstring>
#include <string>

#include "HostFixture.h"

namespace simhost_test {
namespace {

// What the test effect saw in its last command.
struct Seen {
    // Tests read this after the host call has returned. It describes the latest command alone,
    // because the effect starts a fresh record on entry.
    PF_Cmd cmd = PF_Cmd_ABOUT;
    PF_InData in{};
    // A plain struct copy: the pixel pointer in it still names the host's buffer, which lets a
    // test compare addresses.
    PF_ParamDef layer{};        // params[0]
    PF_ParamDef checked_out{};  // index 0 through checkout_param
    PF_Fixed slider = 0;        // params[1], when there is one
    PF_LRect output_hint{};
    std::string msg_before;
};
// Global because the entry point is handed no pointer to the test. A command that sends several
// calls leaves the last one here.
Seen g_seen;
// Must be put back to 0 after use, or frame setups in later tests would be widened too.
int g_frame_widen = 0;  // frame setup widens the output by this much

// Adds three parameters and stops at the first refusal, before num_params is written, so a failed
// setup leaves that count alone. The layer is not added here; the host supplies it as index 0.
PF_Err DeclareAll(PF_InData *in_data, PF_OutData *out_data) {
    PF_ParamDef slider{};
    slider.param_type = PF_Param_FIX_SLIDER;
    slider.u.fd.value = Fix(25);
    PF_ParamDef point{};
    point.param_type = PF_Param_POINT;
    // A point is declared in percent of the layer. On a 40 x 30 layer, 50 and 100 become pixel
    // (20, 30).
    point.u.td.x_value = point.u.td.x_dephault = Fix(50);
    point.u.td.y_value = point.u.td.y_dephault = Fix(100);
    PF_ParamDef check{};
    check.param_type = PF_Param_CHECKBOX;
    // The order fixes the indices: slider 1, point 2, checkbox 3.
    for (PF_ParamDef *def : {&slider, &point, &check}) {
        const PF_Err err = in_data->inter.add_param(in_data->effect_ref, -1, def);
        if (err != PF_Err_NONE) return err;
    }
    // The three added above plus the layer at index 0.
    out_data->num_params = 4;
    return PF_Err_NONE;
}

// Records its arguments first and only then acts on the command, so a test sees the state as the
// host filled it. Both params and output may be null, and each is tested before use.
PF_Err RecordingEffect(PF_Cmd cmd, PF_InData *in_data, PF_OutData *out_data, PF_ParamDef **params, PF_LayerDef *output,
                       void *) {
    // Without the reset, a command with no params or output would still show the values of the one
    // before it.
    g_seen = Seen{};
    g_seen.cmd = cmd;
    g_seen.in = *in_data;
    if (params != nullptr) {
        g_seen.layer = *params[0];
        if (in_data->num_params > 1) g_seen.slider = params[1]->u.fd.value;
    }
    // Done in every command, also those outside a frame, where the layer comes back without
    // pixels.
    in_data->inter.checkout_param(in_data->effect_ref, 0, in_data->current_time, in_data->time_step,
                                  in_data->time_scale, &g_seen.checked_out);
    // Pairs with the check-out above, which keeps the host's record balanced. The copy in g_seen
    // is read by the tests afterwards.
    in_data->inter.checkin_param(in_data->effect_ref, &g_seen.checked_out);
    if (output != nullptr) g_seen.output_hint = output->extent_hint;
    switch (cmd) {
        case PF_Cmd_ABOUT:
            // Has to come before the sprintf, which overwrites the host's text.
            g_seen.msg_before = out_data->return_msg;
            in_data->utils->ansi.sprintf(out_data->return_msg, "%s v%d.%d", "Test", 7, 3);
            return PF_Err_NONE;
        case PF_Cmd_PARAMS_SETUP: return DeclareAll(in_data, out_data);
        case PF_Cmd_FRAME_SETUP:
            // Added to the width the host has already put there, so the result depends on that
            // starting value: 10 + 6 = 16.
            out_data->width += g_frame_widen;
            // Half of the widening goes to the left of the layer: 6 gives an origin of 3.
            out_data->origin.h = g_frame_widen / 2;
            return PF_Err_NONE;
        default: return PF_Err_NONE;
    }
}

struct TestEffect {
    // Declared before host, whose constructor dereferences it. Members are destroyed in reverse,
    // so the module also outlives the host.
    std::unique_ptr<simhost::Module> module = simhost::Module::FromEntries(RecordingEffect, nullptr);
    simhost::Host host;
    explicit TestEffect(simhost::HostOptions options = {}) : host(*module, std::move(options)) {}
};

TEST(Commands, ParamsSetupPutsTheLayerFirstAndConvertsPointPercentToPixels) {
    TestEffect fx;
    ASSERT_EQ(fx.host.ParamsSetup(40, 30), PF_Err_NONE);
    const std::vector<PF_ParamDef> &d = fx.host.declared();
    ASSERT_EQ(d.size(), 4u);
    EXPECT_EQ(d[0].param_type, PF_Param_LAYER);
    EXPECT_EQ(d[1].u.fd.value, Fix(25));
    EXPECT_EQ(d[2].u.td.x_value, Fix(20));
    EXPECT_EQ(d[2].u.td.y_value, Fix(30));
    EXPECT_EQ(d[2].u.td.x_dephault, Fix(20));
    EXPECT_EQ(d[2].u.td.y_dephault, Fix(30));
    EXPECT_EQ(fx.host.out_data().num_params, 4);
    // The store is seeded with the converted values.
    EXPECT_EQ(fx.host.params().count(), 4);
    EXPECT_EQ(fx.host.params().At(2, 0).u.td.y_value, Fix(30));
    // Three calls for four parameters: the layer did not come through add_param.
    EXPECT_EQ(fx.host.record().add_param_calls, 3);
}

TEST(Commands, AFailingAddParamIsReturnedAndLeavesNumParamsAsItWas) {
    simhost::HostOptions options;
    // Counted from 0, so the slider is accepted and the point is refused.
    options.fail_add_param_at = 1;
    options.add_param_error = PF_Err_OUT_OF_MEMORY;
    TestEffect fx(options);
    // Taken before the call, so the test does not depend on what the count starts as.
    const A_long before = fx.host.out_data().num_params;
    EXPECT_EQ(fx.host.ParamsSetup(40, 30), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(fx.host.out_data().num_params, before);
    EXPECT_EQ(fx.host.declared().size(), 2u);  // the layer and the one that succeeded
    // The failing call counts within each parameter setup.
    EXPECT_EQ(fx.host.ParamsSetup(40, 30), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(fx.host.declared().size(), 2u);
}

TEST(Commands, RenderHandsOverTheOriginTimeAndAnExtentHintInLayerSpace) {
    for (int inset : {0, 2}) {
        simhost::HostOptions options;
        options.output_hint_inset = inset;
        options.version = PF_SpecVersion{12, 10};
        options.downsample_x = PF_RationalScale{1, 2};
        TestEffect fx(options);
        ASSERT_EQ(fx.host.ParamsSetup(10, 8), PF_Err_NONE);
        // The output is larger than the input, so the width and height checked below can only be
        // the layer's.
        World input(10, 8, Depth::k16), output(16, 12, Depth::k16);
        // Different values with opposite signs expose a swapped axis or sign. With an inset of 2
        // the hint is left 2 - 3 = -1, top 2 + 2 = 4, right 14 - 3 = 11, bottom 10 + 2 = 12.
        const PF_Point origin{3, -2};
        ASSERT_EQ(fx.host.Render(input, output, origin, simhost::HostTime{45, 2, 30}), PF_Err_NONE);
        EXPECT_EQ(g_seen.cmd, PF_Cmd_RENDER);
        EXPECT_EQ(g_seen.in.output_origin_x, 3);
        EXPECT_EQ(g_seen.in.output_origin_y, -2);
        EXPECT_EQ(g_seen.in.current_time, 45);
        EXPECT_EQ(g_seen.in.time_step, 2);
        EXPECT_EQ(g_seen.in.time_scale, 30u);
        EXPECT_EQ(g_seen.in.width, 10);
        EXPECT_EQ(g_seen.in.height, 8);
        EXPECT_EQ(g_seen.in.version.major, 12);
        EXPECT_EQ(g_seen.in.downsample_x.den, 2u);
        // Moved by the origin, the hint is the buffer less the inset.
        const PF_LRect &hint = g_seen.output_hint;
        EXPECT_EQ(hint.left + origin.h, inset);
        EXPECT_EQ(hint.top + origin.v, inset);
        EXPECT_EQ(hint.right + origin.h, 16 - inset);
        EXPECT_EQ(hint.bottom + origin.v, 12 - inset);
        // The input layer, in the array and checked out.
        EXPECT_EQ(g_seen.layer.u.ld.data, input.def()->data);
        // The world is found even though the definition passed in is the effect's copy, not the
        // world's own.
        EXPECT_EQ(World::FromDef(&g_seen.layer.u.ld), &input);
        EXPECT_EQ(g_seen.checked_out.param_type, PF_Param_LAYER);
        EXPECT_EQ(g_seen.checked_out.u.ld.data, input.def()->data);
        EXPECT_TRUE(fx.host.record().Balanced());
    }
}

TEST(Commands, RenderFrameAllocatesWhatFrameSetupAskedFor) {
    simhost::HostOptions options;
    options.world.row_padding_bytes = 12;
    TestEffect fx(options);
    ASSERT_EQ(fx.host.ParamsSetup(10, 8), PF_Err_NONE);
    World input(10, 8, Depth::kFloat);
    g_frame_widen = 6;
    const simhost::FrameResult r = fx.host.RenderFrame(input);
    // Reset ahead of the assertions, since a failing ASSERT leaves the test at once.
    g_frame_widen = 0;
    ASSERT_EQ(r.err, PF_Err_NONE);
    EXPECT_EQ(r.setup.width, 16);  // the input's width, as the host starts it, plus 6
    EXPECT_EQ(r.setup.height, 8);
    EXPECT_EQ(r.setup.origin.h, 3);
    ASSERT_NE(r.output, nullptr);
    EXPECT_EQ(r.output->width(), 16);
    EXPECT_EQ(r.output->depth(), Depth::kFloat);
    // Sixteen pixels of four 4-byte floats, plus the 12 bytes of padding: 268.
    EXPECT_EQ(r.output->def()->rowbytes, 16 * 16 + 12);
    EXPECT_EQ(g_seen.cmd, PF_Cmd_RENDER);
    // The origin that frame setup returned has been carried into the render call.
    EXPECT_EQ(g_seen.in.output_origin_x, 3);
}

TEST(Commands, UpdateParamsUiPassesTheValuesAtItsTime) {
    TestEffect fx;
    ASSERT_EQ(fx.host.ParamsSetup(10, 8), PF_Err_NONE);
    simhost::ParamValue a, b;
    a.fixed = 0;
    b.fixed = 1000;
    // Raw fixed units, with keys at 0 and 1 second. Time 15 at scale 30 is 0.5 seconds, halfway,
    // hence 500 below.
    fx.host.params().SetKeys(1, {simhost::Keyframe{0, a}, simhost::Keyframe{1, b}});
    ASSERT_EQ(fx.host.UpdateParamsUi(PF_Cmd_UPDATE_PARAMS_UI, simhost::HostTime{15, 1, 30}), PF_Err_NONE);
    EXPECT_EQ(g_seen.cmd, PF_Cmd_UPDATE_PARAMS_UI);
    EXPECT_EQ(g_seen.slider, 500);
    EXPECT_EQ(g_seen.checked_out.u.ld.data, nullptr);  // no layer outside a frame
}

TEST(Commands, AboutReturnsTheTextTheEffectLeftAndThenClearsIt) {
    TestEffect fx;
    // Planted so that the effect can show the buffer reaches it uncleared.
    std::strcpy(fx.host.out_data().return_msg, "from the host");
    std::string text;
    ASSERT_EQ(fx.host.About(&text), PF_Err_NONE);
    EXPECT_EQ(g_seen.msg_before, "from the host");
    EXPECT_EQ(text, "Test v7.3");
    EXPECT_EQ(fx.host.out_data().return_msg[0], '\0');
}

TEST(Commands, CallWithoutAMainEntryFails) {
    BareHost h;
    EXPECT_EQ(h.host.Call(PF_Cmd_ABOUT, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    // GlobalSetup passes on the same error as the direct call.
    EXPECT_EQ(h.host.GlobalSetup(), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
}  // namespace simhost_test
