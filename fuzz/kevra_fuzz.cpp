// libFuzzer target: drives the real effect module through the simulated
// host from arbitrary bytes. Each input describes a host (options and
// faulty callbacks), a layer, control values and a short run of commands;
// after every command the host's books must balance and every world's row
// padding must be intact, or the process aborts so that libFuzzer reports
// the input. The sanitizers catch every other read or write out of bounds.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ByteReader.h"
#include "FuzzWorlds.h"
#include "HostFaults.h"
#include "core/FramePlan.h"
#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/EffectModule.h"

namespace kevra_fuzz {
namespace {

constexpr int kParamCount = 7;  // the input layer and the six controls
constexpr int kMaxCommands = 8;

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "kevra_fuzz: %s\n", what);
    std::abort();
}

class Session {
public:
    Session(ByteReader &in, const simhost::HostOptions &options, const FaultPlan &plan)
        : in_(in), plan_(plan), host_(kevra_support::EffectModule(), options) {
        InstallFaults(host_, plan);
        const Size size = ReadLayerSize(in_);
        input_ = std::make_unique<simhost::World>(size.width, size.height, ReadDepth(in_), options.world);
        PaintLayer(*input_, in_.Read<uint32_t>());
    }

    void Run() {
        host_.GlobalSetup();
        Check();
        DeclareControls();
        const int commands = 1 + in_.Byte() % kMaxCommands;
        for (int i = 0; i < commands; ++i) {
            RunCommand(in_.Byte());
            Check();
        }
    }

private:
    // The host sends the commands that read the parameter array only once
    // the effect has declared all its controls: the array then holds them.
    bool Declared() const { return host_.params().count() >= kParamCount; }

    void DeclareControls() {
        host_.ParamsSetup(input_->width(), input_->height());
        Check();
        if (!Declared()) return;
        for (PF_ParamIndex i = 1; i < kParamCount; ++i) {
            switch (in_.Byte() % 3) {
                case 0: break;  // as declared
                case 1: host_.params().Set(i, ReadParamValue(in_)); break;
                default: {
                    std::vector<simhost::Keyframe> keys(2);
                    for (simhost::Keyframe &k : keys) {
                        k.seconds = in_.Read<int16_t>() / 16.0;
                        k.value = ReadParamValue(in_);
                    }
                    host_.params().SetKeys(i, std::move(keys));
                    break;
                }
            }
        }
    }

    void RunCommand(uint8_t op) {
        switch (op % 10) {
            case 0: RenderAsAsked(); break;
            case 1: RenderInto(); break;
            case 2:
                if (Declared()) host_.FrameSetup(*input_, ReadTime(in_));
                break;
            case 3: FrameSetupOfAnyLayer(); break;
            case 4: About(); break;
            case 5:
                host_.out_data().out_flags = in_.Read<A_long>();
                host_.out_data().out_flags2 = in_.Read<A_long>();
                host_.GlobalSetup();
                break;
            case 6:
                host_.options().fail_add_param_at = in_.Bit() ? static_cast<int>(in_.Byte() % 7) : -1;
                DeclareControls();
                break;
            case 7: {
                if (!Declared()) break;
                const A_long cmd = in_.Bit() ? PF_Cmd_USER_CHANGED_PARAM : PF_Cmd_UPDATE_PARAMS_UI;
                host_.UpdateParamsUi(cmd, ReadTime(in_));
                break;
            }
            case 8: AnyCommand(); break;
            default: {
                if (!Declared()) break;
                const PF_ParamIndex index = 1 + static_cast<PF_ParamIndex>(in_.Below(6));
                host_.params().Set(index, ReadParamValue(in_));
                break;
            }
        }
    }

    // Frame setup, then a render into an output of the size it asked for
    // (within the fuzzer's limits) at the origin it gave or another one.
    void RenderAsAsked() {
        if (!Declared()) return;
        const simhost::HostTime time = ReadTime(in_);
        const simhost::FrameSetupResult setup = host_.FrameSetup(*input_, time);
        Check();
        if (setup.err != PF_Err_NONE) return;
        const Size size = OutputSize(setup.width, setup.height, *input_);
        PF_Point origin = setup.origin;
        if (in_.Bit()) origin = PF_Point{in_.Read<A_long>(), in_.Read<A_long>()};
        NewOutput(size);
        host_.Render(*input_, *output_, origin, time);
    }

    // A render into an output of any size, at any origin, with the host's
    // extent hint or one that has nothing to do with the output.
    void RenderInto() {
        if (!Declared()) return;
        const A_long width = in_.Byte();
        const A_long height = in_.Byte();
        NewOutput(OutputSize(width, height, *input_));
        const PF_Point origin{in_.Read<A_long>(), in_.Read<A_long>()};
        const simhost::HostTime time = ReadTime(in_);
        if (!in_.Bit()) {
            host_.Render(*input_, *output_, origin, time);
            return;
        }
        PF_InData &in_data = host_.in_data();
        in_data.output_origin_x = origin.h;
        in_data.output_origin_y = origin.v;
        in_data.current_time = time.value;
        in_data.time_step = time.step;
        in_data.time_scale = time.scale;
        PF_LRect hint;
        hint.left = in_.Read<A_long>();
        hint.top = in_.Read<A_long>();
        hint.right = in_.Read<A_long>();
        hint.bottom = in_.Read<A_long>();
        output_->def()->extent_hint = hint;
        in_data.extent_hint = hint;
        std::vector<PF_ParamDef> defs;
        std::vector<PF_ParamDef *> params = ParamArray(time, &defs);
        host_.Call(PF_Cmd_RENDER, params.data(), output_->def());
    }

    // Frame setup for a layer of any size, very large ones included: frame
    // setup reads only the layer's size, so no pixels need to exist.
    void FrameSetupOfAnyLayer() {
        if (!Declared()) return;
        const simhost::HostTime time = ReadTime(in_);
        std::vector<PF_ParamDef> defs;
        std::vector<PF_ParamDef *> params = ParamArray(time, &defs);
        PF_LayerDef &layer = defs[0].u.ld;
        layer = PF_LayerDef{};
        layer.width = in_.Read<A_long>();
        layer.height = in_.Read<A_long>();
        host_.in_data().width = layer.width;
        host_.in_data().height = layer.height;
        if (host_.Call(PF_Cmd_FRAME_SETUP, params.data(), nullptr) != PF_Err_NONE) return;
        // The module's frame setup answers with the core's plan of the values the host passed.
        const PF_InData &in = host_.in_data();
        const ControlValues controls{defs[PARAM_SHEAR].u.fd.value / 65536.0, defs[PARAM_HEIGHT].u.fd.value / 65536.0,
                                     defs[PARAM_STRETCHING].u.bd.value != 0, defs[PARAM_FLOOR].u.td.y_value / 65536.0};
        const ScaleInfo scale = MakeScaleInfo(in.pixel_aspect_ratio.num, in.pixel_aspect_ratio.den, in.downsample_x.num,
                                              in.downsample_x.den, in.downsample_y.num, in.downsample_y.den);
        const FramePlan plan = PlanFrame(controls, scale, TrigFunctions{in.utils->ansi.asin, in.utils->ansi.cos},
                                         LayerSize{layer.width, layer.height});
        const PF_OutData &out = host_.out_data();
        if (out.width != plan.extent.width || out.height != plan.extent.height ||
            out.origin.h != plan.extent.origin_h || out.origin.v != plan.extent.origin_v) {
            Fail("frame setup's output differs from the frame's plan");
        }
        if (plan.extent.width > kMaxOutputSide) Fail("the output is wider than the effect's largest side");
        if (!plan.cleared && (plan.box.x_radius < 0 || plan.box.x_radius > 100 * 32768 || plan.box.y_radius < 0 ||
                              plan.box.y_radius > 100 * 32768)) {
            Fail("the sampling box is beyond 100 pixels a side");
        }
    }

    // About, with whatever the host left in return_msg, terminated or not.
    void About() {
        char *msg = host_.out_data().return_msg;
        const std::size_t n = in_.Byte();
        for (std::size_t i = 0; i < sizeof host_.out_data().return_msg; ++i) {
            msg[i] = i < n ? static_cast<char>(' ' + in_.Byte() % 95) : '\0';
        }
        if (in_.Bit()) std::memset(msg, 'x', sizeof host_.out_data().return_msg);
        // With only the first sprintf failing, the text it should have
        // written is copied all the same: it must be empty, not leftovers.
        const bool only_first_fails = plan_.sprintf_fault == SprintfFault::kFirstCall && SprintfCalls() == 0;
        std::string text;
        host_.About(&text);
        if (!SprintfFailed() && text.size() > 255) Fail("the about text is longer than 255 characters");
        if (only_first_fails && !text.empty()) Fail("a failed sprintf left undefined text in return_msg");
    }

    // Any command code; one without an action must leave the host's records
    // and the output alone.
    void AnyCommand() {
        A_long cmd = in_.Read<A_long>();
        if (in_.Bit()) cmd = static_cast<A_long>(in_.Byte() % 20);
        const bool reads_params = cmd == PF_Cmd_FRAME_SETUP || cmd == PF_Cmd_RENDER ||
                                  cmd == PF_Cmd_USER_CHANGED_PARAM || cmd == PF_Cmd_UPDATE_PARAMS_UI;
        const bool has_action =
            reads_params || cmd == PF_Cmd_ABOUT || cmd == PF_Cmd_GLOBAL_SETUP || cmd == PF_Cmd_PARAMS_SETUP;
        if (reads_params && !Declared()) return;
        if (cmd == PF_Cmd_PARAMS_SETUP || cmd == PF_Cmd_ABOUT) return;  // sent through their own paths
        const A_long width = in_.Byte();
        const A_long height = in_.Byte();
        NewOutput(OutputSize(width, height, *input_));
        const simhost::World before(*output_);
        const PF_OutData out_before = host_.out_data();
        std::vector<PF_ParamDef> defs;
        std::vector<PF_ParamDef *> params = ParamArray(simhost::HostTime{}, &defs);
        const PF_Err err = host_.Call(cmd, params.data(), in_.Bit() ? output_->def() : nullptr);
        if (has_action) return;
        if (err != PF_Err_NONE) Fail("a command without an action returned an error");
        if (std::memcmp(&out_before, &host_.out_data(), sizeof out_before) != 0) {
            Fail("a command without an action wrote to out_data");
        }
        if (!output_->SamePixels(before)) Fail("a command without an action wrote to the output");
    }

    // The parameter array a host passes: the input layer, then every
    // control at the time given.
    std::vector<PF_ParamDef *> ParamArray(const simhost::HostTime &time, std::vector<PF_ParamDef> *defs) const {
        const double seconds = time.scale != 0 ? static_cast<double>(time.value) / time.scale : 0.0;
        defs->assign(static_cast<std::size_t>(std::max(host_.params().count(), 1)), PF_ParamDef{});
        (*defs)[0].param_type = PF_Param_LAYER;
        (*defs)[0].u.ld = *input_->def();
        for (std::size_t i = 1; i < defs->size(); ++i) {
            (*defs)[i] = host_.params().At(static_cast<PF_ParamIndex>(i), seconds);
        }
        std::vector<PF_ParamDef *> ptrs;
        for (PF_ParamDef &def : *defs) ptrs.push_back(&def);
        return ptrs;
    }

    void NewOutput(Size size) {
        const simhost::Depth depth = in_.Bit() ? ReadDepth(in_) : input_->depth();
        output_ = std::make_unique<simhost::World>(size.width, size.height, depth, host_.options().world);
        output_->FillBytes(in_.Byte());
        output_->set_format(ReadFormat(in_, depth));
    }

    void Check() const {
        if (!host_.record().Balanced()) Fail("a suite or a parameter check-out was not given back");
        if (!input_->PaddingIntact()) Fail("the input layer's row padding was overwritten");
        if (output_ != nullptr && !output_->PaddingIntact()) Fail("the output's row padding was overwritten");
    }

    ByteReader &in_;
    const FaultPlan &plan_;
    simhost::Host host_;
    std::unique_ptr<simhost::World> input_;
    std::unique_ptr<simhost::World> output_;
};

}  // namespace
}  // namespace kevra_fuzz

// Loads the module once, before the first input.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    kevra_support::EffectModule();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    kevra_fuzz::ByteReader in(data, size);
    const simhost::HostOptions options = kevra_fuzz::ReadHostOptions(in);
    const kevra_fuzz::FaultPlan plan = kevra_fuzz::FaultPlan::Read(in);
    kevra_fuzz::Session session(in, options, plan);
    session.Run();
    return 0;
}
