// Which frames a run renders: file names in and out and each frame's place
// in time, from a single file, a still held over several frames, or an input
// pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kevra {

struct FrameJob {
    int64_t number = 0;  // the number in the file names
    int64_t index = 0;   // frames since the first one rendered: its time is index / fps
    std::string input;   // empty for a still
    std::string output;
};

struct SequenceRequest {
    std::string input;   // a file, a pattern, or empty for a built-in still
    std::string output;  // a file or a pattern
    std::optional<int64_t> start, end, frames;
};

// Throws UsageError for options that do not fit together (several frames
// for one output file, --start on a still) and std::runtime_error for a
// missing frame or a pattern that matches nothing, naming the option or file.
std::vector<FrameJob> PlanSequence(const SequenceRequest &request);

}  // namespace kevra
