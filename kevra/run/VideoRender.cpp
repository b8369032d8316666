#include "run/VideoRender.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include "base/Interrupt.h"
#include "settings/FramePattern.h"
#include "settings/FrameRange.h"
#include "frames/FrameFiles.h"
#include "run/MemoryBudget.h"
#include "pixels/PictureWorld.h"
#include "pixels/Placement.h"
#include "run/Progress.h"
#include "run/VideoTimecodes.h"
#include "media/VideoRows.h"

namespace kevra {
namespace {

// One frame on its way through the pipeline.
struct Slot {
    int64_t sequence = 0;            // order of presentation, from 0
    simhost::HostTime time;          // the effect's time
    int64_t pts = 0, duration = 0;   // in the output's time base
    VideoReader::Decoded decoded;    // a video's frame as decoded, until a renderer converts it
    Picture picture;                 // the input, then the rendered frame
    VideoWriter::Prepared prepared;  // the rendered frame in the encoder's format
    std::string output;              // the image file, for image frames out
    std::string timecode;            // the frame's, for image frames out of a clip that has one
};

// The host's time of a moment given in units of a time base, from the first
// frame on: exact when the host's 32-bit fields hold it, else in microseconds.
simhost::HostTime HostTimeOf(int64_t delta, int64_t duration, Rational base) {
    simhost::HostTime time;
    const int64_t value = delta * base.num, step = std::max<int64_t>(duration, 1) * base.num;
    if (value >= 0 && value <= INT32_MAX && step <= INT32_MAX && base.den > 0) {
        time.value = static_cast<A_long>(value);
        time.step = static_cast<A_long>(step);
        time.scale = static_cast<A_u_long>(base.den);
        return time;
    }
    auto micros = [&](int64_t units) {
        return static_cast<int64_t>(static_cast<__int128>(units) * base.num * 1000000 / std::max(base.den, 1));
    };
    const int64_t us = micros(delta);
    if (us < 0 || us > INT32_MAX) throw std::runtime_error("the video runs beyond the host's time range");
    time.value = static_cast<A_long>(us);
    time.step = static_cast<A_long>(std::clamp<int64_t>(micros(std::max<int64_t>(duration, 1)), 1, INT32_MAX));
    time.scale = 1000000;
    return time;
}

// The first error of any thread, and the signal for all to stop.
class Stop {
public:
    void Fail(const std::string &message) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failed_) message_ = message;
        failed_ = true;
    }
    bool failed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    std::string message() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return message_;
    }

private:
    mutable std::mutex mutex_;
    bool failed_ = false;
    std::string message_;
};

// Frames between the decoder, the renderers and the writer, with at most
// `window` frames anywhere between decoded and written.
class Pipeline {
public:
    explicit Pipeline(int window) : window_(window) {}

    // Decoder: waits for room, then queues a frame; false when stopping or
    // once the input is closed.
    bool Push(Slot slot) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stopping_ || closed_ || in_flight_ < window_; });
        if (stopping_ || closed_) return false;
        ++in_flight_;
        decoded_.push_back(std::move(slot));
        ready_.notify_one();
        return true;
    }
    void EndOfInput() {
        std::lock_guard<std::mutex> lock(mutex_);
        input_done_ = true;
        ready_.notify_all();
        done_.notify_all();
    }
    // Renderer: the next decoded frame; none at the end or when stopping.
    std::optional<Slot> Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return stopping_ || !decoded_.empty() || input_done_; });
        if (stopping_ || decoded_.empty()) return std::nullopt;
        Slot slot = std::move(decoded_.front());
        decoded_.pop_front();
        return slot;
    }
    void Rendered(Slot slot) {
        std::lock_guard<std::mutex> lock(mutex_);
        rendered_.emplace(slot.sequence, std::move(slot));
        done_.notify_all();
    }
    void RendererFinished() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++finished_renderers_;
        done_.notify_all();
    }
    // Writer: the frames in order; none once all are written or when stopping.
    std::optional<Slot> NextInOrder(int renderers) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] {
            return stopping_ || rendered_.count(next_) > 0 || (input_done_ && finished_renderers_ == renderers);
        });
        const auto it = rendered_.find(next_);
        if (stopping_ || it == rendered_.end()) return std::nullopt;
        Slot slot = std::move(it->second);
        rendered_.erase(it);
        ++next_;
        return slot;
    }
    void Written() {
        std::lock_guard<std::mutex> lock(mutex_);
        --in_flight_;
        room_.notify_one();
    }
    // Takes no more frames: those queued are still rendered and written.
    void CloseInput() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        room_.notify_all();
    }
    void StopAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        room_.notify_all();
        ready_.notify_all();
        done_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable room_, ready_, done_;
    const int window_;
    int in_flight_ = 0;
    bool stopping_ = false, input_done_ = false, closed_ = false;
    int finished_renderers_ = 0;
    std::deque<Slot> decoded_;
    std::map<int64_t, Slot> rendered_;
    int64_t next_ = 0;
};

// Which of a video's frames to render (--start, --end, --frames as frame
// numbers from 0 or timecodes of the clip), and those whose image output is
// there left out with --skip-existing.
std::vector<char> ChooseVideoFrames(const VideoRun &run, int64_t total, const TimecodeReader &timecode,
                                    const std::optional<FramePattern> &pattern) {
    auto frame = [&](const char *option, const std::string &text) {
        try {
            return ParseFrameOrTimecode(text, &timecode);
        } catch (const ValueError &e) {
            throw std::runtime_error(std::string(option) + ": " + e.what());
        }
    };
    auto within = [&](const char *option, int64_t n) {
        if (n >= total) {
            throw std::runtime_error(std::string(option) + ": frame " + std::to_string(n) +
                                     " is beyond the clip, whose " + std::to_string(total) + " frames are 0 to " +
                                     std::to_string(total - 1));
        }
    };
    const bool count = !run.frames.empty() &&
                       std::all_of(run.frames.begin(), run.frames.end(), [](char c) { return c >= '0' && c <= '9'; });
    std::vector<char> chosen(static_cast<std::size_t>(total), 0);
    if (!run.frames.empty() && !count) {
        if (!run.start.empty() || !run.end.empty()) {
            throw std::runtime_error(
                "--frames FIRST-LAST chooses the frames itself: give it or --start/--end, not both");
        }
        std::vector<int64_t> list;
        try {
            list = ParseFrameRangeList(run.frames, &timecode);
        } catch (const ValueError &e) {
            throw std::runtime_error(std::string("--frames: ") + e.what());
        }
        for (int64_t n : list) {
            within("--frames", n);
            chosen[static_cast<std::size_t>(n)] = 1;
        }
    } else {
        if (count && !run.end.empty()) throw std::runtime_error("give --end or --frames, not both");
        const int64_t first = run.start.empty() ? 0 : frame("--start", run.start);
        const int64_t last = !run.end.empty() ? frame("--end", run.end)
                             : count          ? first + frame("--frames", run.frames) - 1
                                              : total - 1;
        within(run.end.empty() && !count ? "--start" : run.end.empty() ? "--frames" : "--end", std::max(first, last));
        if (last < first) {
            throw std::runtime_error("--end: the frames end (" + std::to_string(last) + ") before they start (" +
                                     std::to_string(first) + ")");
        }
        std::fill(chosen.begin() + first, chosen.begin() + last + 1, 1);
    }
    if (run.skip_existing && pattern) {
        for (int64_t n = 0; n < total; ++n) {
            std::error_code ec;
            const std::string out = pattern->Format(n + run.first_out.value_or(0));
            if (chosen[static_cast<std::size_t>(n)] && std::filesystem::exists(out, ec))
                chosen[static_cast<std::size_t>(n)] = 0;
        }
    }
    return chosen;
}

// The audio of a trimmed clip: from the first frame kept to the end of the
// last, in the video's time base.
AudioSettings AudioSpan(AudioSettings audio, const std::vector<int64_t> &stamps, const std::vector<char> &chosen,
                        Rational base, Rational rate) {
    const auto first = std::find(chosen.begin(), chosen.end(), 1) - chosen.begin();
    const auto last = chosen.rend() - std::find(chosen.rbegin(), chosen.rend(), 1) - 1;
    if (first > last) return audio;
    const int64_t frame = std::max<int64_t>(
        static_cast<int64_t>(base.den) * rate.den / std::max<int64_t>(static_cast<int64_t>(base.num) * rate.num, 1), 1);
    const std::size_t after = static_cast<std::size_t>(last) + 1;
    audio.time_base = base;
    audio.start = stamps[static_cast<std::size_t>(first)];
    audio.end = after < stamps.size() ? stamps[after] : stamps[static_cast<std::size_t>(last)] + frame;
    return audio;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-size): to go into the frame pipeline as its in-order write mode
void RenderVideo(const RenderSettings &requested, const VideoRun &run) {
    RenderSettings settings = requested;
    const bool video_in = !run.input_video.empty();
    if (!video_in) settings.shot = run.shot;
    const std::size_t budget =
        static_cast<std::size_t>(settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());

    // The layer: its size, depth and the frames' times.
    std::unique_ptr<VideoReader> reader;
    int width = 0, height = 0;
    SampleType type = SampleType::k8;
    Rational base{1, 30};
    Rational rate{30, 1};
    std::vector<int64_t> stamps;  // in base, for a video in
    std::string clip_timecode;    // a video in's first frame's; empty: none
    // A sequence's first frame, decoded once for its layer and its
    // description (pixel aspect, timecode), then rendered as frame 0.
    std::optional<Picture> first_frame;
    ColorDescription first_color;
    if (video_in) {
        reader = std::make_unique<VideoReader>(run.input_video, budget);
        const VideoInfo &info = reader->info();
        width = info.width, height = info.height;
        type = info.bits == 16 ? SampleType::k16 : SampleType::k8;
        base = info.time_base;
        rate = info.frame_rate.num > 0 ? info.frame_rate : Rational{30, 1};
        stamps = run.input_times.empty() ? ScanVideoTimes(run.input_video) : run.input_times;
        if (stamps.empty()) throw std::runtime_error(run.input_video + " holds no frames");
        clip_timecode = ClipTimecode(info, rate, run.video.note);
        // Keys given in frames count the video's own frames.
        if (!run.fps_given) settings.fps = Ratio{rate.num, rate.den};
    } else {
        if (run.still == nullptr) first_frame = ReadFrameFile(run.jobs.front().input, budget);
        const Picture &first = run.still != nullptr ? *run.still : *first_frame;
        width = first.width, height = first.height, type = first.type;
        first_color = first.ints.color;
        base = Rational{static_cast<int>(settings.fps.den), static_cast<int>(settings.fps.num)};
        rate = Rational{static_cast<int>(settings.fps.num), static_cast<int>(settings.fps.den)};
    }
    const simhost::Depth depth = DepthFor(settings, type);
    // The host hands the effect the layer's pixel aspect (a video's sample
    // aspect ratio, a still's stated one), and every output states it.
    if (!settings.pixel_aspect_given) {
        if (video_in) {
            const Rational sar = reader->info().sample_aspect;
            settings.pixel_aspect = PF_RationalScale{sar.num, static_cast<A_u_long>(sar.den)};
            if (sar.num != sar.den) settings.output.pixel_aspect = PixelAspect{sar.num, sar.den};
        } else {
            settings.pixel_aspect = HostPixelAspect(first_color);
        }
    }
    const int64_t total = video_in ? static_cast<int64_t>(stamps.size()) : static_cast<int64_t>(run.jobs.size());
    // A video in: the frames chosen of it; the clip stays the shot (its
    // times and the canvas over all of it), so any part renders as the whole.
    std::optional<FramePattern> pattern;
    if (run.output_video.empty()) pattern = FramePattern::Parse(run.output_pattern);
    const std::vector<char> chosen =
        video_in ? ChooseVideoFrames(run, total, ClipTimecodeReader(clip_timecode, rate), pattern)
                 : std::vector<char>(static_cast<std::size_t>(total), 1);
    const int64_t rendered = std::count(chosen.begin(), chosen.end(), 1);
    const bool trimmed = rendered < total;
    const int64_t last_chosen = std::find(chosen.rbegin(), chosen.rend(), 1) == chosen.rend()
                                    ? -1
                                    : total - 1 - (std::find(chosen.rbegin(), chosen.rend(), 1) - chosen.rbegin());
    auto time_of = [&](int64_t sequence, int64_t pts, int64_t duration) {
        return video_in ? HostTimeOf(pts - stamps.front(), duration, base)
                        : FrameTime(run.jobs[static_cast<std::size_t>(sequence)].index, settings.fps);
    };

    // Counted from here, so that Ctrl-C while the canvas is found is reported too.
    Progress progress(rendered, settings.progress);
    // One canvas for every frame, found by frame setup alone.
    const int step = run.output_video.empty()
                         ? 1
                         : VideoWriter::SizeStep(run.output_video, run.video, depth == simhost::Depth::k8 ? 8 : 16);
    if (!settings.canvas && settings.keep_size) settings.canvas = Canvas{0, 0, width, height};
    if (!settings.canvas && !video_in) {
        settings.canvas = UnionCanvas(settings, width, height, depth, ShotTimes(settings), step);
    } else if (!settings.canvas) {
        std::vector<simhost::HostTime> times;
        for (int64_t i = 0; i < total; ++i) {
            const int64_t next = video_in && i + 1 < total ? stamps[i + 1] : 0;
            times.push_back(time_of(i, video_in ? stamps[i] : i, video_in && next > stamps[i] ? next - stamps[i] : 1));
        }
        settings.canvas = UnionCanvas(settings, width, height, depth, times, step);
    } else if (step > 1 && (settings.canvas->width % step != 0 || settings.canvas->height % step != 0)) {
        // A size the codec cannot take grows to the next it can.
        settings.canvas->width = (settings.canvas->width + step - 1) / step * step;
        settings.canvas->height = (settings.canvas->height + step - 1) / step * step;
    }
    const Canvas canvas = *settings.canvas;

    // Frames in flight: as many as the renderers use and the budget holds.
    const std::size_t frame_bytes = static_cast<std::size_t>(width) * height * 4 * sizeof(float) * 2 +
                                    static_cast<std::size_t>(canvas.width) * canvas.height * 4 * sizeof(float) * 3;
    if (frame_bytes > budget) {
        throw std::runtime_error("one frame of " + std::to_string(canvas.width) + " x " +
                                 std::to_string(canvas.height) + " needs " + FormatBytes(frame_bytes) +
                                 ", more than the memory budget of " + FormatBytes(budget) +
                                 " (raise it with --memory)");
    }
    // Frames rendered at once, each on several of its host's iterator
    // threads, --jobs threads in all: every render thread keeps an input
    // world, a scratch frame and an output world, and the frames in flight
    // grow with the renderers. On 1080p ProRes 4444 (15 cores) one frame per
    // thread took 2.5 GB and 650 000 page faults, four threads a frame
    // 1.6 GB and 400 000, at the same CPU time.
    constexpr int64_t kThreadsPerFrame = 4;
    const int renderers = static_cast<int>(
        std::clamp<int64_t>(std::min<int64_t>((settings.jobs + kThreadsPerFrame - 1) / kThreadsPerFrame, total), 1,
                            static_cast<int64_t>(budget / frame_bytes)));
    const int threads_per_frame = std::max((settings.jobs + renderers - 1) / renderers, 1);
    const int window =
        static_cast<int>(std::clamp<std::size_t>(budget / frame_bytes, 1, static_cast<std::size_t>(renderers) * 2 + 2));

    std::unique_ptr<VideoWriter> writer;
    if (!run.output_video.empty()) {
        VideoOutputSettings video = run.video;
        video.width = canvas.width;
        video.height = canvas.height;
        video.bits = depth == simhost::Depth::k8 ? 8 : 16;
        video.time_base = base;
        video.frame_rate = rate;
        video.sample_aspect = Rational{settings.pixel_aspect.num, static_cast<int>(settings.pixel_aspect.den)};
        // The first frame's timecode: the first frame kept of a clip, a sequence's first.
        const int64_t first_chosen = std::find(chosen.begin(), chosen.end(), 1) - chosen.begin();
        video.timecode = video_in ? ClipFrameTimecode(clip_timecode, rate, first_chosen)
                                  : SequenceTimecode(first_color, rate, run.video.note);
        if (video_in) video.audio_from = run.input_video;
        if (video_in && trimmed) video.audio = AudioSpan(video.audio, stamps, chosen, base, rate);
        writer = std::make_unique<VideoWriter>(run.output_video, video);
    }

    Stop stop;
    Pipeline pipeline(window);
    // A video output is finished with the frames so far on Ctrl-C, as
    // ffmpeg finishes one; image frames stay as they are written.
    std::optional<FinishOnInterrupt> interrupt;
    if (writer) interrupt.emplace([&pipeline] { pipeline.CloseInput(); });
    auto guarded = [&](auto body) {
        return [&stop, &pipeline, body] {
            try {
                body();
            } catch (const std::bad_alloc &) {
                stop.Fail("out of memory");
                pipeline.StopAll();
            } catch (const std::exception &e) {
                stop.Fail(e.what());
                pipeline.StopAll();
            }
        };
    };

    // Decoding ahead, on its own thread.
    auto decode = guarded([&] {
        int64_t first_pts = -1;  // of the first frame written: a trimmed clip starts at 0
        for (int64_t i = 0, d = 0; !stop.failed(); ++d) {
            Slot slot;
            slot.sequence = i;
            if (video_in) {
                if (d > last_chosen) break;
                // Only decoded here: the renderers convert, in parallel.
                slot.decoded = reader->NextDecoded();
                if (!slot.decoded) break;
                if (!chosen[static_cast<std::size_t>(d)]) continue;
                slot.pts = slot.decoded.pts;
                slot.duration = slot.decoded.duration;
            } else {
                if (i >= total) break;
                const FrameJob &job = run.jobs[static_cast<std::size_t>(i)];
                slot.pts = i;  // the video written holds the frames rendered, one after another
                slot.duration = 1;
                slot.picture = run.still != nullptr ? *run.still
                               : i == 0             ? std::move(*first_frame)
                                                    : ReadFrameFile(job.input, budget);
                ConvertInput(slot.picture, settings.output.color);
                CheckSequenceFrameSize(job.input, slot.picture.width, slot.picture.height, width, height);
            }
            slot.time = time_of(i, slot.pts, slot.duration);
            if (video_in && trimmed) {
                if (first_pts < 0) first_pts = slot.pts;
                slot.pts -= first_pts;
            }
            if (pattern) slot.output = pattern->Format((video_in ? d : i) + (video_in ? run.first_out.value_or(0) : 0));
            if (pattern && video_in) slot.timecode = ClipFrameTimecode(clip_timecode, rate, d);
            if (!pipeline.Push(std::move(slot))) break;
            ++i;
        }
        pipeline.EndOfInput();
    });
    // Rendering, on several threads with a host each.
    auto render = guarded([&] {
        struct Done {
            Pipeline &p;
            ~Done() { p.RendererFinished(); }
        } done{pipeline};
        FrameRenderer renderer(settings, width, height, threads_per_frame);
        // A video's frames go straight into one input world, kept from
        // frame to frame: every pixel is written again each time.
        std::optional<simhost::World> input;
        std::unique_ptr<simhost::World> spare;  // the last output world, for the next frame
        const bool alpha = video_in && reader->info().alpha;
        while (std::optional<Slot> slot = pipeline.Take()) {
            simhost::World *world = nullptr;
            std::optional<simhost::World> own;
            if (slot->decoded) {
                if (!input) input.emplace(width, height, depth);
                reader->ConvertRows(slot->decoded, [&](const FrameRows &rows) { RowsToWorld(rows, alpha, *input); });
                slot->decoded = VideoReader::Decoded();
                world = &*input;
            } else {
                own.emplace(PictureToWorld(slot->picture, depth));
                world = &*own;
            }
            const auto metadata = slot->picture.metadata;
            ColorDescription color = slot->picture.ints.color;
            if (video_in) color.space = kRec709Space;  // a video's frames are display-encoded
            SetFrameTimecode(&color, slot->timecode, rate);
            slot->picture = Picture();
            const simhost::FrameSetupResult setup = renderer.Setup(*world, slot->time);
            FrameRenderer::Output out = renderer.RenderWorld(*world, setup, slot->time, std::move(spare));
            if (writer) {
                // Converted for the encoder here, in parallel; encoded in order.
                if (out.width != canvas.width || out.height != canvas.height)
                    throw std::logic_error("video frame off the canvas");
                ConvertWorldForVideo(*out.world, color, settings.output.color);
                slot->prepared = writer->PrepareRows(
                    [&](const FrameRows &rows) { WorldToRows(*out.world, out.left, out.top, rows); });
            } else {
                // Image files may go out of order.
                WriteFrameFromWorld(slot->output, *out.world, out.left, out.top, out.width, out.height,
                                    PlacedInLayer(color, out.layer_left, out.layer_top, width, height), metadata,
                                    type == SampleType::kHalf, settings.output);
            }
            spare = std::move(out.world);
            pipeline.Rendered(std::move(*slot));
        }
    });

    std::vector<std::thread> threads;
    try {
        threads.emplace_back(decode);
        for (int i = 0; i < renderers; ++i) threads.emplace_back(render);
    } catch (const std::system_error &) {
        if (threads.size() < 2) {
            stop.Fail("no threads could be started for the pipeline");
            pipeline.StopAll();
        }
    }
    const int started = std::max<int>(static_cast<int>(threads.size()) - 1, 0);
    if (started == 0 && !stop.failed()) {
        stop.Fail("no threads could be started for rendering");
        pipeline.StopAll();
    }
    // Writing in order, on this thread.
    int64_t encoded = 0;
    guarded([&] {
        while (std::optional<Slot> slot = pipeline.NextInOrder(started)) {
            if (writer) {
                writer->WritePrepared(slot->prepared, slot->pts, slot->duration);
                ++encoded;
            }
            pipeline.Written();
            progress.FrameDone();
        }
    })();
    for (std::thread &t : threads) t.join();
    if (stop.failed()) {
        progress.Abandon();
        throw std::runtime_error(stop.message());
    }
    if (interrupt && interrupt->Signal() != 0) {
        // Stopped by Ctrl-C: the frames encoded so far make a finished file.
        progress.Abandon();
        if (encoded == 0) {
            interrupt->End("kevra: interrupted before a frame was encoded: " + run.output_video + " was not written\n");
        }
        writer->EndAudioWithVideo();
    }
    if (writer) writer->Finish();
    if (interrupt && interrupt->Signal() != 0) {
        interrupt->End("kevra: interrupted: " + run.output_video + " is finished with the first " +
                       std::to_string(encoded) + " of " + std::to_string(total) + " frames" +
                       (encoded < total ? "; the rest were not rendered\n" : "\n"));
    }
    progress.Finish();
}

}  // namespace kevra
