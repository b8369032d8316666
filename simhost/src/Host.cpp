// The host's commands: it fills the records a host of the effect plug-in API
// hands over and calls MainEntry with them.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Callbacks.h"
#include "HostInternals.h"
#include "simhost/ArrivingRows.h"

namespace simhost {
namespace {

constexpr A_long kQualityHigh = 1;

// The parameter array of one command: definitions at one time, index 0 the
// input layer, and the pointers MainEntry takes.
struct ParamArray {
    std::vector<PF_ParamDef> defs;
    // These point at the elements of defs. Moving a ParamArray keeps them valid, since a moved
    // vector keeps its storage, but a copy's pointers would still lead to the original's
    // definitions.
    std::vector<PF_ParamDef *> ptrs;
    PF_ParamDef **data() { return ptrs.data(); }
};

// A zero scale means time 0, the same rule checkout_param follows, so the array and a check-out at
// the same time agree.
double SecondsOf(const HostTime &time) { return time.scale != 0 ? static_cast<double>(time.value) / time.scale : 0.0; }

// Saturates instead of wrapping, for sums made in 64 bits such as the edges of Render's extent
// hint.
A_long Clamped(int64_t v) { return static_cast<A_long>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Index 0 checks out as the input world for the duration of one command.
class InputScope {
public:
    InputScope(Host::Internals &host, const PF_EffectWorld *input) : host_(host) { host_.input = input; }
    // Resets to null, not to the value before, so two scopes on one host must not nest. As a
    // destructor it also runs when the command is left by an exception.
    ~InputScope() { host_.input = nullptr; }
    InputScope(const InputScope &) = delete;
    InputScope &operator=(const InputScope &) = delete;

private:
    Host::Internals &host_;
};

}  // namespace

// Only fills the callback tables. The effect reaches them by address through in_data_, so this
// record has to stay where it is for as long as the host issues commands.
Host::Internals::Internals(Host *owner) : host(owner) {
    utils.area_sample = area_sample;
    utils.fill = fill;
    utils.area_sample16 = area_sample16;
    PF_ANSICallbacksBlock &ansi = utils.ansi;
    ansi.atan = ansi_atan;
    ansi.ceil = ansi_ceil;
    ansi.cos = ansi_cos;
    ansi.exp = ansi_exp;
    ansi.fabs = ansi_fabs;
    ansi.floor = ansi_floor;
    ansi.log = ansi_log;
    ansi.log10 = ansi_log10;
    ansi.sin = ansi_sin;
    ansi.sqrt = ansi_sqrt;
    ansi.tan = ansi_tan;
    ansi.sprintf = ansi_sprintf;
    ansi.asin = ansi_asin;
    ansi.acos = ansi_acos;
    basic.AcquireSuite = simhost::AcquireSuite;
    basic.ReleaseSuite = simhost::ReleaseSuite;
}

Host::Host(const Module &module, HostOptions options)
    : options_(std::move(options)), module_(module), internals_(std::make_unique<Internals>(this)) {
    in_data_.inter.checkout_param = checkout_param;
    in_data_.inter.checkin_param = checkin_param;
    in_data_.inter.add_param = add_param;
    in_data_.utils = &internals_->utils;
    // This is the pointer the callbacks cast back in HostOf; it must be the Internals, not the
    // Host.
    in_data_.effect_ref = internals_.get();
    in_data_.quality = kQualityHigh;
    in_data_.pica_basicP = &internals_->basic;
    in_data_.num_params = 1;
    ApplyTime(HostTime{});
    ApplyOptions();
    out_data_.num_params = 1;
}

Host::~Host() = default;

// Each command method runs this before Call, so these fields hold the options' values again even
// if the effect wrote over them in an earlier command.
void Host::ApplyOptions() {
    in_data_.version = options_.version;
    in_data_.pixel_aspect_ratio = options_.pixel_aspect;
    in_data_.downsample_x = options_.downsample_x;
    in_data_.downsample_y = options_.downsample_y;
    // The input layer counts as a parameter, so the number is 1 even while the store is empty.
    in_data_.num_params = std::max(params_.count(), 1);
}

void Host::ApplyTime(const HostTime &time) {
    in_data_.current_time = time.value;
    in_data_.time_step = time.step;
    in_data_.local_time_step = time.step;
    in_data_.time_scale = time.scale;
}

// The one way into the effect. in_data_ and out_data_ are members, so what a command leaves in
// them is still there at the next one unless a method resets it; a module without an entry point
// gives an error and nothing runs.
PF_Err Host::Call(A_long cmd, PF_ParamDef **params, PF_EffectWorld *output) {
    if (module_.main_entry() == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    CurrentHostScope current(internals_.get());
    return module_.main_entry()(static_cast<PF_Cmd>(cmd), &in_data_, &out_data_, params, output, nullptr);
}

SPErr Host::AcquireSuite(const char *name, int32_t version, const void **suite) {
    // Outside a command no host need be current on this thread, and the suite functions have no
    // other way to find theirs.
    CurrentHostScope current(internals_.get());
    return in_data_.pica_basicP->AcquireSuite(name, version, suite);
}

SPErr Host::ReleaseSuite(const char *name, int32_t version) {
    CurrentHostScope current(internals_.get());
    return in_data_.pica_basicP->ReleaseSuite(name, version);
}

namespace {

// Builds the parameter array at a time; index 0 holds the input, if any.
ParamArray BuildParams(const ParamStore &store, double seconds, const PF_EffectWorld *input) {
    ParamArray array;
    const int count = std::max(store.count(), 1);
    array.defs.resize(static_cast<std::size_t>(count));
    array.defs[0].param_type = PF_Param_LAYER;
    if (input != nullptr) array.defs[0].u.ld = *input;
    for (int i = 1; i < count; ++i) array.defs[static_cast<std::size_t>(i)] = store.At(i, seconds);
    // Taken only after resize has fixed the number of elements; growing defs afterwards would
    // leave these pointers dangling.
    for (PF_ParamDef &def : array.defs) array.ptrs.push_back(&def);
    return array;
}

}  // namespace

PF_Err Host::About(std::string *text) {
    ApplyOptions();
    ParamArray params = BuildParams(params_, 0.0, nullptr);
    const PF_Err err = Call(PF_Cmd_ABOUT, params.data(), nullptr);
    if (text != nullptr) {
        // The message may fill its array with no terminator, so the length is bounded by the
        // array's size.
        const char *msg = out_data_.return_msg;
        *text = std::string(msg, strnlen(msg, sizeof(out_data_.return_msg)));
    }
    // Cleared even when the caller wanted no text or the command failed, so that this message is
    // not taken for a later command's.
    std::memset(out_data_.return_msg, 0, sizeof(out_data_.return_msg));
    return err;
}

PF_Err Host::GlobalSetup() {
    ApplyOptions();
    ParamArray params = BuildParams(params_, 0.0, nullptr);
    return Call(PF_Cmd_GLOBAL_SETUP, params.data(), nullptr);
}

PF_Err Host::ParamsSetup(A_long layer_width, A_long layer_height) {
    ApplyOptions();
    declared_.clear();
    PF_ParamDef layer{};
    layer.param_type = PF_Param_LAYER;
    // The layer takes index 0, so the effect's first add_param becomes index 1.
    declared_.push_back(layer);
    // The sizes and the counter are set before Call because add_param reads them while the command
    // runs.
    internals_->layer_width = layer_width;
    internals_->layer_height = layer_height;
    internals_->add_param_index = 0;
    in_data_.width = layer_width;
    in_data_.height = layer_height;
    in_data_.extent_hint = PF_LRect{0, 0, layer_width, layer_height};

    ParamArray params = BuildParams(params_, 0.0, nullptr);
    const PF_Err err = Call(PF_Cmd_PARAMS_SETUP, params.data(), nullptr);
    // Done even when the command failed: the store then holds the definitions appended before the
    // error. The count includes the layer, so three added controls make num_params 4. The array
    // passed to the command was still built from the previous declarations.
    params_.Declare(declared_);
    in_data_.num_params = static_cast<A_long>(declared_.size());
    return err;
}

PF_Err Host::UpdateParamsUi(A_long cmd, HostTime time) {
    ApplyOptions();
    ApplyTime(time);
    ParamArray params = BuildParams(params_, SecondsOf(time), nullptr);
    return Call(cmd, params.data(), nullptr);
}

FrameSetupResult Host::FrameSetup(const World &input, HostTime time) {
    ApplyOptions();
    ApplyTime(time);
    in_data_.width = input.width();
    in_data_.height = input.height();
    in_data_.extent_hint = input.def()->extent_hint;
    // As a host does, the output starts as the input's size at the layer's origin.
    out_data_.width = input.width();
    out_data_.height = input.height();
    out_data_.origin = PF_Point{0, 0};

    InputScope scope(*internals_, input.def());
    ParamArray params = BuildParams(params_, SecondsOf(time), input.def());
    FrameSetupResult result;
    result.err = Call(PF_Cmd_FRAME_SETUP, params.data(), nullptr);
    // Read back whether or not the command succeeded. An effect that leaves these fields alone
    // gets the input's size at origin 0, 0.
    result.width = out_data_.width;
    result.height = out_data_.height;
    result.origin = out_data_.origin;
    return result;
}

// Returns true at most once per render. An iterate that writes first gets true, and a second write
// withdraws its rows and gets false. If a fill writes first, nothing was announced, so a later
// iterate gets false with nothing to withdraw. Worlds other than the running render's output are
// ignored.
bool Host::Internals::ClaimOutputRows(const World *world, bool announces) {
    std::lock_guard<std::mutex> lock(mutex);
    if (world == nullptr || world != finishing_output) return false;
    if (output_written) {
        if (output_announced) world->finishing()->Withdraw();
        return false;
    }
    output_written = true;
    output_announced = announces;
    return announces;
}

namespace {

// The render's output, while it runs, for ClaimOutputRows; once the render
// has returned every row of it is final, or none ever will be.
class FinishingScope {
public:
    FinishingScope(Host::Internals &host, World &output) : host_(host), output_(output) {
        std::lock_guard<std::mutex> lock(host_.mutex);
        // An output without ArrivingRows is not recorded, so claims on it return false and no rows
        // are announced.
        host_.finishing_output = output.finishing() != nullptr ? &output : nullptr;
        host_.output_written = host_.output_announced = false;
    }
    ~FinishingScope() {
        std::lock_guard<std::mutex> lock(host_.mutex);
        // From here on a claim for this world no longer matches, so writes after the render cannot
        // announce or withdraw anything.
        host_.finishing_output = nullptr;
    }
    FinishingScope(const FinishingScope &) = delete;
    FinishingScope &operator=(const FinishingScope &) = delete;

    void Done(PF_Err err) {
        ArrivingRows *rows = output_.finishing();
        if (rows == nullptr) return;
        if (err != PF_Err_NONE) {
            rows->Fail();
        } else {
            // Covers the full height, including rows that no iterate announced, such as those of a
            // render that only fills or whose rows were withdrawn.
            rows->Arrive(output_.height());
        }
    }

private:
    Host::Internals &host_;
    World &output_;
};

}  // namespace

PF_Err Host::Render(World &input, World &output, PF_Point origin, HostTime time) {
    ApplyOptions();
    ApplyTime(time);
    in_data_.output_origin_x = origin.h;
    in_data_.output_origin_y = origin.v;
    in_data_.width = input.width();
    in_data_.height = input.height();
    // The extent hint is in layer coordinates: moved by the origin it covers
    // the output buffer, less the inset on every side.
    const int64_t inset = options_.output_hint_inset;
    // With origin.h 10, width 120 and inset 2, left is -10 + 2 = -8 and right is 120 - 10 - 2 =
    // 108. The sums are 64-bit, so an extreme origin is clamped and does not overflow.
    const PF_LRect hint{Clamped(-int64_t{origin.h} + inset), Clamped(-int64_t{origin.v} + inset),
                        Clamped(int64_t{output.width()} - origin.h - inset),
                        Clamped(int64_t{output.height()} - origin.v - inset)};
    output.def()->extent_hint = hint;
    in_data_.extent_hint = hint;

    InputScope scope(*internals_, input.def());
    // Has to stand before Call, since the effect's first write, which decides whether rows are
    // announced, happens inside the command.
    FinishingScope finishing(*internals_, output);
    ParamArray params = BuildParams(params_, SecondsOf(time), input.def());
    const PF_Err err = Call(PF_Cmd_RENDER, params.data(), output.def());
    finishing.Done(err);
    return err;
}

FrameResult Host::RenderFrame(World &input, HostTime time) {
    FrameResult result;
    result.setup = FrameSetup(input, time);
    // A failed setup ends the frame with no output world, so callers must check err before using
    // output.
    if (result.setup.err != PF_Err_NONE) {
        result.err = result.setup.err;
        return result;
    }
    // A negative size from the effect becomes zero. The output takes the input's depth, so both
    // worlds of the render hold the same pixel type.
    result.output = std::make_unique<World>(std::max<A_long>(result.setup.width, 0),
                                            std::max<A_long>(result.setup.height, 0), input.depth(), options_.world);
    result.err = Render(input, *result.output, result.setup.origin, time);
    return result;
}

}  // namespace simhost
