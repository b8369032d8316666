// The plan of a run whose video comes on a stream (standard input, a pipe)
// read once as it comes: nothing tells its length or its frames' times
// before they arrive, so the frames asked for (--start, --end, --frames) are
// checked against it as it ends, and its canvas is planned at its nominal
// rate over the time its keys span.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "media/Video.h"
#include "run/Renderer.h"
#include "settings/FrameRange.h"

namespace kevra {

struct VideoRun;

// The frames of the stream to render, counted from 0: those of a --frames
// list, or every one from first to last. Held as the options give them,
// never a mark a frame, so that a choice far beyond the stream (--start
// 999999999) costs nothing before the stream ends short of it.
struct StreamChoice {
    std::vector<int64_t> list;  // a --frames list's frames, ascending, each once
    bool open_end = false;      // every frame from first to the stream's end
    bool trimmed = false;       // --start, --end or --frames given
    int64_t first = 0;          // the first chosen
    int64_t last = INT64_MAX;   // the last chosen (INT64_MAX: to the stream's end)
    // The frames the stream must hold for the choice, and the option that
    // asks for the last of them (checked when the stream ends).
    int64_t needed = 1;
    std::string needed_by;

    bool Chosen(int64_t n) const {
        if (!list.empty()) return std::binary_search(list.begin(), list.end(), n);
        return n >= first && n <= last;
    }
    // How many frames are chosen; -1 for as many as the stream holds.
    int64_t Count() const {
        if (open_end) return -1;
        return list.empty() ? last - first + 1 : static_cast<int64_t>(list.size());
    }
};

// Reads --start, --end and --frames for a stream; throws a message naming
// the option for choices wrong in themselves.
StreamChoice ChooseStreamFrames(const VideoRun &run, const TimecodeReader &timecode);

// kevra's sentence for a stream that ended after `frames` frames, before
// the choice's needed frames.
std::string StreamEndedEarly(const std::string &name, int64_t frames, const StreamChoice &choice);

// How many frames at the nominal rate the canvas is planned over: up to the
// last key of any control (keys in seconds or frames), at least one; after
// it every value holds.
int64_t StreamPlanFrames(const RenderSettings &settings, Rational rate);

}  // namespace kevra
