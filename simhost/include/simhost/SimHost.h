// The simulated host: loads an effect module by path and drives it through
// its MainEntry the way a host of the effect plug-in API does, with its own
// callbacks, suites, worlds, parameter store and threaded iterator. It records
// what the effect asked of it so tests can check that everything taken was
// given back. Used by the tests, the command-line renderer and the
// benchmarks; never linked into the effect.
//
// All state lives in a Host instance: several instances may run at once on
// different threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/HostApi.h"
#include "simhost/Module.h"
#include "simhost/ParamStore.h"
#include "simhost/World.h"

namespace simhost {

// A moment in the host's time: value and step in units of 1/scale seconds.
struct HostTime {
    A_long value = 0;
    A_long step = 1;
    A_u_long scale = 30;
};

struct HostOptions {
    int threads = 0;                                        // iterator threads; 0: all hardware threads
    PF_SpecVersion version{13, 28};                         // in_data->version
    PF_RationalScale pixel_aspect{1, 1};                    // in_data->pixel_aspect_ratio
    PF_RationalScale downsample_x{1, 1};                    // in_data->downsample_x
    PF_RationalScale downsample_y{1, 1};                    // in_data->downsample_y
    std::set<std::pair<std::string, int>> withheld_suites;  // AcquireSuite fails for these
    int fail_add_param_at = -1;                             // 0-based add_param call that fails
    PF_Err add_param_error = PF_Err_OUT_OF_MEMORY;
    PF_Err fill_error = PF_Err_NONE;               // fill returns this (and still clears when 0)
    bool get_pixel_format_writes_nothing = false;  // PF_GetPixelFormat leaves the format untouched
    PF_Err color_suite_error = PF_Err_NONE;        // PF_GetFloatingPointColorFromColorDef returns this
    // Output extent hint as an inset (pixels on each side) of the full output
    // buffer; 0 covers the whole buffer.
    int output_hint_inset = 0;
    WorldOptions world;  // padding and origins of the worlds the host makes
};

// What the effect did to the host. Suite counts are keyed by (name, version).
struct CallRecord {
    std::map<std::pair<std::string, int>, int> acquired;
    std::map<std::pair<std::string, int>, int> released;
    int checkouts = 0;
    int checkins = 0;
    int add_param_calls = 0;
    int fill_calls = 0;
    int iterate_calls = 0;      // any of the three iterate suites
    int area_sample_calls = 0;  // 8, 16 and float samplers together
    int update_param_ui_calls = 0;
    PF_ParamIndex last_update_param_index = -1;
    PF_ParamDef last_update_param_def{};
    std::vector<std::pair<std::string, int>> acquire_failures;  // withheld or unknown suites asked for

    // Every suite acquired was released as often, and every checkout checked in.
    bool Balanced() const;
};

struct FrameSetupResult {
    PF_Err err = PF_Err_NONE;
    A_long width = 0;
    A_long height = 0;
    PF_Point origin{0, 0};
};

struct FrameResult {
    PF_Err err = PF_Err_NONE;
    FrameSetupResult setup;
    std::unique_ptr<World> output;  // null when frame setup failed
};

class Host {
public:
    explicit Host(const Module &module, HostOptions options = {});
    ~Host();
    Host(const Host &) = delete;
    Host &operator=(const Host &) = delete;

    HostOptions &options() { return options_; }
    PF_InData &in_data() { return in_data_; }
    PF_OutData &out_data() { return out_data_; }

    // Calls MainEntry with this host's records.
    PF_Err Call(A_long cmd, PF_ParamDef **params, PF_EffectWorld *output);

    // return_msg is handed over as it stands (text left there is the
    // effect's to append) and cleared once the answer has been read.
    PF_Err About(std::string *text);
    PF_Err GlobalSetup();
    // Declares the controls for a layer of the given size; point defaults
    // given in percent of the layer are converted to layer pixels as a host
    // does. The declared definitions seed the parameter store.
    PF_Err ParamsSetup(A_long layer_width, A_long layer_height);
    const std::vector<PF_ParamDef> &declared() const { return declared_; }
    ParamStore &params() { return params_; }
    const ParamStore &params() const { return params_; }

    // cmd is PF_Cmd_USER_CHANGED_PARAM or PF_Cmd_UPDATE_PARAMS_UI.
    PF_Err UpdateParamsUi(A_long cmd, HostTime time = {});

    FrameSetupResult FrameSetup(const World &input, HostTime time = {});
    // Renders into output, whose origin in layer space is origin.
    PF_Err Render(World &input, World &output, PF_Point origin, HostTime time = {});
    // Frame setup, an output of the size asked for at the input's depth, render.
    FrameResult RenderFrame(World &input, HostTime time = {});

    // The basic suite's AcquireSuite/ReleaseSuite with this host current,
    // recorded like the effect's own calls: lets tests and benchmarks reach
    // the host's suites outside a command.
    SPErr AcquireSuite(const char *name, int32_t version, const void **suite);
    SPErr ReleaseSuite(const char *name, int32_t version);

    CallRecord record() const;
    void ResetRecord();

    // Used by the host's callbacks; not for callers.
    struct Internals;
    Internals &internals() { return *internals_; }

private:
    void ApplyOptions();                   // in_data fields that follow options_
    void ApplyTime(const HostTime &time);  // in_data's current time

    HostOptions options_;
    const Module &module_;
    PF_InData in_data_{};
    PF_OutData out_data_{};
    std::vector<PF_ParamDef> declared_;
    ParamStore params_;
    std::unique_ptr<Internals> internals_;
};

}  // namespace simhost
