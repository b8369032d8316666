/*
 * Runs an effect over a list of frame jobs and writes the results, several frames at once within a
 * memory budget. RenderJobs takes the layer's size and depth from the still or the first frame,
 * may work out a canvas shared by the frames, then lets workers claim jobs from an atomic counter.
 * Each worker has its own FrameRenderer and takes a frame through input, Setup, RenderWorld and
 * writing. The workers share the budget, the progress bar and the first error, which keeps the
 * others from starting more frames and is thrown to the caller after the joins.
 */
#include "Renderer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "PictureWorld.h"
#include "PixelConvert.h"
#include "Formats.h"
#include "MemoryBudget.h"
#include "Png.h"
#include "Progress.h"

namespace kevra {
namespace {

// Failures reported by the effect have their own type, so that the frame loop in RenderJobs can
// put the frame number in front of these alone.
struct EffectError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void CheckHost(PF_Err err, const char *what) {
    if (err != PF_Err_NONE) {
        throw EffectError(std::string("the effect failed at ") + what + " with error " + std::to_string(err));
    }
}

// The first error of any worker, and the signal for the others to stop.
class FirstError {
public:
    // Only the first caller's message is kept. The flag goes up before the text is stored, so
    // failed() being true does not mean that message() can be read yet.
    void Set(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_.exchange(true)) message_ = message;
    }
    bool failed() const { return failed_.load(); }
    // Takes no lock: read it only once the workers have been joined, as RenderJobs does.
    const std::string &message() const { return message_; }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    std::string message_;
};

}  // namespace

simhost::HostTime FrameTime(int64_t index, const Ratio &fps) {
    // Tested by division, because index * fps.den could itself overflow. At 30000/1001 the last
    // index accepted is 2147483647 / 1001 = 2145338.
    if (fps.num > UINT32_MAX || fps.den > INT32_MAX || index > INT32_MAX / fps.den) {
        throw std::runtime_error("frame " + std::to_string(index) +
                                 " lies beyond the host's time range at this frame rate");
    }
    simhost::HostTime time;
    // A time is value / scale seconds, which keeps fractional rates exact: frame 100 at 30000/1001
    // gives value 100100, step 1001 and scale 30000, about 3.337 seconds.
    time.value = static_cast<A_long>(index * fps.den);
    time.step = static_cast<A_long>(fps.den);
    time.scale = static_cast<A_u_long>(fps.num);
    return time;
}

simhost::Depth DepthFor(const RenderSettings &settings, SampleType input) {
    // A depth asked for in the settings wins over the input's own. Otherwise half and float
    // samples both end up in a float world.
    if (settings.depth) return *settings.depth;
    switch (input) {
        case SampleType::k8: return simhost::Depth::k8;
        case SampleType::k16: return simhost::Depth::k16;
        case SampleType::kHalf:
        case SampleType::kFloat: break;
    }
    return simhost::Depth::kFloat;
}

// Finds the smallest rectangle in layer space that holds the outputs at all the given times, then
// rounds its size up to a multiple of step. Only frame setup is run for each time, no rendering.
Canvas UnionCanvas(const RenderSettings &settings, int layer_width, int layer_height, simhost::Depth depth,
                   const std::vector<simhost::HostTime> &times, int step) {
    FrameRenderer renderer(settings, layer_width, layer_height, 1);
    // Frame setup looks at the layer's size, not its pixels.
    const simhost::World layer(layer_width, layer_height, depth);
    int64_t left = INT64_MAX, top = INT64_MAX, right = INT64_MIN, bottom = INT64_MIN;
    for (const simhost::HostTime &time : times) {
        const simhost::FrameSetupResult setup = renderer.Setup(layer, time);
        // An empty output has no pixels to cover; counting its origin could stretch the canvas for
        // nothing.
        if (setup.width <= 0 || setup.height <= 0) continue;
        // The output's (0, 0) lies at minus its origin in layer space.
        left = std::min<int64_t>(left, -int64_t{setup.origin.h});
        top = std::min<int64_t>(top, -int64_t{setup.origin.v});
        // An output 140 wide with an origin.h of 20 gives left = -20 and right = 140 - 20 = 120.
        // The arithmetic is 64-bit because these differences can leave the 32-bit range.
        right = std::max<int64_t>(right, int64_t{setup.width} - setup.origin.h);
        bottom = std::max<int64_t>(bottom, int64_t{setup.height} - setup.origin.v);
    }
    // Left is still above right only if no output was counted. This has to be tested before the
    // subtraction below, which would overflow on the starting values.
    if (left > right) return Canvas{0, 0, step, step};  // nothing drawn at any time
    const int64_t s = std::max(step, 1);
    // The rounding adds to the right and bottom only, so left and top stay exact: a span of 140
    // with a step of 16 becomes (140 + 15) / 16 * 16 = 144.
    const int64_t width = (right - left + s - 1) / s * s, height = (bottom - top + s - 1) / s * s;
    if (width > INT32_MAX || height > INT32_MAX) throw std::runtime_error("the frames' outputs together span more than kevra can place in one canvas");
    return Canvas{static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)};
}

// Brings the effect to the point where frames can be set up. The options are filled in before
// global setup, and params setup comes before the controls, which are applied to the host's
// parameters. A failing setup throws, so a constructed renderer has passed both.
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
        ApplySetting(control, host_.params(), layer_width, layer_height, settings.fps);
    }
}

simhost::FrameSetupResult FrameRenderer::Setup(const simhost::World &input, const simhost::HostTime &time) {
    const simhost::FrameSetupResult setup = host_.FrameSetup(input, time);
    CheckHost(setup.err, "frame setup");
    return setup;
}

// The size of the finished frame: the shared canvas if there is one, else the layer's size with
// keep_size, else the effect's own output with negative sides taken as 0.
std::pair<int, int> FrameRenderer::ResultSize(const simhost::World &input,
                                              const simhost::FrameSetupResult &setup) const {
    if (settings_.canvas) return {settings_.canvas->width, settings_.canvas->height};
    if (settings_.keep_size) return {input.width(), input.height()};
    return {std::max<A_long>(setup.width, 0), std::max<A_long>(setup.height, 0)};
}

// Renders into a world of the setup's size and returns it with the rectangle to take from it. The
// cutting is left to the caller, so that a format able to encode from the world needs no image in
// between. The rectangle may begin at negative coordinates or reach past the world's edges.
FrameRenderer::Output FrameRenderer::RenderWorld(simhost::World &input, const simhost::FrameSetupResult &setup,
                                                 const simhost::HostTime &time, std::unique_ptr<simhost::World> reuse) {
    const A_long width = std::max<A_long>(setup.width, 0), height = std::max<A_long>(setup.height, 0);
    std::unique_ptr<simhost::World> out;
    // An old world is used again only when size and depth both match, and is zeroed so that
    // nothing of its former frame shows through.
    if (reuse && reuse->width() == width && reuse->height() == height && reuse->depth() == input.depth()) {
        out = std::move(reuse);
        out->FillBytes(0);
    } else {
        // Frees the unsuitable world first, so that the two do not take up memory together.
        reuse.reset();
        out = std::make_unique<simhost::World>(width, height, input.depth(), host_.options().world);
    }
    CheckHost(host_.Render(input, *out, setup.origin, time), "render");
    const A_long w = out->width(), h = out->height();
    if (!settings_.canvas && !settings_.keep_size) return Output{std::move(out), 0, 0, w, h};
    // The layer's (0, 0) sits at the output's origin: the canvas's rectangle
    // of the output (with keep_size the layer's own), with transparency where
    // the output does not reach.
    const Canvas canvas = settings_.canvas ? *settings_.canvas : Canvas{0, 0, input.width(), input.height()};
    // With an origin.h of 5 and a canvas.left of -20, left is -15: the first 15 columns of the
    // result lie outside the world.
    return Output{std::move(out), setup.origin.h + canvas.left, setup.origin.v + canvas.top, canvas.width,
                  canvas.height};
}

Image FrameRenderer::Render(simhost::World &input, const simhost::FrameSetupResult &setup,
                            const simhost::HostTime &time) {
    const Output o = RenderWorld(input, setup, time);
    return FromWorld(*o.world, o.left, o.top, o.width, o.height);
}

Picture FrameRenderer::RenderPicture(simhost::World &input, const simhost::FrameSetupResult &setup,
                                     const simhost::HostTime &time, bool half) {
    const Output o = RenderWorld(input, setup, time);
    return PictureFromWorld(*o.world, o.left, o.top, o.width, o.height, half);
}

namespace {

// Counts 32 bytes for each row on top of its pixels. The operands are 64-bit so that large sides
// do not overflow an int.
std::uint64_t WorldBytes(std::uint64_t width, std::uint64_t height, simhost::Depth depth) {
    return height * (width * simhost::PixelBytes(depth) + 32);
}
// Four samples a pixel, at two bytes each even for 8-bit frames: 1920 x 1080 gives 16588800 bytes,
// or 33177600 as floats.
std::uint64_t ImageBytes(std::uint64_t width, std::uint64_t height, bool floats) {
    return width * height * 4 * (floats ? sizeof(float) : sizeof(uint16_t));
}

// The memory a frame's output takes: the host's world, and the image made
// of it unless the output's format encodes straight from the world.
std::uint64_t OutputBytes(const FrameRenderer &renderer, const simhost::World &input,
                          const simhost::FrameSetupResult &setup, bool image_too) {
    // The world is counted at the effect's output size but the image at the result's size, which a
    // canvas or keep_size can make larger or smaller.
    const auto [w, h] = renderer.ResultSize(input, setup);
    return WorldBytes(static_cast<std::uint64_t>(std::max<A_long>(setup.width, 0)),
                      static_cast<std::uint64_t>(std::max<A_long>(setup.height, 0)), input.depth()) +
           (image_too ? ImageBytes(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h),
                                   input.depth() == simhost::Depth::kFloat)
                      : 0);
}

const char *DepthName(simhost::Depth depth) {
    switch (depth) {
        case simhost::Depth::k8: return "8 bits";
        case simhost::Depth::k16: return "16 bits";
        case simhost::Depth::kFloat: return "float";
    }
    return "";
}

// Throws a plain runtime_error with the frame number already in it, not an EffectError, so the
// handler in RenderJobs does not add the number a second time.
[[noreturn]] void RefuseFrame(const FrameJob &job, bool single, const simhost::FrameSetupResult &setup,
                              simhost::Depth depth, std::uint64_t needed, std::uint64_t budget) {
    throw std::runtime_error((single ? std::string() : "frame " + std::to_string(job.number) + ": ") +
                             "the effect's output is " + std::to_string(setup.width) + " x " +
                             std::to_string(setup.height) + " pixels at " + DepthName(depth) + ", which needs " +
                             FormatBytes(needed) + " of memory, more than the budget of " + FormatBytes(budget) +
                             " (raise it with --memory, or lower Kevra or Height)");
}

// A sequence's frame, straight into a world, refused before its pixels
// are read when its size is not the first frame's; other formats than PNG
// through their picture.
std::unique_ptr<simhost::World> ReadFrame(const FrameJob &job, const FrameHeader &first, simhost::Depth depth,
                                          ColorDescription *color, std::shared_ptr<const ImageMetadata> *metadata,
                                          std::uint64_t max_world_bytes) {
    // Frames must match the first one because the renderers' parameters and the byte counts for
    // the budget were worked out from its size.
    auto refuse = [&](int width, int height) {
        if (width != first.width || height != first.height) {
            throw std::runtime_error(job.input + " is " + std::to_string(width) + " x " + std::to_string(height) +
                                     ", the sequence's first frame " + std::to_string(first.width) + " x " +
                                     std::to_string(first.height));
        }
    };
    if (!IsPngFrame(job.input)) {
        const FrameHeader header = ReadFrameHeader(job.input);
        refuse(header.width, header.height);
        // The qualified name is needed: inside this unnamed namespace a plain ReadFrame would find
        // this function, which hides the one in kevra.
        const Picture input = kevra::ReadFrame(job.input, static_cast<std::size_t>(max_world_bytes));
        // Checked again on the decoded picture, so that the world's size rests on the pixels that
        // were read and not just on the earlier header.
        refuse(input.width, input.height);
        *metadata = input.metadata;
        return std::make_unique<simhost::World>(PictureToWorld(input, depth));
    }
    // Only this branch is given color to fill in, and only the other one sets metadata; the one
    // left alone keeps the value the caller passed in.
    return ReadWorld(
        job.input,
        [&](const PngHeader &h) {
            refuse(h.width, h.height);
            return depth;
        },
        color, max_world_bytes);
}

}  // namespace

// Any bit count other than 16 is taken as 8. The type is kept beside the world because a depth
// asked for in the settings can make the two differ.
Still StillFromImage(const RenderSettings &settings, const Image &image) {
    Still still;
    still.type = image.bits == 16 ? SampleType::k16 : SampleType::k8;
    still.color = image.color;
    still.world.reset(new simhost::World(ToWorld(image, DepthFor(settings, still.type))));
    return still;
}

Still ReadStill(const RenderSettings &settings, const std::string &path) {
    Still still;
    if (!IsPngFrame(path)) {
        // Without a positive memory_budget the default applies, here as in RenderJobs.
        const Picture picture =
            ReadFrame(path, settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
        still.type = picture.type;
        still.metadata = picture.metadata;
        still.world = std::make_unique<simhost::World>(PictureToWorld(picture, DepthFor(settings, picture.type)));
        return still;
    }
    still.world = ReadWorld(
        path,
        [&](const PngHeader &h) {
            // The callback gets the header in time to choose the world's depth, and records the
            // file's own type on the way.
            still.type = h.bits == 16 ? SampleType::k16 : SampleType::k8;
            return DepthFor(settings, h.bits == 16 ? SampleType::k16 : SampleType::k8);
        },
        &still.color, settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
    return still;
}

// A null still means a sequence, where each job reads its own input; otherwise the jobs all render
// from the still, whose world must be filled in. Returns or throws only after the workers have
// ended. Frames written before a failure are not removed here.
void RenderJobs(const RenderSettings &requested, const std::vector<FrameJob> &jobs, Still *still) {
    if (jobs.empty()) return;
    const bool sequence = still == nullptr;
    // The layer's size and depth come from the still or the first frame.
    const FrameHeader first = sequence ? ReadFrameHeader(jobs.front().input)
                                       : FrameHeader{still->world->width(), still->world->height(), still->type};
    const simhost::Depth depth = DepthFor(requested, first.type);
    // By default half input is rendered in a float world, which no longer shows the source type,
    // so it is noted here for the writer.
    const bool half = first.type == SampleType::kHalf;
    std::vector<simhost::HostTime> times;
    // This also checks the jobs' times up front: an index out of range throws here, before a frame
    // is rendered or written.
    for (const FrameJob &job : jobs) times.push_back(FrameTime(job.index, requested.fps));
    // A copy, because the shared canvas may be filled in below. Once the workers run, they only
    // read it.
    RenderSettings settings = requested;

    const int workers =
        static_cast<int>(std::min<int64_t>(std::max(settings.jobs, 1), static_cast<int64_t>(jobs.size())));
    // The cores are shared out among the frames at once: one frame alone
    // spreads its rows over all of them, in the host's iterator and in the
    // PNG encoder's bands; with as many frames as cores each has one.
    const int host_threads = std::max(1, std::max(settings.cores, 1) / workers);
    SetPngEncoding(PngEncoding{settings.compression, host_threads});
    const bool single = jobs.size() == 1;
    MemoryBudget budget(settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
    // A frame's input is its world: a sequence's file is read straight into
    // it, a still's is made once (one worker renders from it, several each
    // take a copy).
    const std::uint64_t input_bytes =
        WorldBytes(static_cast<std::uint64_t>(first.width), static_cast<std::uint64_t>(first.height), depth) +
        // Formats other than PNG pass through their picture on the way.
        (sequence && !IsPngFrame(jobs.front().input)
             ? ImageBytes(static_cast<std::uint64_t>(first.width), static_cast<std::uint64_t>(first.height),
                          first.type == SampleType::kHalf || first.type == SampleType::kFloat)
             : 0);

    Progress progress(static_cast<int64_t>(jobs.size()), settings.progress);
    // A sequence's frames share one canvas: found before any is rendered
    // (once the progress is counted, so that Ctrl-C here is reported too).
    if (jobs.size() > 1 && !settings.canvas && !settings.keep_size && settings.sequence_canvas) {
        // From here on ResultSize returns this canvas in each worker's renderer, so outputs of
        // different sizes are written at one size and in register.
        settings.canvas = UnionCanvas(settings, first.width, first.height, depth, times);
    }
    FirstError error;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // held and holding mirror what was taken from the budget and change only after the budget
        // call has returned, so the release at the end of the lambda gives back the right amount
        // whichever step throws.
        std::uint64_t held = 0;  // this worker's share of the budget
        bool holding = false;
        try {
            FrameRenderer renderer(settings, first.width, first.height, host_threads);
            std::unique_ptr<simhost::World> own;  // a still's copy is kept across frames
            simhost::World *world = nullptr;      // the frame's input: own, or the still's
            ColorDescription color = sequence ? ColorDescription{} : still->color;
            std::shared_ptr<const ImageMetadata> metadata = sequence ? nullptr : still->metadata;
            auto take_input = [&](const FrameJob &job, std::uint64_t extra) {
                // The share is taken before the memory it stands for is allocated.
                budget.Acquire(input_bytes + extra);
                holding = true;
                held = input_bytes + extra;
                if (!sequence) {
                    if (workers > 1) own.reset(new simhost::World(*still->world));
                    world = workers > 1 ? own.get() : still->world.get();
                    return;
                }
                own = ReadFrame(job, first, depth, &color, &metadata, budget.total());
                world = own.get();
            };
            // The atomic increment hands each index to one worker. After a failure the others
            // finish the frame in hand and start no more.
            for (std::size_t i = next++; i < jobs.size() && !error.failed(); i = next++) {
                const FrameJob &job = jobs[i];
                const simhost::HostTime time = FrameTime(job.index, settings.fps);
                try {
                    // A still's world stays in place between frames, so it is normally taken once
                    // per worker; a sequence clears world after each frame and reads again.
                    if (!world) take_input(job, 0);
                    simhost::FrameSetupResult setup = renderer.Setup(*world, time);
                    const std::uint64_t out_bytes = OutputBytes(renderer, *world, setup, !FrameEncodesFromWorld(job.output, settings.output));
                    // Waiting could not help a frame that needs more than the whole budget, so it
                    // is refused before anything is rendered.
                    if (input_bytes + out_bytes > budget.total()) {
                        RefuseFrame(job, single, setup, depth, input_bytes + out_bytes, budget.total());
                    }
                    if (budget.TryGrow(out_bytes)) {
                        held += out_bytes;
                    } else if (!sequence && workers == 1) {
                        // The only holder, rendering from the still's own
                        // world: take the whole share at once.
                        budget.ReleaseAll(held);
                        holding = false;
                        budget.Acquire(input_bytes + out_bytes);
                        holding = true;
                        held = input_bytes + out_bytes;
                    } else {
                        // Every holder waits for another: start this frame
                        // again, holding its whole share from the start.
                        own.reset();
                        world = nullptr;
                        budget.ReleaseAll(held);
                        holding = false;
                        take_input(job, out_bytes);
                        // The world that the first setup looked at has been freed, so setup is run
                        // again on its replacement before rendering.
                        setup = renderer.Setup(*world, time);
                    }
                    const FrameRenderer::Output rendered = renderer.RenderWorld(*world, setup, time);
                    if (sequence) {
                        // The input is not needed once the frame is rendered. Dropping it before
                        // the write lets other workers use its share while this one encodes.
                        own.reset();
                        world = nullptr;
                        budget.Shrink(input_bytes);
                        held -= input_bytes;
                    }
                    WriteFrameFromWorld(job.output, *rendered.world, rendered.left, rendered.top, rendered.width,
                                        rendered.height, color, metadata, half, settings.output);
                    budget.Shrink(out_bytes);
                    held -= out_bytes;
                    if (sequence) {
                        // Both parts have been given back by Shrink, so no bytes are left to
                        // return here. This ends the hold, and the next frame starts over with
                        // Acquire.
                        budget.ReleaseAll(0);
                        holding = false;
                    }
                } catch (const EffectError &e) {
                    // With a single job the number would tell nothing, so the error goes on
                    // unchanged.
                    if (single) throw;
                    throw std::runtime_error("frame " + std::to_string(job.number) + ": " + e.what());
                }
                progress.FrameDone();
            }
        } catch (const std::bad_alloc &) {
            // This handler must stand before the one for std::exception, which would also catch
            // bad_alloc. Errors are turned into a message because an exception leaving a
            // std::thread's function ends the program.
            error.Set("out of memory");
        } catch (const std::exception &e) {
            error.Set(e.what());
        }
        if (holding) budget.ReleaseAll(held);
    };
    std::vector<std::thread> threads;
    // Starts at 1 because the calling thread is a worker too, so the jobs get done even if no
    // thread can be started. Catching the failure also lets the threads already running reach
    // their join.
    for (int i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // no more threads to be had (a process limit): fewer frames run at once
        }
    }
    work();
    // The workers use this function's locals by reference, so it must not return or throw before
    // they have all been joined.
    for (std::thread &t : threads) t.join();
    if (error.failed()) {
        progress.Abandon();
        throw std::runtime_error(error.message());
    }
    progress.Finish();
}

}  // namespace kevra
