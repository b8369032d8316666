// Commands that do not render: about, global setup, registration, the
// controls and the Color enable logic, and commands without an action.
#include <cstring>
#include <string>

#include "EffectFixture.h"
#include "KevraVersion.h"

namespace kevra_test {
namespace {

// Sends the effect its non-rendering commands and reads back what it left in PF_OutData, in the
// declared controls and in the host's call record. An EffectHost has already been through setup
// when a test gets it, so a test changes a field or a control, issues a command and looks at the
// result. Fields are often filled with marker values first, to show whether the effect adds to
// them, replaces them or leaves them alone. Registration is the exception: it asks the module
// directly, with no host.
constexpr const char *kAboutStart = "Tobrin Effects HD 1.9.0\rQV Kevra, v2.2  (Win x64)\r";
constexpr const char *kAboutEnd = "\r\rKevras layer along horizontal axis.";

TEST(About, FormatsNameVersionAndDescription) {
    EffectHost fx;
    std::string text;
    ASSERT_EQ(fx.host.About(&text), PF_Err_NONE);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(text.rfind(kAboutStart, 0), 0u) << text;
    // Guards the subtraction below, which is unsigned and would wrap if the text were shorter than
    // its ending.
    ASSERT_GE(text.size(), std::strlen(kAboutEnd));
    EXPECT_EQ(text.substr(text.size() - std::strlen(kAboutEnd)), kAboutEnd) << text;
    // The maker's notice is one line between the header and the description.
    const std::string notice =
        text.substr(std::strlen(kAboutStart), text.size() - std::strlen(kAboutStart) - std::strlen(kAboutEnd));
    EXPECT_FALSE(notice.empty());
    EXPECT_EQ(notice.find('\r'), std::string::npos);
}

TEST(About, AppendsTheHostsMessageAndNeverExceeds255Characters) {
    EffectHost fx;
    // The message goes in before the call, since About has to append what it finds there to its
    // own text. The 12 below is the length of this note with its leading space.
    std::strcpy(fx.host.out_data().return_msg, " [host note]");
    std::string text;
    ASSERT_EQ(fx.host.About(&text), PF_Err_NONE);
    EXPECT_EQ(text.substr(text.size() - 12), " [host note]");

    // A message that fills all 256 bytes with no terminator is cut, not overrun.
    std::memset(fx.host.out_data().return_msg, 'x', sizeof fx.host.out_data().return_msg);
    ASSERT_EQ(fx.host.About(&text), PF_Err_NONE);
    // The buffer is 256 bytes and the last one is the terminator, so 255 characters remain. The
    // final x shows that the cut falls in the host's message and not in the effect's own text.
    EXPECT_EQ(text.size(), 255u);
    EXPECT_EQ(text.back(), 'x');
}

TEST(GlobalSetup, AddsVersionAndFlagsToWhatTheHostSet) {
    EffectHost fx;
    PF_OutData &out = fx.host.out_data();
    // These bits are not among the effect's own, so plain assignment would lose them.
    out.out_flags = 0x1;
    out.out_flags2 = 0x4;
    for (int i = 0; i < 2; ++i) {  // twice: the same result
        ASSERT_EQ(fx.host.GlobalSetup(), PF_Err_NONE);
        EXPECT_EQ(out.my_version, static_cast<A_u_long>(KEVRA_VERSION));  // project(Kevra VERSION ...)
        // The flags are ORed in: both passes give 0x06000241, where adding them twice would give
        // 0x0C000481.
        EXPECT_EQ(out.out_flags, 0x06000240 | 0x1);
        EXPECT_EQ(out.out_flags2, 0x08000000 | 0x4);
    }
}

TEST(Registration, ReportsTheFactsOnce) {
    simhost::Registration reg;
    ASSERT_EQ(simhost::QueryRegistration(EffectModule(), &reg), PF_Err_NONE);
    EXPECT_EQ(reg.callback_calls, 1);
    EXPECT_EQ(reg.name, "QV Kevra");
    // The host recognises an effect in saved projects by its match name, so a change here would
    // cut existing projects off from it.
    EXPECT_EQ(reg.match_name, "QV Kevra");
    EXPECT_EQ(reg.category, "$$$/MediaCore/FiltersAndEffects/Category/Distort=Distort");
    EXPECT_EQ(reg.entry_point, "MainEntry");
    EXPECT_EQ(reg.kind, 0x65464B54);
    EXPECT_EQ(reg.api_major, 13);
    EXPECT_EQ(reg.api_minor, 28);
    EXPECT_EQ(reg.reserved_info, 8);
    EXPECT_EQ(reg.support_url.size(), 35u);
    EXPECT_EQ(reg.support_url.rfind("https://", 0), 0u);
}

TEST(CommandsWithoutAction, ReturnNoneAndWriteNothing) {
    EffectHost fx;
    // Besides ordinary command numbers the list holds very large and negative ones, which must
    // take the same quiet way out.
    for (A_long cmd : {2, 3, 5, 6, 7, 8, 9, 12, 15, 16, 100, 0x7fffffff, -1, -100}) {
        // Both blocks are copied afresh for each command, so a stray write is pinned to the
        // command that made it.
        PF_InData in_before = fx.host.in_data();
        PF_OutData out_before = fx.host.out_data();
        // With null for both pointers, a command that read through them would fail here.
        EXPECT_EQ(fx.host.Call(cmd, nullptr, nullptr), PF_Err_NONE) << cmd;
        EXPECT_EQ(std::memcmp(&in_before, &fx.host.in_data(), sizeof in_before), 0) << cmd;
        EXPECT_EQ(std::memcmp(&out_before, &fx.host.out_data(), sizeof out_before), 0) << cmd;
    }
    EXPECT_TRUE(fx.host.record().Balanced());
}

// The declared controls, as the host's user sees them.
TEST(ParamsSetup, DeclaresTheSixControls) {
    // Width and height differ so that the floor default can be checked on each axis: half of 200
    // and the whole of 100 both give 100.
    EffectHost fx(200, 100);
    const std::vector<PF_ParamDef> &d = fx.host.declared();
    ASSERT_EQ(d.size(), 7u);  // the input layer and six controls
    EXPECT_EQ(fx.host.out_data().num_params, 7);

    struct Slider {
        int index;
        const char *name;
        double value, vmin, vmax, smin, smax;
    };
    // The table is in percent and PF_Fixed holds 65536 per unit, so the limit 1000 is stored as
    // 65536000. The valid range is wider than the slider's: a user can type values that dragging
    // does not reach.
    for (const Slider s :
         {Slider{1, "Kevra", 0, -1000, 1000, -100, 100}, Slider{3, "Height", 100, -1000, 1000, 0, 100}}) {
        const PF_ParamDef &p = d[s.index];
        EXPECT_EQ(p.param_type, PF_Param_FIX_SLIDER);
        EXPECT_EQ(p.uu.id, s.index);
        EXPECT_STREQ(p.name, s.name);
        EXPECT_EQ(p.u.fd.value, s.value * 65536);
        EXPECT_EQ(p.u.fd.dephault, s.value * 65536);
        EXPECT_EQ(p.u.fd.valid_min, s.vmin * 65536);
        EXPECT_EQ(p.u.fd.valid_max, s.vmax * 65536);
        EXPECT_EQ(p.u.fd.slider_min, s.smin * 65536);
        EXPECT_EQ(p.u.fd.slider_max, s.smax * 65536);
        EXPECT_EQ(p.u.fd.precision, 1);
        EXPECT_EQ(p.u.fd.display_flags, 0);
        EXPECT_EQ(p.flags, 0);
    }

    struct Check {
        int index;
        const char *label;
        int value;
        A_long flags;
    };
    for (const Check c : {Check{2, "Stretching", 1, 0}, Check{5, "Set Color", 0, 0x42}}) {
        const PF_ParamDef &p = d[c.index];
        EXPECT_EQ(p.param_type, PF_Param_CHECKBOX);
        EXPECT_EQ(p.uu.id, c.index);
        // A checkbox leaves name empty and carries its text in nameptr, so code that looks
        // controls up by name must read both.
        EXPECT_STREQ(p.name, "");
        EXPECT_STREQ(p.u.bd.u.nameptr, c.label);
        EXPECT_EQ(p.u.bd.value, c.value);
        EXPECT_EQ(p.u.bd.dephault, c.value);
        EXPECT_EQ(p.flags, c.flags);
    }

    // The floor defaults to the bottom centre, converted by the host to layer pixels.
    const PF_ParamDef &floor = d[PARAM_FLOOR];
    EXPECT_EQ(floor.param_type, PF_Param_POINT);
    EXPECT_STREQ(floor.name, "Floor");
    EXPECT_EQ(floor.u.td.x_dephault, 100 * 65536);
    EXPECT_EQ(floor.u.td.y_dephault, 100 * 65536);
    EXPECT_EQ(floor.u.td.restrict_bounds, 0);

    const PF_ParamDef &color = d[PARAM_COLOR];
    EXPECT_EQ(color.param_type, PF_Param_COLOR);
    EXPECT_STREQ(color.name, "Color");
    // Set Color starts at 0, so the colour has to start disabled to agree with it before any UI
    // update has run.
    EXPECT_EQ(color.ui_flags, PF_PUI_DISABLED);
    EXPECT_EQ(color.flags, PF_ParamFlag_COLLAPSE_TWIRLY);
    const PF_Pixel black{255, 0, 0, 0};
    EXPECT_EQ(std::memcmp(&color.u.cd.value, &black, 4), 0);
    EXPECT_EQ(std::memcmp(&color.u.cd.dephault, &black, 4), 0);
}

TEST(ParamsSetup, AFailingAddParamIsReturnedAndLeavesTheCountAlone) {
    simhost::HostOptions options;
    options.fail_add_param_at = 2;  // the third control
    options.add_param_error = PF_Err_OUT_OF_MEMORY;
    // The host is built directly because the EffectHost fixture expects setup to succeed.
    simhost::Host host(EffectModule(), options);
    // 99 is a marker: num_params may be written only once all controls have been added.
    host.out_data().num_params = 99;
    EXPECT_EQ(host.ParamsSetup(40, 30), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(host.out_data().num_params, 99);
    // The failing index counts from 0, so calls 0 and 1 succeed, call 2 fails and no fourth call
    // follows.
    EXPECT_EQ(host.record().add_param_calls, 3);
}

TEST(UpdateParamsUi, ColorIsEnabledExactlyWhileSetColorIsOn) {
    for (A_long cmd : {PF_Cmd_USER_CHANGED_PARAM, PF_Cmd_UPDATE_PARAMS_UI}) {
        EffectHost fx;
        // Three different channel values make it visible if the update disturbs or swaps the
        // colour.
        fx.params().SetColor(PARAM_COLOR, PF_Pixel{255, 1, 2, 3});
        // The control starts disabled, so the first pass must clear the flag, the second set it
        // and the third clear it again.
        for (bool on : {true, false, true}) {
            fx.SetColor(on);
            ASSERT_EQ(fx.host.UpdateParamsUi(cmd), PF_Err_NONE);
            const simhost::CallRecord r = fx.host.record();
            EXPECT_EQ(r.last_update_param_index, PARAM_COLOR);
            EXPECT_EQ((r.last_update_param_def.ui_flags & PF_PUI_DISABLED) != 0, !on) << cmd << " " << on;
            EXPECT_EQ(r.last_update_param_def.u.cd.value.red, 1);  // the value stays as it was
            EXPECT_EQ(r.last_update_param_def.u.cd.value.blue, 3);
            EXPECT_TRUE(r.Balanced());
        }
    }
}

TEST(UpdateParamsUi, WithoutTheParamUtilsSuiteFailsAndReleasesEverything) {
    simhost::HostOptions options;
    options.withheld_suites = {{"PF Param Utils Suite", 2}};
    EffectHost fx(40, 30, options);
    EXPECT_EQ(fx.host.UpdateParamsUi(PF_Cmd_UPDATE_PARAMS_UI), PF_Err_BAD_CALLBACK_PARAM);
    // The error has to come before any update is sent, and whatever was taken up to that point is
    // still given back.
    EXPECT_EQ(fx.host.record().update_param_ui_calls, 0);
    EXPECT_TRUE(fx.host.record().Balanced());
}

}  // namespace
}  // namespace kevra_test
