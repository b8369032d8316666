// Frame ranges as farm managers write them: "1001-1100", "1001-1100x2"
// (every second frame), "1001,1005,1010-1020", and a shot's extent
// "FIRST-LAST".
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "settings/Values.h"

namespace kevra {

// The largest frame number and the most frames one range may name.
constexpr int64_t kMaxFrameNumber = 1000000000;
constexpr int64_t kMaxRangeFrames = 1000000;

// True when the text is a range list rather than a plain count ("48").
bool IsFrameRangeList(std::string_view text);

// The frame number of a timecode (text with a ':', like 01:00:00:00) of
// a video; throws ValueError saying why the text is none of its frames.
using TimecodeReader = std::function<int64_t(std::string_view)>;

// A frame number, or with a timecode reader a timecode.
int64_t ParseFrameOrTimecode(std::string_view text, const TimecodeReader *timecode = nullptr);

// The frames a range list names, in increasing order, each once; with a
// timecode reader its frames may be timecodes. Throws ValueError for text
// that is not one, a range that ends before it starts, a step below 1, or
// more than kMaxRangeFrames frames.
std::vector<int64_t> ParseFrameRangeList(std::string_view text, const TimecodeReader *timecode = nullptr);

// "FIRST-LAST" (FIRST <= LAST).
struct FrameSpan {
    int64_t first = 0;
    int64_t last = 0;
    int64_t count() const { return last - first + 1; }
    bool Contains(int64_t n) const { return n >= first && n <= last; }
};
FrameSpan ParseFrameSpan(std::string_view text);

}  // namespace kevra
