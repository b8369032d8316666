/*
 * Renders one small synthetic layer through the simulated host, once for each row of a settings
 * table at each of the two depths, and returns the results as frames ready to be written or
 * compared. Each render builds its own host, runs global setup, then parameter setup, then sets
 * the controls and renders, so no host object is shared between frames. Errors are recorded in the
 * frame rather than thrown here, which makes them part of what is compared.
 */
#include "ParityFrames.h"

#include <cstring>

#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/Layers.h"

namespace parity {
namespace {

using simhost::Depth;
using simhost::World;

constexpr A_long kWidth = 37;
constexpr A_long kHeight = 23;

struct Settings {
    const char *label;
    double shear_percent;  // the Kevra control
    bool stretching;
    double height;   // percent
    double floor_y;  // layer pixels
    // Table rows that stop at floor_y take these defaults: Set Color off, opaque black (alpha
    // comes first), square pixels and no downsampling.
    bool set_color = false;
    PF_Pixel color = {255, 0, 0, 0};
    PF_RationalScale pixel_aspect = {1, 1};
    PF_RationalScale downsample_x = {1, 1};
    PF_RationalScale downsample_y = {1, 1};
};

// Rows are positional, so a new field belongs at the end of Settings with a default. Labels become
// the first word of a space-separated record and must contain no spaces.
const Settings kSettings[] = {
    {"identity", 0, true, 100, kHeight},
    {"lean", 35, true, 100, kHeight},
    {"tilt", -47.5, false, 100, 14.25},
    {"tilt-folded", 150, false, 100, 9},
    {"tilt-past-period", 470, false, 100, 11.5},
    {"mirror", 200, false, 100, 12},
    {"height-mirrored", 20, true, -65, 16.5},
    {"height-tall", -12, true, 230, 8},
    {"height-squashed", 10, true, 0.5, 20},
    {"floor-outside", 25, false, 80, -6.75},
    {"steep", 850, true, 100, kHeight},
    {"collapsed-tilt", 100, false, 100, kHeight},
    {"collapsed-height", 30, true, 0, 10},
    {"set-color", 25, true, 100, kHeight, true, {255, 10, 200, 30}},
    {"set-color-tilt", -30, false, 80, 7.5, true, {255, 250, 128, 3}},
    {"aspect-downsampled", 40, false, 100, kHeight, false, {255, 0, 0, 0}, {10, 11}, {1, 2}, {2, 3}},
};

Frame Render(const simhost::Module &module, int threads, Depth depth, const Settings &s) {
    simhost::HostOptions options;
    options.threads = threads;
    options.pixel_aspect = s.pixel_aspect;
    options.downsample_x = s.downsample_x;
    options.downsample_y = s.downsample_y;
    simhost::Host host(module, options);

    Frame frame;
    frame.label = std::string(depth == Depth::k8 ? "8bit-" : "16bit-") + s.label;
    frame.setup_err = host.GlobalSetup();
    if (frame.setup_err == PF_Err_NONE) frame.setup_err = host.ParamsSetup(kWidth, kHeight);
    // A failed setup leaves a frame with only its label and error: zero size, no pixels.
    if (frame.setup_err != PF_Err_NONE) return frame;

    simhost::ParamStore &params = host.params();
    params.SetFixed(PARAM_SHEAR, s.shear_percent);
    params.SetCheck(PARAM_STRETCHING, s.stretching);
    params.SetFixed(PARAM_HEIGHT, s.height);
    // The floor's horizontal position is fixed at 18.5, half the layer width; only its height
    // varies.
    params.SetPoint(PARAM_FLOOR, kWidth / 2.0, s.floor_y);
    params.SetCheck(PARAM_SET_COLOR, s.set_color);
    params.SetColor(PARAM_COLOR, s.color);

    World input = kevra_support::EdgedLayer(kWidth, kHeight, depth);
    simhost::FrameResult result = host.RenderFrame(input);
    // Setup succeeded above, so the field is free to carry the frame setup's error instead.
    frame.setup_err = result.setup.err;
    frame.render_err = result.err;
    frame.width = result.setup.width;
    frame.height = result.setup.height;
    frame.origin_h = result.setup.origin.h;
    frame.origin_v = result.setup.origin.v;
    frame.pixel_bytes = static_cast<int32_t>(simhost::PixelBytes(depth));
    // Without an output world, pixels stays empty while the size and errors are still reported.
    if (result.output) {
        const World &out = *result.output;
        const std::size_t row = static_cast<std::size_t>(out.width()) * simhost::PixelBytes(depth);
        frame.pixels.resize(row * static_cast<std::size_t>(out.height()));
        // Copying row by row drops any padding between the world's rows.
        for (A_long y = 0; y < out.height(); ++y)
            std::memcpy(frame.pixels.data() + row * static_cast<std::size_t>(y), out.row_bytes(y), row);
    }
    return frame;
}

}  // namespace

std::vector<Frame> RenderParityFrames(const simhost::Module &module, int threads) {
    std::vector<Frame> frames;
    // All 16 settings at 8 bits come first, then the same 16 at 16 bits: 32 frames in a fixed
    // order.
    for (Depth depth : {Depth::k8, Depth::k16})
        for (const Settings &s : kSettings) frames.push_back(Render(module, threads, depth, s));
    return frames;
}

}  // namespace parity
