#include "run/Renderer.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "pixels/PictureWorld.h"
#include "pixels/Orientation.h"
#include "pixels/Placement.h"
#include "pixels/PixelConvert.h"
#include "frames/FrameFiles.h"
#include "media/MediaModule.h"
#include "run/AddressSpace.h"
#include "run/MemoryBudget.h"
#include "png/Png.h"
#include "run/Progress.h"
#include "run/WorldPool.h"
#include "run/FramePipeline.h"

namespace kevra {
namespace {

struct EffectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void CheckHost(PF_Err err, const char *what) {
    if (err != PF_Err_NONE) {
        throw EffectError(std::string("the effect failed at ") + what + " with error " + std::to_string(err));
    }
}

}  // namespace

simhost::HostTime FrameTime(int64_t index, const Ratio &fps) {
    if (fps.num > UINT32_MAX || fps.den > INT32_MAX || index > INT32_MAX / fps.den) {
        throw std::runtime_error("frame " + std::to_string(index) +
                                 " lies beyond the host's time range at this frame rate");
    }
    simhost::HostTime time;
    time.value = static_cast<A_long>(index * fps.den);
    time.step = static_cast<A_long>(fps.den);
    time.scale = static_cast<A_u_long>(fps.num);
    return time;
}

simhost::Depth DepthFor(const RenderSettings &settings, SampleType input) {
    if (settings.depth) return *settings.depth;
    switch (input) {
        case SampleType::k8: return simhost::Depth::k8;
        case SampleType::k16: return simhost::Depth::k16;
        case SampleType::kHalf:
        case SampleType::kFloat: break;
    }
    return simhost::Depth::kFloat;
}

namespace {

// Frame setup at each of the times, on a host of its own.
std::vector<simhost::FrameSetupResult> SetupsAt(const RenderSettings &settings, const simhost::World &layer,
                                                const std::vector<simhost::HostTime> &times) {
    FrameRenderer renderer(settings, layer.width(), layer.height(), 1);
    std::vector<simhost::FrameSetupResult> setups;
    setups.reserve(times.size());
    for (const simhost::HostTime &time : times) setups.push_back(renderer.Setup(layer, time));
    return setups;
}

// The union, in layer pixels, of the outputs, its sides rounded up to a multiple of step.
Canvas CanvasOf(const std::vector<simhost::FrameSetupResult> &setups, int step) {
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const simhost::FrameSetupResult &setup : setups) {
        if (setup.width <= 0 || setup.height <= 0) continue;
        // The output's (0, 0) lies at minus its origin in layer space.
        left = std::min<int64_t>(left, -int64_t{setup.origin.h});
        top = std::min<int64_t>(top, -int64_t{setup.origin.v});
        right = std::max<int64_t>(right, int64_t{setup.width} - setup.origin.h);
        bottom = std::max<int64_t>(bottom, int64_t{setup.height} - setup.origin.v);
    }
    if (left > right) return Canvas{0, 0, step, step};  // nothing drawn at any time
    const int64_t s = std::max(step, 1);
    const int64_t width = (right - left + s - 1) / s * s, height = (bottom - top + s - 1) / s * s;
    if (width > INT32_MAX || height > INT32_MAX)
        throw std::runtime_error("the frames' outputs together span more than kevra can place in one canvas");
    return Canvas{static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
}

// The size of the image a frame's render makes for that setup.
std::pair<int, int> ResultSizeOf(const RenderSettings &settings, int layer_width, int layer_height,
                                 const simhost::FrameSetupResult &setup) {
    if (settings.canvas) return {settings.canvas->width, settings.canvas->height};
    if (settings.keep_size) return {layer_width, layer_height};
    return {std::max<A_long>(setup.width, 0), std::max<A_long>(setup.height, 0)};
}

}  // namespace

PF_RationalScale HostPixelAspect(const ColorDescription &color) {
    std::optional<PixelAspect> aspect = PixelAspectOf(color);
    // A ratio of large numbers (pHYs may hold any) as the nearest the host's fraction holds.
    if (aspect && (aspect->num > 1000000 || aspect->den > 1000000)) aspect = PixelAspectNear(aspect->value());
    if (!aspect) return PF_RationalScale{1, 1};
    return PF_RationalScale{static_cast<A_long>(aspect->num), static_cast<A_u_long>(aspect->den)};
}

Canvas UnionCanvas(const RenderSettings &settings, int layer_width, int layer_height, simhost::Depth depth,
                   const std::vector<simhost::HostTime> &times, int step) {
    // Frame setup looks at the layer's size, not its pixels.
    const simhost::World layer(layer_width, layer_height, depth);
    return CanvasOf(SetupsAt(settings, layer, times), step);
}

FrameRenderer::FrameRenderer(const RenderSettings &settings, int layer_width, int layer_height, int threads)
    : settings_(settings), host_(*settings.module) {
    simhost::HostOptions &options = host_.options();
    options.threads = threads;
    options.pixel_aspect = settings.pixel_aspect;
    options.downsample_x = settings.downsample_x;
    options.downsample_y = settings.downsample_y;
    CheckHost(host_.GlobalSetup(), "global setup");
    CheckHost(host_.ParamsSetup(layer_width, layer_height), "params setup");
    for (const ControlSetting &control : settings.controls) {
        ApplySetting(control, host_.params(), layer_width, layer_height, settings.fps, settings.shot.first);
    }
}

simhost::FrameSetupResult FrameRenderer::Setup(const simhost::World &input, const simhost::HostTime &time) {
    const simhost::FrameSetupResult setup = host_.FrameSetup(input, time);
    CheckHost(setup.err, "frame setup");
    return setup;
}

FrameRenderer::Output FrameRenderer::RenderWorld(simhost::World &input, const simhost::FrameSetupResult &setup,
                                                 const simhost::HostTime &time, std::unique_ptr<simhost::World> reuse) {
    Output output = PrepareOutput(input, setup, std::move(reuse));
    RenderInto(input, output, setup, time);
    return output;
}

FrameRenderer::Output FrameRenderer::PrepareOutput(const simhost::World &input, const simhost::FrameSetupResult &setup,
                                                   std::unique_ptr<simhost::World> reuse) {
    const A_long width = std::max<A_long>(setup.width, 0), height = std::max<A_long>(setup.height, 0);
    std::unique_ptr<simhost::World> out;
    if (reuse && reuse->width() == width && reuse->height() == height && reuse->depth() == input.depth()) {
        out = std::move(reuse);
        out->FillBytes(0);
    } else {
        reuse.reset();
        out = std::make_unique<simhost::World>(width, height, input.depth(), host_.options().world);
    }
    const A_long w = out->width(), h = out->height();
    if (!settings_.canvas && !settings_.keep_size) {
        return Output{std::move(out), 0, 0, w, h, -setup.origin.h, -setup.origin.v};
    }
    // The layer's (0, 0) sits at the output's origin: the canvas's rectangle
    // of the output (with keep_size the layer's own), with transparency where
    // the output does not reach.
    const Canvas canvas = settings_.canvas ? *settings_.canvas : Canvas{0, 0, input.width(), input.height()};
    return Output{std::move(out),
                  setup.origin.h + canvas.left,
                  setup.origin.v + canvas.top,
                  canvas.width,
                  canvas.height,
                  canvas.left,
                  canvas.top};
}

void FrameRenderer::RenderInto(simhost::World &input, Output &output, const simhost::FrameSetupResult &setup,
                               const simhost::HostTime &time) {
    CheckHost(host_.Render(input, *output.world, setup.origin, time), "render");
}

namespace {

std::uint64_t WorldBytes(std::uint64_t width, std::uint64_t height, simhost::Depth depth) {
    return height * (width * simhost::PixelBytes(depth) + 32);
}
std::uint64_t ImageBytes(std::uint64_t width, std::uint64_t height, bool floats) {
    return width * height * 4 * (floats ? sizeof(float) : sizeof(uint16_t));
}
// What the image library's encoder holds beside the image: a float copy
// for the colour conversion, its own copy in the file's sample type and
// the encoded file in memory (38 to 54 bytes a pixel measured, by format,
// for EXR, TIFF, DPX and JPEG).
std::uint64_t LibraryEncodeBytes(std::uint64_t width, std::uint64_t height) { return width * height * 56; }

}  // namespace

std::uint64_t FrameInputBytes(const FrameHeader &layer, simhost::Depth depth, bool through_picture) {
    const auto w = static_cast<std::uint64_t>(layer.width), h = static_cast<std::uint64_t>(layer.height);
    // Formats other than PNG pass through their picture on the way.
    return WorldBytes(w, h, depth) +
           (through_picture ? ImageBytes(w, h, layer.type == SampleType::kHalf || layer.type == SampleType::kFloat)
                            : 0);
}

std::uint64_t FrameOutputBytes(const RenderSettings &settings, const FrameHeader &layer, simhost::Depth depth,
                               const simhost::FrameSetupResult &setup, const std::string &output) {
    // The host's world, and the image made of it unless the output's format
    // encodes straight from the world.
    const bool image_too = !FrameEncodesFromWorld(output, settings.output);
    const auto [w, h] = ResultSizeOf(settings, layer.width, layer.height, setup);
    const auto width = static_cast<std::uint64_t>(w), height = static_cast<std::uint64_t>(h);
    return WorldBytes(static_cast<std::uint64_t>(std::max<A_long>(setup.width, 0)),
                      static_cast<std::uint64_t>(std::max<A_long>(setup.height, 0)), depth) +
           (image_too ? ImageBytes(width, height, depth == simhost::Depth::kFloat) : 0) +
           (FrameEncodesThroughLibrary(output, settings.output) ? LibraryEncodeBytes(width, height) : 0);
}

namespace {

const char *DepthName(simhost::Depth depth) {
    switch (depth) {
        case simhost::Depth::k8: return "8 bits";
        case simhost::Depth::k16: return "16 bits";
        case simhost::Depth::kFloat: return "float";
    }
    return "";
}

// `limited`: the budget is what an address-space limit leaves.
[[noreturn]] void RefuseFrame(const FrameJob &job, bool single, const simhost::FrameSetupResult &setup,
                              simhost::Depth depth, std::uint64_t needed, std::uint64_t budget, bool limited) {
    throw std::runtime_error((single ? std::string() : "frame " + std::to_string(job.number) + ": ") +
                             "the effect's output is " + std::to_string(setup.width) + " x " +
                             std::to_string(setup.height) + " pixels at " + DepthName(depth) + ", which needs " +
                             FormatBytes(needed) + " of memory, more than the budget of " + FormatBytes(budget) +
                             (limited ? " the address-space limit leaves (raise it with ulimit -v, or lower Kevra or "
                                        "Height)"
                                      : " (raise it with --memory, or lower Kevra or Height)"));
}

// Whether a sequence's frames are read straight into their worlds, as PNG
// files not linearized on the way in are.
bool ReadsStraightIntoWorlds(const std::string &first_input, const ColorSettings &colors) {
    return IsPngFrame(first_input) && !(colors.linear_light && !colors.raw);
}

// A sequence's frame, straight into a world (`reuse`, or a new one: see
// ReadPngWorld, and its `storage`), refused before its pixels are read when
// its size is not the first frame's; other formats than PNG through their
// picture.
std::unique_ptr<simhost::World> ReadSequenceWorld(const FrameJob &job, const FrameHeader &first, simhost::Depth depth,
                                                  const ColorSettings &colors, ColorDescription *color,
                                                  std::shared_ptr<const ImageMetadata> *metadata,
                                                  std::uint64_t max_world_bytes, PngFrameStorage *storage = nullptr,
                                                  std::unique_ptr<simhost::World> reuse = nullptr) {
    // Linearized on the way in: through the picture, whatever the format.
    const bool linear_light = colors.linear_light && !colors.raw;
    auto refuse = [&](int width, int height) {
        CheckSequenceFrameSize(job.input, width, height, first.width, first.height);
    };
    if (!IsPngFrame(job.input) || linear_light) {
        reuse.reset();
        const FrameHeader header = ReadFrameHeader(job.input);
        refuse(header.width, header.height);
        Picture input = ReadFrameFile(job.input, static_cast<std::size_t>(max_world_bytes));
        refuse(input.width, input.height);
        *metadata = input.metadata;
        *color = input.ints.color;
        ConvertInput(input, colors);
        return std::make_unique<simhost::World>(PictureToWorld(input, depth));
    }
    return ReadPngFrameWorld(
        job.input,
        [&](const PngHeader &h) {
            refuse(h.width, h.height);
            return depth;
        },
        color, max_world_bytes, storage, std::move(reuse));
}

}  // namespace

Still StillFromImage(const RenderSettings &settings, const Image &image) {
    Still still;
    still.type = image.bits == 16 ? SampleType::k16 : SampleType::k8;
    still.color = image.color;
    if (InputNeedsConversion(settings.output.color, image.color)) {
        Picture picture = PictureOf(image);
        ConvertInput(picture, settings.output.color);
        still.world = std::make_unique<simhost::World>(PictureToWorld(picture, DepthFor(settings, still.type)));
        return still;
    }
    still.world.reset(new simhost::World(ToWorld(image, DepthFor(settings, still.type))));
    return still;
}

Still ReadStill(const RenderSettings &settings, const std::string &path, bool while_rendering) {
    Still still;
    if (!IsPngFrame(path) || (settings.output.color.linear_light && !settings.output.color.raw)) {
        Picture picture =
            ReadFrameFile(path, settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
        if (settings.auto_orient) picture = Oriented(picture, picture.ints.color.orientation);
        still.type = picture.type;
        still.metadata = picture.metadata;
        still.color = picture.ints.color;
        ConvertInput(picture, settings.output.color);
        still.world = std::make_unique<simhost::World>(PictureToWorld(picture, DepthFor(settings, picture.type)));
        return still;
    }
    auto depth = [&](const PngHeader &h) {
        still.type = h.bits == 16 ? SampleType::k16 : SampleType::k8;
        return DepthFor(settings, h.bits == 16 ? SampleType::k16 : SampleType::k8);
    };
    const std::uint64_t budget = settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget();
    still.world = while_rendering ? StartPngFrameWorld(path, depth, &still.color, budget, &still.decoding)
                                  : ReadPngFrameWorld(path, depth, &still.color, budget);
    return still;
}

void ThrowStillsFileError(Still *still) {
    if (still != nullptr && still->decoding) still->decoding->Finish();
}

namespace {

// A frame in flight: its input (its own world, or the still's), the colour
// description and metadata its output carries, and once rendered its output.
struct Frame : PipelineFrame {
    std::unique_ptr<simhost::World> own;
    simhost::World *world = nullptr;
    ColorDescription color;
    std::shared_ptr<const ImageMetadata> metadata;
    FrameRenderer::Output output;
    bool written = false;  // written while it rendered
};

// What a run keeps from frame to frame beside the frames in flight, its
// bytes set aside from their budget: output worlds, input worlds and the
// storage frames' files are read whole into, each so many (see WorldPool).
struct KeptForFrames {
    std::size_t outputs = 0;
    std::size_t inputs = 0;
    std::size_t reads = 0;
    std::uint64_t read_bytes = 0;  // each read storage's
    std::uint64_t bytes = 0;       // all of them together
};

// What the pipeline does to each frame of a run: its share of the budget
// from the run's plan, the read, the render on the lane's own host, the write.
class RenderStages : public FrameStages {
public:
    RenderStages(const RenderSettings &settings, const std::vector<FrameJob> &jobs, Still *still,
                 const FrameHeader &first, simhost::Depth depth, std::vector<simhost::FrameSetupResult> plan, int lanes,
                 int host_threads, std::uint64_t budget, bool budget_limited, Progress &progress,
                 const KeptForFrames &kept)
        : settings_(settings),
          jobs_(jobs),
          still_(still),
          first_(first),
          depth_(depth),
          plan_(std::move(plan)),
          lanes_(lanes),
          host_threads_(host_threads),
          budget_(budget),
          budget_limited_(budget_limited),
          progress_(progress),
          renderers_(static_cast<std::size_t>(lanes)),
          kept_(kept.outputs),
          inputs_(kept.inputs),
          reads_(kept.reads, kept.read_bytes) {
        input_bytes_ = FrameInputBytes(first, depth, still == nullptr && !IsPngFrame(jobs.front().input));
    }

    std::uint64_t Need(std::size_t k) override {
        const std::uint64_t need = input_bytes_ + OutputBytes(plan_[k], jobs_[k]);
        if (need > budget_) RefuseFrame(jobs_[k], jobs_.size() == 1, plan_[k], depth_, need, budget_, budget_limited_);
        return need;
    }

    std::unique_ptr<PipelineFrame> Read(std::size_t k) override {
        auto frame = std::make_unique<Frame>();
        if (still_ == nullptr) {
            const ReadStorages::Loan storage = reads_.Lend();
            frame->own = ReadSequenceWorld(jobs_[k], first_, depth_, settings_.output.color, &frame->color,
                                           &frame->metadata, budget_, storage.get(), inputs_.Take());
            frame->world = frame->own.get();
            return frame;
        }
        // Frames rendered at once each render from a copy of the still.
        if (lanes_ > 1) frame->own = std::make_unique<simhost::World>(*still_->world);
        frame->world = lanes_ > 1 ? frame->own.get() : still_->world.get();
        frame->color = still_->color;
        frame->metadata = still_->metadata;
        return frame;
    }

    std::uint64_t Render(int lane, std::size_t k, PipelineFrame &pipeline_frame) override {
        Frame &frame = static_cast<Frame &>(pipeline_frame);
        std::unique_ptr<FrameRenderer> &renderer = renderers_[static_cast<std::size_t>(lane)];
        if (!renderer)
            renderer = std::make_unique<FrameRenderer>(settings_, first_.width, first_.height, host_threads_);
        const FrameJob &job = jobs_[k];
        const simhost::HostTime time = FrameTime(job.index, settings_.fps);
        try {
            const simhost::FrameSetupResult setup = renderer->Setup(*frame.world, time);
            // The share was taken for the output the run's plan found.
            if (OutputBytes(setup, job) > OutputBytes(plan_[k], job)) {
                throw EffectError("frame setup asked for a larger output than it did for the same frame before");
            }
            if (still_ != nullptr && still_->decoding) {
                RenderWhileDecoding(*renderer, frame, k, setup, time);
            } else {
                frame.output = renderer->RenderWorld(*frame.world, setup, time, kept_.Take());
            }
        } catch (const EffectError &e) {
            if (jobs_.size() == 1) throw;
            throw std::runtime_error("frame " + std::to_string(job.number) + ": " + e.what());
        }
        if (still_ == nullptr) inputs_.Keep(std::move(frame.own));
        frame.own.reset();
        frame.world = nullptr;
        return input_bytes_;
    }

    void Write(std::size_t k, PipelineFrame &pipeline_frame) override {
        Frame &frame = static_cast<Frame &>(pipeline_frame);
        if (!frame.written) WriteOutput(k, frame, nullptr);
        kept_.Keep(std::move(frame.output.world));
        progress_.FrameDone();
    }

    // A still by its output, a sequence's frame by its number and input.
    std::string FrameName(std::size_t k) const override {
        const FrameJob &job = jobs_[k];
        const std::string &file = job.input.empty() ? job.output : job.input;
        return jobs_.size() == 1 ? file : "frame " + std::to_string(job.number) + " (" + file + ")";
    }

private:
    void WriteOutput(std::size_t k, const Frame &frame, const RowsInFlight *in_flight) {
        const FrameRenderer::Output &o = frame.output;
        WriteFrameFromWorld(jobs_[k].output, *o.world, o.left, o.top, o.width, o.height,
                            PlacedInLayer(frame.color, o.layer_left, o.layer_top, first_.width, first_.height),
                            frame.metadata, first_.type == SampleType::kHalf, settings_.output, in_flight);
    }

    // The still rendered while its file decodes (ReadStill's
    // while_rendering): the host's sampler waits for the rows it needs, and
    // an output encoded straight from the world is encoded on a thread of
    // its own from the rows of output as the host announces them, and
    // committed once the render and the decoding have both succeeded. The
    // file's error, should it fail, is the frame's, before the render's.
    void RenderWhileDecoding(FrameRenderer &renderer, Frame &frame, std::size_t k,
                             const simhost::FrameSetupResult &setup, const simhost::HostTime &time) {
        PngWorldDecoding &decoding = *still_->decoding;
        frame.output = renderer.PrepareOutput(*frame.world, setup);
        simhost::World &out = *frame.output.world;
        simhost::ArrivingRows finishing(out.height());
        std::exception_ptr write_error;
        std::thread writer;
        if (FrameEncodesFromWorld(jobs_[k].output, settings_.output)) {
            out.set_finishing(&finishing);
            try {
                writer = std::thread([&] {
                    const RowsInFlight in_flight{&finishing, [&decoding] { decoding.Finish(); }};
                    try {
                        WriteOutput(k, frame, &in_flight);
                    } catch (...) {
                        write_error = std::current_exception();
                    }
                });
            } catch (const std::system_error &) {
                // No thread to be had: written once rendered.
            }
        }
        auto settle = [&] {
            finishing.Fail();  // unless the render announced them all (it fails them when it fails)
            if (writer.joinable()) writer.join();
            out.set_finishing(nullptr);
            decoding.Finish();
        };
        try {
            renderer.RenderInto(*frame.world, frame.output, setup, time);
        } catch (...) {
            settle();
            throw;
        }
        const bool writing = writer.joinable();
        settle();
        // Rows withdrawn (the effect wrote its output twice) are written again now that they are final.
        if (write_error && !finishing.withdrawn()) std::rethrow_exception(write_error);
        frame.written = writing && !write_error;
    }

    std::uint64_t OutputBytes(const simhost::FrameSetupResult &setup, const FrameJob &job) const {
        return FrameOutputBytes(settings_, first_, depth_, setup, job.output);
    }

    const RenderSettings &settings_;
    const std::vector<FrameJob> &jobs_;
    Still *still_;
    const FrameHeader first_;
    const simhost::Depth depth_;
    const std::vector<simhost::FrameSetupResult> plan_;  // each frame's setup, found before any is read
    const int lanes_;
    const int host_threads_;
    const std::uint64_t budget_;
    const bool budget_limited_;
    Progress &progress_;
    std::uint64_t input_bytes_ = 0;
    std::vector<std::unique_ptr<FrameRenderer>> renderers_;  // one host per lane, made on its thread
    WorldPool kept_;                                         // output worlds written, for the next frames
    WorldPool inputs_;                                       // input worlds rendered, for the next frames' files
    ReadStorages reads_;                                     // storage the frames' files are read whole into
};

}  // namespace

namespace {

// How a run's frames share the cores.
PipelineShape ChooseShape(const RenderSettings &settings, std::size_t frames, bool sequence) {
    PipelineShape shape;
    shape.lanes = static_cast<int>(std::min<int64_t>(std::max(settings.jobs, 1), static_cast<int64_t>(frames)));
    const int cores = std::max(settings.cores, 1);
    // With fewer frames at once than cores, each frame's serial parts (its
    // file's decoding, the end of its render and of its encoding) would
    // leave cores idle: readers decode the next frames meanwhile, and each
    // lane's writer encodes its last frame while the lane renders the next.
    // With a frame per core (the default) every core has its frame, which
    // measured as fast as any other shape for the least CPU time (the
    // figures are in bench/README.md).
    if (shape.lanes < cores) {
        shape.write_behind = frames > 1;
        if (sequence) {
            // A PNG decodes on one thread in about the time the rest of its
            // frame takes on all of them: several readers keep ahead of a
            // lane, a reader per three cores (bench/README.md).
            shape.readers = std::max(1, (cores + 2) / 3);
            shape.ahead = shape.readers + shape.lanes;
        }
    }
    return shape;
}

// What the run keeps from frame to frame, where the budget has room for it
// beside the frames at once, in this order: a lane's output world for its
// next frame; a lane's input world, for a sequence read straight into
// worlds; storage for each read at once to read a file whole into (its rows
// and a file as large as they, twice the input world), which spares libpng's
// row-by-row inflating and unfiltering: one a reader, or with the lanes
// reading their own frames one for every three lanes, whose reads (about a
// tenth of a frame's time) seldom overlap more; a read that finds none lent
// streams. At 1080p the photo-like sequence's peak fell from 430 - 480 MB
// to 350 MB so, its CPU within 1 % (bench/README.md).
KeptForFrames KeptWithin(const RenderSettings &settings, const std::vector<FrameJob> &jobs, bool sequence,
                         const FrameHeader &first, simhost::Depth depth, const ShotPlan &plan,
                         const PipelineShape &shape, std::uint64_t budget) {
    KeptForFrames kept;
    if (jobs.size() < 2) return kept;
    const std::uint64_t frames = plan.frame_bytes * static_cast<std::uint64_t>(shape.lanes);
    const auto lanes = static_cast<std::size_t>(shape.lanes);
    auto keep = [&](std::uint64_t each, std::size_t most) {
        const std::size_t slots = WorldPool::SlotsWithin(budget - kept.bytes, frames, each, most);
        kept.bytes += slots * each;
        return slots;
    };
    std::uint64_t output_world = 0;
    for (const simhost::FrameSetupResult &setup : plan.setups) {
        output_world =
            std::max(output_world, WorldBytes(static_cast<std::uint64_t>(std::max<A_long>(setup.width, 0)),
                                              static_cast<std::uint64_t>(std::max<A_long>(setup.height, 0)), depth));
    }
    kept.outputs = keep(output_world, lanes);
    if (!sequence || !ReadsStraightIntoWorlds(jobs.front().input, settings.output.color)) return kept;
    const std::uint64_t input_world =
        WorldBytes(static_cast<std::uint64_t>(first.width), static_cast<std::uint64_t>(first.height), depth);
    kept.inputs = keep(input_world, lanes);
    kept.read_bytes = 2 * input_world;
    kept.reads = keep(kept.read_bytes, shape.readers > 0 ? static_cast<std::size_t>(shape.readers) : (lanes + 2) / 3);
    return kept;
}

}  // namespace

std::vector<simhost::HostTime> ShotTimes(const RenderSettings &settings) {
    std::vector<simhost::HostTime> times;
    times.reserve(static_cast<std::size_t>(settings.shot.count()));
    for (int64_t i = 0; i < settings.shot.count(); ++i) times.push_back(FrameTime(i, settings.fps));
    return times;
}

ShotPlan PlanShot(const RenderSettings &requested, const std::vector<FrameJob> &jobs, Still *still,
                  std::uint64_t budget) {
    RenderSettings settings = requested;
    ShotPlan plan;
    if (jobs.empty()) return plan;
    const bool sequence = still == nullptr;
    plan.layer = sequence ? ReadFrameHeader(jobs.front().input)
                          : FrameHeader{still->world->width(), still->world->height(), still->type};
    plan.depth = DepthFor(settings, plan.layer.type);
    {
        // A sequence's layer is its first frame, decoded: a header alone
        // (a few bytes claiming 12000 x 12000 floats) never sizes memory.
        std::unique_ptr<simhost::World> layer;
        ColorDescription color = sequence ? ColorDescription() : still->color;
        if (sequence) {
            std::shared_ptr<const ImageMetadata> metadata;
            layer = ReadSequenceWorld(jobs.front(), plan.layer, plan.depth, settings.output.color, &color, &metadata,
                                      budget);
        }
        // The host hands the effect the layer's pixel aspect, as its file states it.
        if (!settings.pixel_aspect_given) settings.pixel_aspect = HostPixelAspect(color);
        plan.pixel_aspect = settings.pixel_aspect;
        const simhost::World &input = sequence ? *layer : *still->world;
        FrameRenderer renderer(settings, plan.layer.width, plan.layer.height, 1);
        plan.setups.reserve(jobs.size());
        for (const FrameJob &job : jobs) {
            try {
                plan.setups.push_back(renderer.Setup(input, FrameTime(job.index, settings.fps)));
            } catch (const EffectError &e) {
                if (jobs.size() == 1) throw;
                throw std::runtime_error("frame " + std::to_string(job.number) + ": " + e.what());
            }
        }
    }
    plan.canvas = settings.canvas;
    // The canvas of the whole shot, not of the frames rendered: any part of
    // a shot renders the frames the whole would.
    if (settings.shot.count() > 1 && !settings.canvas && !settings.keep_size) {
        plan.canvas = UnionCanvas(settings, plan.layer.width, plan.layer.height, plan.depth, ShotTimes(settings));
    }
    RenderSettings placed = settings;
    placed.canvas = plan.canvas;
    const std::uint64_t input = FrameInputBytes(plan.layer, plan.depth, sequence && !IsPngFrame(jobs.front().input));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        plan.frame_bytes = std::max(
            plan.frame_bytes, input + FrameOutputBytes(placed, plan.layer, plan.depth, plan.setups[i], jobs[i].output));
    }
    return plan;
}

void RenderJobs(const RenderSettings &requested, const std::vector<FrameJob> &jobs, Still *still) {
    if (jobs.empty()) return;
    const bool sequence = still == nullptr;
    // The layer's size and depth come from the still or the first frame.
    const FrameHeader first = sequence ? ReadFrameHeader(jobs.front().input)
                                       : FrameHeader{still->world->width(), still->world->height(), still->type};
    const simhost::Depth depth = DepthFor(requested, first.type);
    RenderSettings settings = requested;
    if (settings.output.color.linear_light && !settings.output.color.raw &&
        (first.type == SampleType::k8 || first.type == SampleType::k16)) {
        settings.output.linear_light_input = first.type;
    }

    const AddressSpace space = LimitAddressSpace();
    const std::uint64_t asked = settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget();

    Progress progress(static_cast<int64_t>(jobs.size()), settings.progress);
    // Every frame's output, from frame setup alone, before any frame is read
    // (once the progress is counted, so that Ctrl-C here is reported too):
    // each frame's share of the budget, and a sequence's one canvas.
    ShotPlan plan = PlanShot(settings, jobs, still, asked);
    // As many frames at once as asked, fewer when their threads and frames
    // do not fit an address-space limit.
    const WorkerFit fit =
        FitWorkers(settings.jobs, settings.cores, asked, plan.frame_bytes, space, [&](int lanes, int cores) {
            RenderSettings fewer = settings;
            fewer.jobs = lanes;
            fewer.cores = cores;
            return ChooseShape(fewer, jobs.size(), sequence);
        });
    settings.jobs = fit.lanes;
    settings.cores = fit.cores;
    const PipelineShape shape = ChooseShape(settings, jobs.size(), sequence);
    // The cores are shared out among the frames at once: one frame alone
    // spreads its rows over all of them, in the host's iterator and in the
    // PNG encoder's bands; with as many frames as cores each has one.
    const int host_threads = std::max(1, std::max(settings.cores, 1) / shape.lanes);
    SetPngEncoding(PngEncoding{settings.output.png_compression, host_threads});
    SetImageLibraryThreads(host_threads);
    const KeptForFrames kept = KeptWithin(settings, jobs, sequence, first, depth, plan, shape, fit.budget);
    MemoryBudget budget(fit.budget - kept.bytes);
    settings.canvas = plan.canvas;
    settings.pixel_aspect = plan.pixel_aspect;
    RenderStages stages(settings, jobs, still, first, depth, std::move(plan.setups), shape.lanes, host_threads,
                        budget.total(), fit.budget < asked, progress, kept);
    try {
        RunPipeline(jobs.size(), shape, budget, stages);
    } catch (...) {
        progress.Abandon();
        throw;
    }
    progress.Finish();
}

}  // namespace kevra
