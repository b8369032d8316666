#include "settings/Sequence.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "base/Errors.h"
#include "settings/FramePattern.h"
#include "settings/Values.h"

namespace kevra {
namespace {

std::optional<FramePattern> PatternOf(const std::string &option, const std::string &text) {
    try {
        return FramePattern::Parse(text);
    } catch (const ValueError &e) {
        throw UsageError(option + ": " + e.what());
    }
}

std::string SpanText(const FrameSpan &span) { return std::to_string(span.first) + "-" + std::to_string(span.last); }

void CheckOptionsFit(const SequenceRequest &request) {
    if (request.end && request.frames) throw UsageError("give --end or --frames, not both");
    if (request.range && (request.start || request.end)) {
        throw UsageError("--frames " +
                         std::string("FIRST-LAST chooses the frames itself: give it or --start/--end, not both"));
    }
}

// The first and last of the input's files.
FrameSpan FilesPresent(const SequenceRequest &request, const FramePattern &in) {
    const std::vector<int64_t> existing = in.FindExisting();
    if (existing.empty()) throw std::runtime_error("no files match " + request.input);
    return FrameSpan{existing.front(), existing.back()};
}

// The shot: --shot, else the input's files, else a still's --frames.
FrameSpan ShotOf(const SequenceRequest &request, const std::optional<FramePattern> &in) {
    if (request.shot) return *request.shot;
    if (in) return FilesPresent(request, *in);
    if (request.range) return FrameSpan{request.range->front(), request.range->back()};
    if (request.frames) return FrameSpan{0, *request.frames - 1};
    if (request.start || request.end) {
        throw UsageError(
            std::string(request.start ? "--start" : "--end") +
            " on a still needs the shot it lies in: give --frames N (frames 0 to N-1) or --shot FIRST-LAST");
    }
    return FrameSpan{0, 0};
}

// The frames to render, in increasing order: by default a pattern's files
// present (which may be part of a shot given by --shot), a still's shot.
std::vector<int64_t> FramesOf(const SequenceRequest &request, const std::optional<FramePattern> &in,
                              const FrameSpan &shot) {
    if (request.range) return *request.range;
    const bool pattern = in.has_value();
    FrameSpan span = shot;
    if (pattern && request.shot && (!request.start || (!request.end && !request.frames))) {
        span = FilesPresent(request, *in);
    }
    const int64_t first = request.start.value_or(span.first);
    int64_t last = request.end.value_or(span.last);
    // A count on a pattern (or on a still given its shot) is that many frames from the first.
    if (request.frames && (pattern || request.shot)) last = first + *request.frames - 1;
    if (last < first) {
        throw UsageError("the sequence ends (" + std::to_string(last) + ") before it starts (" + std::to_string(first) +
                         ")");
    }
    std::vector<int64_t> frames;
    for (int64_t n = first; n <= last; ++n) frames.push_back(n);
    return frames;
}

}  // namespace

SequencePlan PlanSequence(const SequenceRequest &request) {
    CheckOptionsFit(request);
    const std::optional<FramePattern> in = PatternOf("input", request.input);
    const std::optional<FramePattern> out = PatternOf("--output", request.output);

    SequencePlan plan;
    plan.shot = ShotOf(request, in);
    const std::vector<int64_t> frames = FramesOf(request, in, plan.shot);
    // Frames beyond the files present are missing frames; beyond a shot
    // given by --shot (or a still's) they would lie outside its time and canvas.
    if (request.shot || !in) {
        for (int64_t n : frames) {
            if (!plan.shot.Contains(n)) {
                throw UsageError("frame " + std::to_string(n) + " lies outside the shot " + SpanText(plan.shot) +
                                 (request.shot ? " (--shot)" : " (--frames)"));
            }
        }
    }
    if (frames.size() > 1 && !out) {
        throw UsageError("--output " + request.output + ": " + std::to_string(frames.size()) +
                         " frames need a frame number pattern such as out_%04d.png");
    }
    const int64_t out_offset = request.first_out ? *request.first_out - plan.shot.first : 0;
    for (int64_t n : frames) {
        FrameJob job;
        job.number = n;
        job.index = n - plan.shot.first;
        job.output = out ? out->Format(n + out_offset) : request.output;
        if (request.skip_existing) {
            std::error_code ec;
            if (std::filesystem::exists(job.output, ec)) {
                ++plan.skipped;
                continue;
            }
        }
        if (in) {
            job.input = in->Format(n);
            std::error_code ec;
            if (!std::filesystem::exists(job.input, ec)) throw std::runtime_error("missing frame " + job.input);
        } else {
            job.input = request.input;
        }
        plan.jobs.push_back(std::move(job));
    }
    return plan;
}

}  // namespace kevra
