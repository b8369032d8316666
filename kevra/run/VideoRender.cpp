#include "run/VideoRender.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "base/Interrupt.h"
#include "settings/FramePattern.h"
#include "settings/FrameRange.h"
#include "frames/FrameFiles.h"
#include "media/MediaModule.h"
#include "run/AddressSpace.h"
#include "run/FramePipeline.h"
#include "run/MemoryBudget.h"
#include "pixels/PictureWorld.h"
#include "pixels/Placement.h"
#include "run/Progress.h"
#include "run/VideoStreamPlan.h"
#include "run/VideoTimecodes.h"
#include "media/VideoRows.h"

namespace kevra {
namespace {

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

// The layer a run renders: a video's frames, or image frames (a sequence,
// or a still held over frames), with their size, depth and times.
struct VideoSource {
    std::unique_ptr<VideoReader> reader;  // a video in; null for image frames
    int width = 0, height = 0;
    SampleType type = SampleType::k8;
    simhost::Depth depth = simhost::Depth::k8;
    Rational base{1, 30};         // of the frames' times
    Rational rate{30, 1};         // the frames' nominal rate
    std::vector<int64_t> stamps;  // a video's frames' times, in base (none for a stream)
    int64_t origin = 0;           // a video's first frame's time: the host's 0
    int64_t total = 0;            // the frames of the video (0 for a stream), or the image frames
    std::string name;             // a video's, in messages
    // A stream's video, read once as it comes: its first frame rendered is
    // decoded before the output opens (it gives the times their 0, the
    // audio its start, and an empty stream or a --start beyond it fails
    // with nothing written), then handed to the pipeline first.
    bool streams = false;
    VideoReader::Decoded held;
    int64_t held_number = 0;
    bool alpha = false;         // a video's frames come with alpha
    std::string clip_timecode;  // a video's first frame's; empty: none
    // A sequence's first frame, decoded once for its layer and its
    // description (pixel aspect, timecode), then rendered as frame 0.
    std::optional<Picture> first_frame;
    ColorDescription first_color;

    bool video() const { return reader != nullptr; }
};

// Open: the video's reader, or the first image frame's header, and what
// the host hands the effect from them (the frame rate keys in frames
// count, the pixel aspect).
VideoSource OpenVideoSource(RenderSettings &settings, const VideoRun &run, std::size_t budget) {
    VideoSource source;
    if (!run.input_video.empty()) {
        source.streams = run.input_stream.fd >= 0;
        source.name = source.streams ? StreamInputName(run.input_video) : run.input_video;
        // A writer in the same pass takes a stream's audio from its reader.
        const bool keep_audio = !run.output_video.empty() && run.video.audio.mode != AudioMode::kNone;
        source.reader = source.streams ? std::make_unique<VideoReader>(source.name, run.input_stream.fd,
                                                                       run.input_stream.bytes, budget, keep_audio)
                                       : std::make_unique<VideoReader>(run.input_video, budget);
        const VideoInfo &info = source.reader->info();
        source.width = info.width, source.height = info.height;
        source.type = info.bits == 16 ? SampleType::k16 : SampleType::k8;
        source.base = info.time_base;
        source.rate = info.frame_rate.num > 0 ? info.frame_rate : Rational{30, 1};
        source.alpha = info.alpha;
        if (!source.streams) {
            source.stamps = run.input_times.empty() ? ScanVideoTimes(run.input_video) : run.input_times;
            if (source.stamps.empty()) throw std::runtime_error(run.input_video + " holds no frames");
            source.origin = source.stamps.front();
            source.total = static_cast<int64_t>(source.stamps.size());
        }
        source.clip_timecode = ClipTimecode(info, source.rate, run.video.note);
        // Keys given in frames count the video's own frames.
        if (!run.fps_given) settings.fps = Ratio{source.rate.num, source.rate.den};
    } else {
        settings.shot = run.shot;
        if (run.still == nullptr) source.first_frame = ReadFrameFile(run.jobs.front().input, budget);
        const Picture &first = run.still != nullptr ? *run.still : *source.first_frame;
        source.width = first.width, source.height = first.height, source.type = first.type;
        source.first_color = first.ints.color;
        settings.fps = RunFps(settings.fps, run.fps_given, first.ints.color.frames_per_second);
        source.base = Rational{static_cast<int>(settings.fps.den), static_cast<int>(settings.fps.num)};
        source.rate = Rational{static_cast<int>(settings.fps.num), static_cast<int>(settings.fps.den)};
        source.total = static_cast<int64_t>(run.jobs.size());
    }
    source.depth = DepthFor(settings, source.type);
    // The host hands the effect the layer's pixel aspect (a video's sample
    // aspect ratio, a still's stated one), and every output states it.
    if (!settings.pixel_aspect_given) {
        if (source.video()) {
            const Rational sar = source.reader->info().sample_aspect;
            settings.pixel_aspect = PF_RationalScale{sar.num, static_cast<A_u_long>(sar.den)};
            if (sar.num != sar.den) settings.output.pixel_aspect = PixelAspect{sar.num, sar.den};
        } else {
            settings.pixel_aspect = HostPixelAspect(source.first_color);
        }
    }
    return source;
}

// The host's time of the frame rendered `sequence`-th, at its time stamp
// and duration (a video's, in its time base).
simhost::HostTime TimeOf(const VideoSource &source, const RenderSettings &settings, const VideoRun &run,
                         int64_t sequence, int64_t pts, int64_t duration) {
    return source.video() ? HostTimeOf(pts - source.origin, duration, source.base)
                          : FrameTime(run.jobs[static_cast<std::size_t>(sequence)].index, settings.fps);
}

// The frames a run renders: of a video in, those chosen (the clip stays the
// shot: its times and the canvas over all of it, so that any part renders
// as the whole); every image frame.
struct VideoChoice {
    std::optional<FramePattern> pattern;  // image files out
    std::vector<char> chosen;             // of the source's frames
    int64_t rendered = 0;                 // -1: as many as a stream holds
    bool trimmed = false;                 // fewer than the whole video
    int64_t last_chosen = -1;
    std::optional<StreamChoice> stream;  // a stream's choice, which replaces `chosen`
    bool skip_existing = false;          // a stream's frames whose image output is there are left out

    // Whether the video's frame n renders.
    bool Renders(const VideoRun &run, int64_t n) const {
        if (!stream) return chosen[static_cast<std::size_t>(n)] != 0;
        if (!stream->Chosen(n)) return false;
        std::error_code ec;
        return !skip_existing || !std::filesystem::exists(pattern->Format(n + run.first_out.value_or(0)), ec);
    }
};

// The frames of a stream, as far as they can be known before it comes.
VideoChoice ChooseFromStream(const VideoRun &run, const VideoSource &source, VideoChoice choice) {
    choice.stream = ChooseStreamFrames(run, ClipTimecodeReader(source.clip_timecode, source.rate, 0));
    const StreamChoice &stream = *choice.stream;
    choice.rendered = stream.Count();
    choice.trimmed = stream.trimmed;
    choice.last_chosen = stream.last;
    choice.skip_existing = run.skip_existing && choice.pattern;
    return choice;
}

VideoChoice ChooseFrames(const VideoRun &run, const VideoSource &source) {
    VideoChoice choice;
    if (run.output_video.empty()) choice.pattern = FramePattern::Parse(run.output_pattern);
    if (source.streams) return ChooseFromStream(run, source, std::move(choice));
    choice.chosen =
        source.video()
            ? ChooseVideoFrames(run, source.total, ClipTimecodeReader(source.clip_timecode, source.rate, source.total),
                                choice.pattern)
            : std::vector<char>(static_cast<std::size_t>(source.total), 1);
    choice.rendered = std::count(choice.chosen.begin(), choice.chosen.end(), 1);
    choice.trimmed = choice.rendered < source.total;
    const auto last = std::find(choice.chosen.rbegin(), choice.chosen.rend(), 1);
    choice.last_chosen = last == choice.chosen.rend() ? -1 : source.total - 1 - (last - choice.chosen.rbegin());
    return choice;
}

// Open, for a stream: decodes up to its first frame rendered (see
// VideoSource::held); a stream that ends before fails naming what it lacks.
void DecodeFirstChosen(VideoSource &source, const VideoChoice &choice, const VideoRun &run) {
    for (int64_t n = 0;; ++n) {
        VideoReader::Decoded decoded = source.reader->NextDecoded();
        if (!decoded && n == 0) throw std::runtime_error(source.name + " holds no frames");
        if (!decoded) throw std::runtime_error(StreamEndedEarly(source.name, n, *choice.stream));
        if (n == 0) source.origin = decoded.pts;
        if (choice.Renders(run, n)) {
            source.held = std::move(decoded);
            source.held_number = n;
            return;
        }
    }
}

// Plan: the host's times of a stream's frames at its nominal rate, from 0
// over its keys (see StreamPlanFrames).
std::vector<simhost::HostTime> StreamPlanTimes(const RenderSettings &settings, const VideoSource &source) {
    const int64_t per_frame = std::max<int64_t>(static_cast<int64_t>(source.base.den) * source.rate.den /
                                                    std::max<int64_t>(int64_t{source.base.num} * source.rate.num, 1),
                                                1);
    std::vector<simhost::HostTime> times;
    const int64_t frames = StreamPlanFrames(settings, source.rate);
    for (int64_t n = 0; n < frames; ++n) times.push_back(HostTimeOf(n * per_frame, per_frame, source.base));
    return times;
}

// Plan: one canvas for every frame, found by frame setup alone, its sides
// a size the codec takes.
void PlaceOnCanvas(RenderSettings &settings, const VideoRun &run, const VideoSource &source) {
    const int step = run.output_video.empty() ? 1
                                              : VideoWriter::SizeStep(run.output_video, run.video,
                                                                      source.depth == simhost::Depth::k8 ? 8 : 16);
    if (!settings.canvas && settings.keep_size) settings.canvas = Canvas{0, 0, source.width, source.height};
    if (!settings.canvas && !source.video()) {
        settings.canvas = UnionCanvas(settings, source.width, source.height, source.depth, ShotTimes(settings), step);
    } else if (!settings.canvas && source.streams) {
        settings.canvas =
            UnionCanvas(settings, source.width, source.height, source.depth, StreamPlanTimes(settings, source), step);
    } else if (!settings.canvas) {
        const std::vector<int64_t> &stamps = source.stamps;
        std::vector<simhost::HostTime> times;
        for (std::size_t i = 0; i < stamps.size(); ++i) {
            const int64_t next = i + 1 < stamps.size() ? stamps[i + 1] : 0;
            times.push_back(TimeOf(source, settings, run, static_cast<int64_t>(i), stamps[i],
                                   next > stamps[i] ? next - stamps[i] : 1));
        }
        settings.canvas = UnionCanvas(settings, source.width, source.height, source.depth, times, step);
    } else if (step > 1 && (settings.canvas->width % step != 0 || settings.canvas->height % step != 0)) {
        // A size the codec cannot take grows to the next it can.
        settings.canvas->width = (settings.canvas->width + step - 1) / step * step;
        settings.canvas->height = (settings.canvas->height + step - 1) / step * step;
    }
}

// Plan: the memory a frame takes in flight (its input, as decoded and as
// the host's world, and its output, as the host's world and in the
// encoder's format, all counted as floats), and how the frames share the
// machine within the budget.
struct VideoShape {
    std::uint64_t input_bytes = 0, frame_bytes = 0;
    int threads_per_frame = 1;
    PipelineShape pipeline;
};

// The pipeline of `lanes` frames at once, within `frames_in_budget`.
PipelineShape VideoPipelineShape(int lanes, int64_t frames_in_budget, bool video_out) {
    const int window = static_cast<int>(std::clamp<int64_t>(frames_in_budget, 1, int64_t{lanes} * 2 + 2));
    // One decoder reads ahead in order; a video's encoder takes the frames
    // in order on a thread of its own, image files are written by the
    // lanes as they are rendered.
    PipelineShape pipeline;
    pipeline.lanes = lanes;
    pipeline.readers = 1;
    pipeline.ahead = window;
    pipeline.ordered_reads = true;
    pipeline.ordered_writes = video_out;
    pipeline.write_behind = video_out;
    pipeline.window = window;
    return pipeline;
}

VideoShape ShapeVideoRun(const RenderSettings &settings, const VideoSource &source, const VideoChoice &choice,
                         bool video_out, std::size_t *budget_in_out, const AddressSpace &space) {
    std::size_t &budget = *budget_in_out;
    const Canvas canvas = *settings.canvas;
    VideoShape shape;
    shape.input_bytes = static_cast<std::uint64_t>(source.width) * source.height * 4 * sizeof(float) * 2;
    shape.frame_bytes =
        shape.input_bytes + static_cast<std::uint64_t>(canvas.width) * canvas.height * 4 * sizeof(float) * 3;
    auto refuse_beyond_budget = [&] {
        if (shape.frame_bytes <= budget) return;
        throw std::runtime_error(
            "one frame of " + std::to_string(canvas.width) + " x " + std::to_string(canvas.height) + " needs " +
            FormatBytes(shape.frame_bytes) + ", more than the memory budget of " + FormatBytes(budget) +
            (space.left ? " the address-space limit leaves (raise it with ulimit -v)" : " (raise it with --memory)"));
    };
    refuse_beyond_budget();
    // Frames rendered at once, each on several of its host's iterator
    // threads, --jobs threads in all: every render thread keeps an input
    // world, a scratch frame and an output world, and the frames in flight
    // grow with the renderers. On 1080p ProRes 4444 (15 cores) one frame per
    // thread took 2.5 GB and 650 000 page faults, four threads a frame
    // 1.6 GB and 400 000, at the same CPU time.
    constexpr int64_t kThreadsPerFrame = 4;
    auto frames_in_budget = static_cast<int64_t>(budget / shape.frame_bytes);
    int lanes = static_cast<int>(
        std::clamp<int64_t>(std::min<int64_t>((settings.jobs + kThreadsPerFrame - 1) / kThreadsPerFrame,
                                              choice.rendered < 0 ? INT64_MAX : choice.rendered),
                            1, frames_in_budget));
    int threads = std::max(settings.jobs, 1);
    // Under an address-space limit, as many lanes, then threads, as their
    // stacks and frames fit (16 jobs of 1080p under ulimit -v 1500000
    // failed out of memory).
    const WorkerFit fit = FitWorkers(lanes, threads, budget, shape.frame_bytes, space,
                                     [&](int n, int) { return VideoPipelineShape(n, frames_in_budget, video_out); });
    lanes = fit.lanes;
    threads = fit.cores;
    budget = static_cast<std::size_t>(fit.budget);
    refuse_beyond_budget();
    frames_in_budget = std::max<int64_t>(static_cast<int64_t>(budget / shape.frame_bytes), 1);
    shape.threads_per_frame = std::max((threads + lanes - 1) / lanes, 1);
    shape.pipeline = VideoPipelineShape(lanes, frames_in_budget, video_out);
    return shape;
}

// Open: the video output for the canvas's frames, with the first frame's
// timecode and the input's audio (of the frames kept, for a part of a clip).
std::unique_ptr<VideoWriter> OpenVideoOutput(const RenderSettings &settings, const VideoRun &run,
                                             const VideoSource &source, const VideoChoice &choice) {
    if (run.output_video.empty()) return nullptr;
    VideoOutputSettings video = run.video;
    video.width = settings.canvas->width;
    video.height = settings.canvas->height;
    video.bits = source.depth == simhost::Depth::k8 ? 8 : 16;
    video.time_base = source.base;
    video.frame_rate = source.rate;
    video.sample_aspect = Rational{settings.pixel_aspect.num, static_cast<int>(settings.pixel_aspect.den)};
    // The first frame's timecode: the first frame kept of a clip, a sequence's first.
    const int64_t first_chosen = source.streams
                                     ? source.held_number
                                     : std::find(choice.chosen.begin(), choice.chosen.end(), 1) - choice.chosen.begin();
    video.timecode = source.video() ? ClipFrameTimecode(source.clip_timecode, source.rate, first_chosen)
                                    : SequenceTimecode(source.first_color, source.rate, run.video.note);
    if (source.streams) {
        // The stream's audio from its one demuxer, from the first frame
        // kept; a part of it ends where its video does (see FinishVideoRun).
        video.audio_reader = source.reader->module_reader();
        if (choice.trimmed) {
            video.audio.time_base = source.base;
            video.audio.start = source.held.pts;
        }
    } else if (source.video()) {
        video.audio_from = run.input_video;
        if (choice.trimmed)
            video.audio = AudioSpan(video.audio, source.stamps, choice.chosen, source.base, source.rate);
    }
    return std::make_unique<VideoWriter>(run.output_video, video);
}

// A frame on its way through the pipeline.
struct Slot : PipelineFrame {
    simhost::HostTime time;         // the effect's time
    int64_t pts = 0, duration = 0;  // in the output's time base
    VideoReader::Decoded decoded;   // a video's frame as decoded, until its lane converts it
    Picture picture;                // an image frame's input
    int lane = 0;                   // the lane that rendered it
    FrameRenderer::Output out;      // rendered, for an image file
    ColorDescription color;         // of the rendered frame
    std::shared_ptr<const ImageMetadata> metadata;
    VideoWriter::Prepared prepared;  // rendered, in the encoder's format
    std::string output;              // the image file, for image frames out
    std::string timecode;            // the frame's, for image frames out of a clip that has one
};

// What the pipeline does to each frame of a run with a video at either end.
class VideoStages : public FrameStages {
public:
    VideoStages(const RenderSettings &settings, const VideoRun &run, VideoSource &source, const VideoChoice &choice,
                const VideoShape &shape, VideoWriter *writer, Progress &progress, std::size_t budget)
        : settings_(settings),
          run_(run),
          source_(source),
          choice_(choice),
          shape_(shape),
          writer_(writer),
          progress_(progress),
          budget_(budget),
          lanes_(static_cast<std::size_t>(shape.pipeline.lanes)) {}

    std::uint64_t Need(std::size_t) override { return shape_.frame_bytes; }

    // Read ahead, in order: a video's next chosen frame, decoded only (its
    // lane converts it), or an image frame's picture.
    std::unique_ptr<PipelineFrame> Read(std::size_t k) override {
        auto slot = std::make_unique<Slot>();
        const auto sequence = static_cast<int64_t>(k);
        int64_t out_number = sequence;
        if (source_.video()) {
            if (!DecodeStoppable(*slot)) return nullptr;
            out_number = decoded_ - 1 + run_.first_out.value_or(0);
        } else {
            const FrameJob &job = run_.jobs[k];
            slot->pts = sequence;  // the video written holds the frames rendered, one after another
            slot->duration = 1;
            slot->picture = run_.still != nullptr ? *run_.still
                            : k == 0              ? std::move(*source_.first_frame)
                                                  : ReadFrameFile(job.input, budget_);
            ConvertInput(slot->picture, settings_.output.color);
            CheckSequenceFrameSize(job.input, slot->picture.width, slot->picture.height, source_.width, source_.height);
        }
        slot->time = TimeOf(source_, settings_, run_, sequence, slot->pts, slot->duration);
        if (source_.video() && choice_.trimmed) {
            // A part of a clip starts at 0.
            if (first_pts_ < 0) first_pts_ = slot->pts;
            slot->pts -= first_pts_;
        }
        if (choice_.pattern) slot->output = choice_.pattern->Format(out_number);
        if (choice_.pattern && source_.video())
            slot->timecode = ClipFrameTimecode(source_.clip_timecode, source_.rate, decoded_ - 1);
        return slot;
    }

    // Render, on the lane's own host: into the frame's world, then for a
    // video into the encoder's format (here, in parallel; encoded in order).
    std::uint64_t Render(int lane, std::size_t, PipelineFrame &frame) override {
        Slot &slot = static_cast<Slot &>(frame);
        LaneState &state = lanes_[static_cast<std::size_t>(lane)];
        if (!state.renderer) {
            state.renderer =
                std::make_unique<FrameRenderer>(settings_, source_.width, source_.height, shape_.threads_per_frame);
        }
        std::optional<simhost::World> own;
        simhost::World &world = InputWorld(slot, state, own);
        slot.lane = lane;
        slot.metadata = slot.picture.metadata;
        slot.color = slot.picture.ints.color;
        if (source_.video()) slot.color.space = kRec709Space;  // a video's frames are display-encoded
        SetFrameTimecode(&slot.color, slot.timecode, source_.rate);
        slot.picture = Picture();
        const simhost::FrameSetupResult setup = state.renderer->Setup(world, slot.time);
        FrameRenderer::Output out = state.renderer->RenderWorld(world, setup, slot.time, std::move(state.spare));
        if (writer_ == nullptr) {
            slot.out = std::move(out);  // written by this lane, next
            return shape_.input_bytes;
        }
        const Canvas &canvas = *settings_.canvas;
        if (out.width != canvas.width || out.height != canvas.height)
            throw std::logic_error("video frame off the canvas");
        ConvertWorldForVideo(*out.world, slot.color, settings_.output.color);
        // Straight from the world's rows where the writer can, else through bands.
        const std::optional<WorldPixels> pixels = PixelsOf(*out.world);
        if (pixels) slot.prepared = writer_->PrepareFromWorld(*pixels, out.left, out.top);
        if (!slot.prepared) {
            slot.prepared =
                writer_->PrepareRows([&](const FrameRows &rows) { WorldToRows(*out.world, out.left, out.top, rows); });
        }
        state.spare = std::move(out.world);
        return shape_.input_bytes;
    }

    // Write: a video's frames in order; image files as they come.
    void Write(std::size_t, PipelineFrame &frame) override {
        Slot &slot = static_cast<Slot &>(frame);
        if (writer_ != nullptr) {
            writer_->WritePrepared(slot.prepared, slot.pts, slot.duration);
            ++encoded_;
        } else {
            const FrameRenderer::Output &o = slot.out;
            WriteFrameFromWorld(slot.output, *o.world, o.left, o.top, o.width, o.height,
                                PlacedInLayer(slot.color, o.layer_left, o.layer_top, source_.width, source_.height),
                                slot.metadata, source_.type == SampleType::kHalf, settings_.output);
            // On the lane's own thread, before it renders its next frame.
            lanes_[static_cast<std::size_t>(slot.lane)].spare = std::move(slot.out.world);
        }
        progress_.FrameDone();
    }

    // A clip's frame by its number in the clip (the k-th chosen), an image
    // frame by its number and file.
    std::string FrameName(std::size_t k) const override {
        if (!source_.video()) {
            const FrameJob &job = run_.jobs[k];
            return "frame " + std::to_string(job.number) + " (" + job.input + ")";
        }
        auto chosen = [&](int64_t n) {
            if (choice_.stream) return choice_.stream->Chosen(n);
            return n < static_cast<int64_t>(choice_.chosen.size()) && choice_.chosen[static_cast<std::size_t>(n)] != 0;
        };
        const int64_t end = !choice_.stream            ? source_.total
                            : choice_.stream->open_end ? INT64_MAX
                                                       : choice_.stream->last + 1;
        int64_t n = 0;
        for (std::size_t seen = 0; n < end; ++n) {
            if (chosen(n) && seen++ == k) break;
        }
        return "frame " + std::to_string(n) + " of " + source_.name;
    }

    // From any thread, on Ctrl-C: a stream's read waiting for bytes gives
    // up, and ends the input there (the frames before still finish).
    void StopReading() {
        stopped_ = true;
        if (source_.streams) source_.reader->StopStream();
    }

    // The frames encoded, once the pipeline has run.
    int64_t encoded() const { return encoded_; }

private:
    // A lane's host and the worlds it keeps from frame to frame.
    struct LaneState {
        std::unique_ptr<FrameRenderer> renderer;
        std::optional<simhost::World> input;    // a video's frames, converted into it
        std::unique_ptr<simhost::World> spare;  // the last output world, for the next frame
    };

    // Decodes up to the next chosen frame (a stream's first is decoded
    // already); false at the end of the video, or of the frames chosen.
    bool DecodeNextChosen(Slot &slot) {
        if (source_.held) {
            slot.decoded = std::move(source_.held);
            source_.held = VideoReader::Decoded();
            decoded_ = source_.held_number + 1;
        } else {
            for (;;) {
                if (decoded_ > choice_.last_chosen) return false;
                slot.decoded = source_.reader->NextDecoded();
                if (!slot.decoded) return EndOfVideo();
                if (choice_.Renders(run_, decoded_++)) break;
            }
        }
        slot.pts = slot.decoded.pts;
        slot.duration = slot.decoded.duration;
        return true;
    }

    bool DecodeStoppable(Slot &slot) {
        try {
            return DecodeNextChosen(slot);
        } catch (...) {
            if (stopped_) return false;
            throw;
        }
    }

    // At the video's end: a stream must have held the frames asked for.
    bool EndOfVideo() const {
        if (choice_.stream && decoded_ < choice_.stream->needed)
            throw std::runtime_error(StreamEndedEarly(source_.name, decoded_, *choice_.stream));
        return false;
    }

    // The world the frame renders from: a video's frames go straight into
    // the lane's world, kept from frame to frame (every pixel is written
    // again each time); an image frame's picture into one of its own.
    simhost::World &InputWorld(Slot &slot, LaneState &state, std::optional<simhost::World> &own) const {
        if (!slot.decoded) return own.emplace(PictureToWorld(slot.picture, source_.depth));
        if (!state.input) state.input.emplace(source_.width, source_.height, source_.depth);
        // Straight into the world's rows where the reader can, else through bands.
        const std::optional<WorldPixels> pixels = PixelsOf(*state.input);
        if (!pixels || !source_.reader->ConvertIntoWorld(slot.decoded, *pixels, source_.alpha)) {
            source_.reader->ConvertRows(slot.decoded,
                                        [&](const FrameRows &rows) { RowsToWorld(rows, source_.alpha, *state.input); });
        }
        slot.decoded = VideoReader::Decoded();
        return *state.input;
    }

    const RenderSettings &settings_;
    const VideoRun &run_;
    VideoSource &source_;  // its first frame is handed on once
    const VideoChoice &choice_;
    const VideoShape &shape_;
    VideoWriter *const writer_;
    Progress &progress_;
    const std::size_t budget_;
    std::vector<LaneState> lanes_;
    int64_t decoded_ = 0;     // the video's frames decoded so far
    int64_t first_pts_ = -1;  // of the first frame written, for a part of a clip
    int64_t encoded_ = 0;
    std::atomic<bool> stopped_{false};
};

// Finish: the video output put in place; stopped by Ctrl-C, the frames
// encoded so far make a finished file, and the line says so.
void FinishVideoRun(const VideoRun &run, const VideoSource &source, const VideoChoice &choice, VideoWriter *writer,
                    const std::optional<FinishOnInterrupt> &interrupt, int64_t encoded, Progress &progress) {
    const bool interrupted = interrupt && interrupt->Signal() != 0;
    if (interrupted) {
        progress.Abandon();
        if (encoded == 0) {
            interrupt->End("kevra: interrupted before a frame was encoded: " + run.output_video + " was not written\n");
        }
        writer->EndAudioWithVideo();
    }
    // A part of a stream: its audio ends with the last frame written.
    if (writer != nullptr && source.streams && choice.trimmed) writer->EndAudioWithVideo();
    if (writer != nullptr) writer->Finish();
    if (interrupted) {
        if (source.streams) {
            interrupt->End("kevra: interrupted: " + run.output_video + " is finished with the first " +
                           std::to_string(encoded) + " frames; the rest of " + source.name + " was not read\n");
        }
        interrupt->End("kevra: interrupted: " + run.output_video + " is finished with the first " +
                       std::to_string(encoded) + " of " + std::to_string(source.total) + " frames" +
                       (encoded < source.total ? "; the rest were not rendered\n" : "\n"));
    }
    progress.Finish();
}

}  // namespace

void RenderVideo(const RenderSettings &requested, const VideoRun &run) {
    RenderSettings settings = requested;
    const AddressSpace space = LimitAddressSpace();
    std::size_t budget =
        static_cast<std::size_t>(settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget());
    VideoSource source = OpenVideoSource(settings, run, budget);
    const VideoChoice choice = ChooseFrames(run, source);
    if (source.streams) DecodeFirstChosen(source, choice, run);
    // Counted from here, so that Ctrl-C while the canvas is found is reported too.
    Progress progress(choice.rendered, settings.progress);
    PlaceOnCanvas(settings, run, source);
    const VideoShape shape = ShapeVideoRun(settings, source, choice, !run.output_video.empty(), &budget, space);
    SetImageLibraryThreads(shape.threads_per_frame);
    const std::unique_ptr<VideoWriter> writer = OpenVideoOutput(settings, run, source, choice);

    VideoStages stages(settings, run, source, choice, shape, writer.get(), progress, budget);
    MemoryBudget memory(budget);
    FramePipeline pipeline(choice.rendered < 0 ? SIZE_MAX : static_cast<std::size_t>(choice.rendered), shape.pipeline,
                           memory, stages);
    // A video output is finished with the frames so far on Ctrl-C, as
    // ffmpeg finishes one; image frames stay as they are written.
    std::optional<FinishOnInterrupt> interrupt;
    if (writer) {
        interrupt.emplace([&pipeline, &stages] {
            pipeline.CloseInput();
            stages.StopReading();
        });
    }
    try {
        pipeline.Run();
    } catch (...) {
        progress.Abandon();
        throw;
    }
    FinishVideoRun(run, source, choice, writer.get(), interrupt, stages.encoded(), progress);
}

}  // namespace kevra
