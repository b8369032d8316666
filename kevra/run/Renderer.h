// Rendering frames through the simulated host, as a host does: global
// setup and params setup once per host, then frame setup and render per
// frame. Several frames run at once with one host per worker thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "settings/Controls.h"
#include "settings/FrameRange.h"
#include "frames/FrameFiles.h"
#include "pixels/Image.h"
#include "pixels/Picture.h"
#include "png/PngBands.h"
#include "settings/Sequence.h"
#include "settings/Values.h"
#include "simhost/SimHost.h"

namespace kevra {

// A rectangle in layer pixels: the layer's own is {0, 0, width, height}.
struct Canvas {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

struct RenderSettings {
    const simhost::Module *module = nullptr;
    std::vector<ControlSetting> controls;
    std::optional<simhost::Depth> depth;  // none: follow the input
    PF_RationalScale pixel_aspect{1, 1};
    bool pixel_aspect_given = false;
    bool auto_orient = false;  // --auto-orient: a still turned as its EXIF orientation says before it renders  //
                               // --pixel-aspect; otherwise the input's own, when it states one
    PF_RationalScale downsample_x{1, 1};
    PF_RationalScale downsample_y{1, 1};
    bool keep_size = false;
    Ratio fps{30, 1};
    int jobs = 1;   // frames rendered at once
    int cores = 1;  // threads the frames at once share: the host's iterator and the PNG encoder
    bool progress = false;
    std::uint64_t memory_budget = 0;  // bytes the frames rendered at once may take together
    // The rectangle of layer space every frame is placed in (--canvas, or
    // the union of a sequence's outputs); none: each frame's whole output.
    std::optional<Canvas> canvas;
    // The whole shot the frames rendered belong to: time 0 and keys in
    // frames count from its first frame, and its canvas holds all of it.
    FrameSpan shot{0, 0};
    FrameWriteOptions output;  // --format, --background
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
    // Render of the frame set up, as the host's output world and the
    // rectangle of it the output holds: the whole enlarged output, or the
    // canvas's rectangle of it (with keep_size the layer's own); throws
    // std::runtime_error when the effect fails.
    struct Output {
        std::unique_ptr<simhost::World> world;
        int left, top, width, height;
        int layer_left = 0, layer_top = 0;  // where the rectangle's (0, 0) lies in layer pixels
    };
    // A world given in `reuse` of the output's size and depth is cleared
    // and rendered into instead of a new one (a new world's pages cost a
    // fault each); any other is freed.
    Output RenderWorld(simhost::World &input, const simhost::FrameSetupResult &setup, const simhost::HostTime &time,
                       std::unique_ptr<simhost::World> reuse = nullptr);
    // RenderWorld in two steps: the output made (cleared), then rendered into.
    Output PrepareOutput(const simhost::World &input, const simhost::FrameSetupResult &setup,
                         std::unique_ptr<simhost::World> reuse = nullptr);
    void RenderInto(simhost::World &input, Output &output, const simhost::FrameSetupResult &setup,
                    const simhost::HostTime &time);

private:
    const RenderSettings &settings_;
    simhost::Host host_;
};

// The depth a frame renders at.
simhost::Depth DepthFor(const RenderSettings &settings, SampleType input);

// The pixel aspect the host hands the effect for a layer of the colour
// description: the one it states, else square.
PF_RationalScale HostPixelAspect(const ColorDescription &color);

// The canvas that holds every frame's output: the union, in layer pixels, of
// the outputs frame setup reports at each of the times for a layer of the
// size, its sides rounded up to a multiple of step. Runs only frame setup.
Canvas UnionCanvas(const RenderSettings &settings, int layer_width, int layer_height, simhost::Depth depth,
                   const std::vector<simhost::HostTime> &times, int step = 1);

// The host's times of every frame of the settings' shot.
std::vector<simhost::HostTime> ShotTimes(const RenderSettings &settings);

// Renders every job and writes its output; a shot of several frames is
// placed in one canvas (see RenderSettings::canvas and shot). A still (jobs without input file)
// is the given still; otherwise each job reads its input. All frames must
// have the first frame's size. Frames run at once as far as the memory
// budget allows; a frame that alone needs more is refused before it is
// rendered. Throws std::runtime_error with the first error; frames written
// before it stay, none is left half-written.
// A layer rendered as a still: its world at the depth the settings ask
// for, made once, and the colour description and metadata its outputs carry.
struct Still {
    std::unique_ptr<simhost::World> world;
    ColorDescription color;
    std::shared_ptr<const ImageMetadata> metadata;
    SampleType type = SampleType::k8;  // the image's or file's
    // Set while the world's rows are still decoding (declared after the
    // world: it ends first).
    std::unique_ptr<PngWorldDecoding> decoding;
};
Still StillFromImage(const RenderSettings &settings, const Image &image);
// The file straight into the world: PNG without an image in between, other
// formats through their picture. A PNG still rendered once may return as
// soon as its world is made, its rows decoding while it renders
// (while_rendering; see StartPngWorld): the render then waits for the rows
// it samples, and fails with the file's error where they never arrive.
Still ReadStill(const RenderSettings &settings, const std::string &path, bool while_rendering = false);
// On the way out of a failed run: a damaged file is the run's error before
// any other found while it decoded (as when it was decoded first), so this
// waits for the still's decoding, if it runs, and throws its error, if any.
void ThrowStillsFileError(Still *still);

// The memory a frame in flight holds: its input (the world, and the
// picture a format other than PNG passes through), and its output for that
// frame setup (the host's world, and the image made of it unless the
// output's format encodes straight from the world).
std::uint64_t FrameInputBytes(const FrameHeader &layer, simhost::Depth depth, bool through_picture);
std::uint64_t FrameOutputBytes(const RenderSettings &settings, const FrameHeader &layer, simhost::Depth depth,
                               const simhost::FrameSetupResult &setup, const std::string &output);

// A run planned by frame setup alone, as it renders: the layer, each job's
// setup, the canvas every frame sits in (none: each keeps its whole
// output) and the most memory one frame needs.
struct ShotPlan {
    FrameHeader layer;
    simhost::Depth depth = simhost::Depth::k8;
    std::vector<simhost::FrameSetupResult> setups;
    std::optional<Canvas> canvas;
    std::uint64_t frame_bytes = 0;
    PF_RationalScale pixel_aspect{1, 1};  // handed to the effect: --pixel-aspect's, else the layer's own
};
// Reads a sequence's first frame (within budget bytes) for its layer.
ShotPlan PlanShot(const RenderSettings &settings, const std::vector<FrameJob> &jobs, Still *still,
                  std::uint64_t budget);

void RenderJobs(const RenderSettings &settings, const std::vector<FrameJob> &jobs, Still *still);

}  // namespace kevra
