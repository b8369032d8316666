// Rendering frames through the simulated host, as a host does: global
// setup and params setup once per host, then frame setup and render per
// frame. Several frames run at once with one host per worker thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "Controls.h"
#include "Image.h"
#include "PngBands.h"
#include "Sequence.h"
#include "Values.h"
#include "simhost/SimHost.h"

namespace kevra {

struct RenderSettings {
    const simhost::Module *module = nullptr;
    std::vector<ControlSetting> controls;
    std::optional<simhost::Depth> depth;  // none: follow the input
    PF_RationalScale pixel_aspect{1, 1};
    PF_RationalScale downsample_x{1, 1};
    PF_RationalScale downsample_y{1, 1};
    bool keep_size = false;
    Ratio fps{30, 1};
    int jobs = 1;     // frames rendered at once
    int cores = 1;    // threads the frames at once share: the host's iterator and the PNG encoder
    PngCompression compression = PngCompression::kDefault;
    bool progress = false;
    std::uint64_t memory_budget = 0;  // bytes the frames rendered at once may take together
};

// The host's time of a frame index at the frame rate; throws when the host's
// 32-bit time cannot hold it.
simhost::HostTime FrameTime(int64_t index, const Ratio &fps);

// One host with the effect set up for a layer of the given size and the
// settings' control values.
class FrameRenderer {
public:
    FrameRenderer(const RenderSettings &settings, int layer_width, int layer_height, int threads);
    // Frame setup of one frame: the output's size and origin; throws
    // std::runtime_error when the effect fails.
    simhost::FrameSetupResult Setup(const simhost::World &input, const simhost::HostTime &time);
    // Render of the frame set up; throws std::runtime_error when the effect
    // fails. The result is the whole enlarged output, or with keep_size the
    // layer's own rectangle of it.
    Image Render(simhost::World &input, const simhost::FrameSetupResult &setup, const simhost::HostTime &time);
    // The same render as the host's output world and the rectangle of it
    // that Render would make the image of.
    struct Output {
        std::unique_ptr<simhost::World> world;
        int left, top, width, height;
    };
    Output RenderWorld(simhost::World &input, const simhost::FrameSetupResult &setup, const simhost::HostTime &time);
    // The size of the image Render returns for that setup.
    std::pair<int, int> ResultSize(const simhost::World &input, const simhost::FrameSetupResult &setup) const;

private:
    const RenderSettings &settings_;
    simhost::Host host_;
};

// The depth a frame renders at.
simhost::Depth DepthFor(const RenderSettings &settings, int input_bits);

// Renders every job and writes its output. A still (jobs without input file)
// is the given still; otherwise each job reads its input. All frames must
// have the first frame's size. Frames run at once as far as the memory
// budget allows; a frame that alone needs more is refused before it is
// rendered. Throws std::runtime_error with the first error; frames written
// before it stay, none is left half-written.
// A layer rendered as a still: its world at the depth the settings ask
// for, made once, and the colour description its outputs carry.
struct Still {
    std::unique_ptr<simhost::World> world;
    ColorDescription color;
    int bits = 8;  // the image's or file's
};
Still StillFromImage(const RenderSettings &settings, const Image &image);
// The file straight into the world, without an image in between.
Still ReadStill(const RenderSettings &settings, const std::string &path);

void RenderJobs(const RenderSettings &settings, const std::vector<FrameJob> &jobs, Still *still);

}  // namespace kevra
