// A simulated host with the effect loaded, set up (global setup and params
// setup) for a layer of width x height, and the controls set by name.
#pragma once

#include "params/ParamTable.h"
#include "simhost/SimHost.h"

namespace kevra_support {

struct EffectHost {
    simhost::Host host;
    A_long width, height;
    PF_Err setup_err;  // the first error of global setup and params setup

    explicit EffectHost(A_long w = 40, A_long h = 30, simhost::HostOptions options = {});

    simhost::ParamStore &params() { return host.params(); }
    void Shear(double percent) { params().SetFixed(PARAM_SHEAR, percent); }
    void Height(double percent) { params().SetFixed(PARAM_HEIGHT, percent); }
    void Stretching(bool on) { params().SetCheck(PARAM_STRETCHING, on); }
    void SetColor(bool on) { params().SetCheck(PARAM_SET_COLOR, on); }
    void Color(PF_Pixel color) { params().SetColor(PARAM_COLOR, color); }
    void Floor(double x, double y) { params().SetPoint(PARAM_FLOOR, x, y); }
};

}  // namespace kevra_support
