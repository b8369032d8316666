// Which frames a run renders: file names in and out and each frame's place
// in time, from a single file, a still held over several frames, or an input
// pattern. A shot's time and canvas belong to the whole shot, whatever part
// of it a run renders: frame numbers are the input's own, time 0 is the
// shot's first frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "settings/FrameRange.h"

namespace kevra {

struct FrameJob {
    int64_t number = 0;  // the frame's number in the shot (and in the input's file names)
    int64_t index = 0;   // frames since the shot's first: its time is index / fps
    std::string input;   // empty for a still
    std::string output;
};

struct SequenceRequest {
    std::string input;   // a file, a pattern, or empty for a built-in still
    std::string output;  // a file or a pattern
    std::optional<int64_t> start, end;
    std::optional<int64_t> frames;              // --frames N: a count
    std::optional<std::vector<int64_t>> range;  // --frames 1001-1100x2: the frames themselves
    std::optional<FrameSpan> shot;              // --shot FIRST-LAST
    std::optional<int64_t> first_out;           // --first-out N: the output number of the shot's first frame
    bool skip_existing = false;                 // --skip-existing: leave out frames whose output exists
};

struct SequencePlan {
    FrameSpan shot;              // the whole shot, in frame numbers
    std::vector<FrameJob> jobs;  // the frames to render, in increasing order
    int64_t skipped = 0;         // frames left out since their output exists
};

// Throws UsageError for options that do not fit together (several frames
// for one output file, --start on a still without a shot, a frame outside
// --shot) and std::runtime_error for a missing frame or a pattern that
// matches nothing, naming the option or file.
SequencePlan PlanSequence(const SequenceRequest &request);

}  // namespace kevra
