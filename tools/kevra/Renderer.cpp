#include "Renderer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "PixelConvert.h"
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

Image FrameRenderer::Render(simhost::World &input, const simhost::HostTime &time) {
    simhost::FrameResult frame = host_.RenderFrame(input, time);
    CheckHost(frame.setup.err, "frame setup");
    CheckHost(frame.err, "render");
    const simhost::World &out = *frame.output;
    if (!settings_.keep_size) return FromWorld(out, 0, 0, out.width(), out.height());
    // The layer's (0, 0) sits at the output's origin: the layer's rectangle
    // of the output, with transparency where the output does not reach.
    return FromWorld(out, frame.setup.origin.h, frame.setup.origin.v, input.width(), input.height());
}

namespace {

// One job's frame: its input read and checked against the first frame's
// size (a sequence), or the still's world.
Image RenderJob(FrameRenderer &renderer, const FrameJob &job, simhost::World *still, const PngHeader &first,
                simhost::Depth depth, const Ratio &fps) {
    if (still != nullptr) return renderer.Render(*still, FrameTime(job.index, fps));
    const Image input = ReadPng(job.input);
    if (input.width != first.width || input.height != first.height) {
        throw std::runtime_error(job.input + " is " + std::to_string(input.width) + " x " +
                                 std::to_string(input.height) + ", the sequence's first frame " +
                                 std::to_string(first.width) + " x " + std::to_string(first.height));
    }
    simhost::World world = ToWorld(input, depth);
    return renderer.Render(world, FrameTime(job.index, fps));
}

}  // namespace

void RenderJobs(const RenderSettings &settings, const std::vector<FrameJob> &jobs, const Image *still) {
    if (jobs.empty()) return;
    const bool sequence = still == nullptr;
    // The layer's size and depth come from the still or the first frame.
    const PngHeader first =
        sequence ? ReadPngHeader(jobs.front().input) : PngHeader{still->width, still->height, still->bits};
    const simhost::Depth depth = DepthFor(settings, first.bits);
    for (const FrameJob &job : jobs) FrameTime(job.index, settings.fps);

    const int workers =
        static_cast<int>(std::min<int64_t>(std::max(settings.jobs, 1), static_cast<int64_t>(jobs.size())));
    // Several frames at once spread frames over the cores; a single worker
    // spreads rows instead.
    const int host_threads = workers > 1 ? 1 : std::max(settings.jobs, 1);

    Progress progress(static_cast<int64_t>(jobs.size()), settings.progress);
    FirstError error;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        try {
            FrameRenderer renderer(settings, first.width, first.height, host_threads);
            std::optional<simhost::World> still_world;
            if (!sequence) still_world.emplace(ToWorld(*still, depth));
            for (std::size_t i = next++; i < jobs.size() && !error.failed(); i = next++) {
                const FrameJob &job = jobs[i];
                Image rendered;
                try {
                    rendered = RenderJob(renderer, job, sequence ? nullptr : &*still_world, first, depth, settings.fps);
                } catch (const EffectError &e) {
                    if (jobs.size() == 1) throw;
                    throw std::runtime_error("frame " + std::to_string(job.number) + ": " + e.what());
                }
                WritePng(job.output, rendered);
                progress.FrameDone();
            }
        } catch (const std::bad_alloc &) {
            error.Set("out of memory");
        } catch (const std::exception &e) {
            error.Set(e.what());
        }
    };
    std::vector<std::thread> threads;
    for (int i = 1; i < workers; ++i) threads.emplace_back(work);
    work();
    for (std::thread &t : threads) t.join();
    if (error.failed()) {
        if (settings.progress) std::fputc('\n', stderr);
        throw std::runtime_error(error.message());
    }
    progress.Finish();
}

}  // namespace kevra
