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

}  // namespace

std::vector<FrameJob> PlanSequence(const SequenceRequest &request) {
    const std::optional<FramePattern> in = PatternOf("input", request.input);
    const std::optional<FramePattern> out = PatternOf("--output", request.output);

    int64_t first = 0, last = 0;
    if (in) {
        if (request.end && request.frames) throw UsageError("give --end or --frames, not both");
        std::vector<int64_t> existing;
        if (!request.start || (!request.end && !request.frames)) {
            existing = in->FindExisting();
            if (existing.empty()) throw std::runtime_error("no files match " + request.input);
        }
        first = request.start ? *request.start : existing.front();
        if (request.end) {
            last = *request.end;
        } else if (request.frames) {
            last = first + *request.frames - 1;
        } else {
            last = existing.back();
        }
        if (last < first) {
            throw UsageError("the sequence ends (" + std::to_string(last) + ") before it starts (" +
                             std::to_string(first) + ")");
        }
    } else {
        if (request.start || request.end) {
            throw UsageError(std::string(request.start ? "--start" : "--end") +
                             " needs an input pattern such as in_%04d.png; a still renders --frames N frames from 0");
        }
        first = 0;
        last = first + request.frames.value_or(1) - 1;
    }

    const int64_t count = last - first + 1;
    if (count > 1 && !out) {
        throw UsageError("--output " + request.output + ": " + std::to_string(count) +
                         " frames need a frame number pattern such as out_%04d.png");
    }
    std::vector<FrameJob> jobs;
    for (int64_t n = first; n <= last; ++n) {
        FrameJob job;
        job.number = n;
        job.index = n - first;
        job.output = out ? out->Format(n) : request.output;
        if (in) {
            job.input = in->Format(n);
            std::error_code ec;
            if (!std::filesystem::exists(job.input, ec)) throw std::runtime_error("missing frame " + job.input);
        } else {
            job.input = request.input;
        }
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace kevra
