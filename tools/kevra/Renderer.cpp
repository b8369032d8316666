#include "Renderer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "PixelConvert.h"
#include "Formats.h"
#include "MemoryBudget.h"
#include "Png.h"
#include "Progress.h"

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

// The first error of any worker, and the signal for the others to stop.
class FirstError {
public:
    void Set(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_.exchange(true)) message_ = message;
    }
    bool failed() const { return failed_.load(); }
    const std::string &message() const { return message_; }

private:
    std::mutex mutex_;
    std::atomic<bool> failed_{false};
    std::string message_;
};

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

simhost::Depth DepthFor(const RenderSettings &settings, int input_bits) {
    if (settings.depth) return *settings.depth;
    return input_bits == 16 ? simhost::Depth::k16 : simhost::Depth::k8;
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
        ApplySetting(control, host_.params(), layer_width, layer_height, settings.fps);
    }
}

simhost::FrameSetupResult FrameRenderer::Setup(const simhost::World &input, const simhost::HostTime &time) {
    const simhost::FrameSetupResult setup = host_.FrameSetup(input, time);
    CheckHost(setup.err, "frame setup");
    return setup;
}

std::pair<int, int> FrameRenderer::ResultSize(const simhost::World &input,
                                              const simhost::FrameSetupResult &setup) const {
    if (settings_.keep_size) return {input.width(), input.height()};
    return {std::max<A_long>(setup.width, 0), std::max<A_long>(setup.height, 0)};
}

FrameRenderer::Output FrameRenderer::RenderWorld(simhost::World &input, const simhost::FrameSetupResult &setup,
                                                 const simhost::HostTime &time) {
    auto out = std::make_unique<simhost::World>(std::max<A_long>(setup.width, 0), std::max<A_long>(setup.height, 0),
                                                input.depth(), host_.options().world);
    CheckHost(host_.Render(input, *out, setup.origin, time), "render");
    const A_long w = out->width(), h = out->height();
    if (!settings_.keep_size) return Output{std::move(out), 0, 0, w, h};
    // The layer's (0, 0) sits at the output's origin: the layer's rectangle
    // of the output, with transparency where the output does not reach.
    return Output{std::move(out), setup.origin.h, setup.origin.v, input.width(), input.height()};
}

Image FrameRenderer::Render(simhost::World &input, const simhost::FrameSetupResult &setup,
                            const simhost::HostTime &time) {
    const Output o = RenderWorld(input, setup, time);
    return FromWorld(*o.world, o.left, o.top, o.width, o.height);
}

namespace {

std::uint64_t WorldBytes(std::uint64_t width, std::uint64_t height, simhost::Depth depth) {
    return height * (width * simhost::PixelBytes(depth) + 32);
}
std::uint64_t ImageBytes(std::uint64_t width, std::uint64_t height) { return width * height * 4 * sizeof(uint16_t); }

// The memory a frame's output takes: the host's world, and the image made
// of it unless the output's format encodes straight from the world.
std::uint64_t OutputBytes(const FrameRenderer &renderer, const simhost::World &input,
                          const simhost::FrameSetupResult &setup, bool image_too) {
    const auto [w, h] = renderer.ResultSize(input, setup);
    return WorldBytes(static_cast<std::uint64_t>(std::max<A_long>(setup.width, 0)),
                      static_cast<std::uint64_t>(std::max<A_long>(setup.height, 0)), input.depth()) +
           (image_too ? ImageBytes(static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)) : 0);
}

const char *DepthName(simhost::Depth depth) {
    switch (depth) {
        case simhost::Depth::k8: return "8 bits";
        case simhost::Depth::k16: return "16 bits";
        case simhost::Depth::kFloat: return "float";
    }
    return "";
}

[[noreturn]] void RefuseFrame(const FrameJob &job, bool single, const simhost::FrameSetupResult &setup,
                              simhost::Depth depth, std::uint64_t needed, std::uint64_t budget) {
    throw std::runtime_error((single ? std::string() : "frame " + std::to_string(job.number) + ": ") +
                             "the effect's output is " + std::to_string(setup.width) + " x " +
                             std::to_string(setup.height) + " pixels at " + DepthName(depth) + ", which needs " +
                             FormatBytes(needed) + " of memory, more than the budget of " + FormatBytes(budget) +
                             " (raise it with --memory, or lower Kevra or Height)");
}

// A sequence's frame, straight into a world, refused before its pixels
// are read when its size is not the first frame's.
std::unique_ptr<simhost::World> ReadFrame(const FrameJob &job, const PngHeader &first, simhost::Depth depth,
                                          ColorDescription *color, std::uint64_t max_world_bytes) {
    return ReadWorld(
        job.input,
        [&](const PngHeader &h) {
            if (h.width != first.width || h.height != first.height) {
                throw std::runtime_error(job.input + " is " + std::to_string(h.width) + " x " +
                                         std::to_string(h.height) + ", the sequence's first frame " +
                                         std::to_string(first.width) + " x " + std::to_string(first.height));
            }
            return depth;
        },
        color, max_world_bytes);
}

}  // namespace

Still StillFromImage(const RenderSettings &settings, const Image &image) {
    Still still;
    still.bits = image.bits;
    still.color = image.color;
    still.world.reset(new simhost::World(ToWorld(image, DepthFor(settings, image.bits))));
    return still;
}

Still ReadStill(const RenderSettings &settings, const std::string &path) {
    Still still;
    still.world = ReadWorld(
        path,
        [&](const PngHeader &h) {
            still.bits = h.bits;
            return DepthFor(settings, h.bits);
        },
        &still.color, settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
    return still;
}

void RenderJobs(const RenderSettings &settings, const std::vector<FrameJob> &jobs, Still *still) {
    if (jobs.empty()) return;
    const bool sequence = still == nullptr;
    // The layer's size and depth come from the still or the first frame.
    const PngHeader first =
        sequence ? ReadPngHeader(jobs.front().input)
                 : PngHeader{still->world->width(), still->world->height(), still->bits};
    const simhost::Depth depth = DepthFor(settings, first.bits);
    for (const FrameJob &job : jobs) FrameTime(job.index, settings.fps);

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
        WorldBytes(static_cast<std::uint64_t>(first.width), static_cast<std::uint64_t>(first.height), depth);

    Progress progress(static_cast<int64_t>(jobs.size()), settings.progress);
    FirstError error;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::uint64_t held = 0;  // this worker's share of the budget
        bool holding = false;
        try {
            FrameRenderer renderer(settings, first.width, first.height, host_threads);
            std::unique_ptr<simhost::World> own;  // a still's copy is kept across frames
            simhost::World *world = nullptr;      // the frame's input: own, or the still's
            ColorDescription color = sequence ? ColorDescription{} : still->color;
            auto take_input = [&](const FrameJob &job, std::uint64_t extra) {
                budget.Acquire(input_bytes + extra);
                holding = true;
                held = input_bytes + extra;
                if (!sequence) {
                    if (workers > 1) own.reset(new simhost::World(*still->world));
                    world = workers > 1 ? own.get() : still->world.get();
                    return;
                }
                own = ReadFrame(job, first, depth, &color, budget.total());
                world = own.get();
            };
            for (std::size_t i = next++; i < jobs.size() && !error.failed(); i = next++) {
                const FrameJob &job = jobs[i];
                const simhost::HostTime time = FrameTime(job.index, settings.fps);
                try {
                    if (!world) take_input(job, 0);
                    simhost::FrameSetupResult setup = renderer.Setup(*world, time);
                    const std::uint64_t out_bytes = OutputBytes(renderer, *world, setup, !EncodesFromWorld(job.output));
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
                        setup = renderer.Setup(*world, time);
                    }
                    const FrameRenderer::Output rendered = renderer.RenderWorld(*world, setup, time);
                    if (sequence) {
                        own.reset();
                        world = nullptr;
                        budget.Shrink(input_bytes);
                        held -= input_bytes;
                    }
                    WriteWorld(job.output, *rendered.world, rendered.left, rendered.top, rendered.width,
                               rendered.height, color);
                    budget.Shrink(out_bytes);
                    held -= out_bytes;
                    if (sequence) {
                        budget.ReleaseAll(0);
                        holding = false;
                    }
                } catch (const EffectError &e) {
                    if (single) throw;
                    throw std::runtime_error("frame " + std::to_string(job.number) + ": " + e.what());
                }
                progress.FrameDone();
            }
        } catch (const std::bad_alloc &) {
            error.Set("out of memory");
        } catch (const std::exception &e) {
            error.Set(e.what());
        }
        if (holding) budget.ReleaseAll(held);
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error &) {
            break;  // no more threads to be had (a process limit): fewer frames run at once
        }
    }
    work();
    for (std::thread &t : threads) t.join();
    if (error.failed()) {
        progress.Abandon();
        throw std::runtime_error(error.message());
    }
    progress.Finish();
}

}  // namespace kevra
