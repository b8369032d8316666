/*
 * Reads frame ranges by cutting the text into smaller and smaller pieces: a list at its commas, an
 * item at its x, a span at its dash. A span's end is read as a timecode when it holds a ':' and
 * the caller passed a reader, otherwise as a whole number from 0 to kMaxFrameNumber. The list
 * parser then gathers the frames of its spans, sorts them and drops duplicates.
 */
#include "settings/FrameRange.h"

#include <algorithm>
#include <string>

#include "settings/Values.h"

namespace kevra {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A frame of a range list, or with `alone` the one frame an option takes.
int64_t FrameNumber(std::string_view text, std::string_view whole, const TimecodeReader *timecode = nullptr,
                    bool alone = false) {
    // A timecode's reader says itself what is wrong with one.
    if (timecode != nullptr && text.find(':') != std::string_view::npos) return (*timecode)(text);
    // ParseInteger's message would quote only the piece that failed; the catch replaces it with
    // one that quotes the whole text and shows the accepted forms.
    try {
        return ParseInteger(text, 0, kMaxFrameNumber);
    } catch (const ValueError &) {
        if (alone) {
            throw ValueError(Quoted(whole) + " is not a frame" + (timecode != nullptr ? " of the video" : "") +
                             ": give a frame number from 0 to " + std::to_string(kMaxFrameNumber) +
                             (timecode != nullptr ? " or a timecode HH:MM:SS:FF, like 47 or 00:00:01:00" : ""));
        }
        if (timecode != nullptr) {
            throw ValueError(Quoted(whole) +
                             " is not a frame or a range of frames of the video (frame numbers from 0, or "
                             "timecodes HH:MM:SS:FF, like 0-47, 00:00:01:00-00:00:02:00 or 10,20-30x2)");
        }
        throw ValueError(Quoted(whole) +
                         " is not a frame range (like 1001-1100, 1001-1100x2 or 1001,1005,1010-1020; "
                         "frame numbers 0 to " +
                         std::to_string(kMaxFrameNumber) + ")");
    }
}

// "A-B" or "A": the two ends, checked.
FrameSpan SpanOf(std::string_view item, std::string_view whole, const TimecodeReader *timecode = nullptr) {
    // The first dash splits, so no end can be negative: "-5" leaves an empty first end and "1-2-3"
    // leaves "2-3" as the last, and ParseInteger refuses both.
    const std::size_t dash = item.find('-');
    FrameSpan span;
    span.first = FrameNumber(item.substr(0, dash), whole, timecode);
    span.last = dash == std::string_view::npos ? span.first : FrameNumber(item.substr(dash + 1), whole, timecode);
    if (span.last < span.first) {
        throw ValueError("the range " + Quoted(item) + " ends before it starts");
    }
    return span;
}

}  // namespace

bool IsFrameRangeList(std::string_view text) { return text.find_first_of("-,xX") != std::string_view::npos; }

int64_t ParseFrameOrTimecode(std::string_view text, const TimecodeReader *timecode) {
    return FrameNumber(text, text, timecode, true);
}

std::vector<int64_t> ParseFrameRangeList(std::string_view text, const TimecodeReader *timecode) {
    std::vector<int64_t> frames;
    std::size_t start = 0;
    for (;;) {
        // A trailing comma leaves an empty last item, which ParseInteger refuses.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view item = text.substr(start, comma - start);
        const std::size_t x = item.find_first_of("xX");
        const FrameSpan span = SpanOf(item.substr(0, x), text, timecode);
        int64_t step = 1;
        if (x != std::string_view::npos) {
            if (item.find('-') == std::string_view::npos) throw ValueError("a step needs a range: " + Quoted(item));
            // No reader is passed, so a step cannot be a timecode. Zero gets through FrameNumber,
            // so the test below must stay ahead of the division and the loop.
            step = FrameNumber(item.substr(x + 1), text);
            if (step < 1) throw ValueError("the step in " + Quoted(item) + " is below 1");
        }
        // Counted before the item's frames are pushed, so "0-1000000000" fails without filling
        // memory. For 1001-1100x2 the count is 99 / 2 + 1 = 50.
        if ((span.last - span.first) / step + 1 + static_cast<int64_t>(frames.size()) > kMaxRangeFrames) {
            throw ValueError(Quoted(text) + " names more than " + std::to_string(kMaxRangeFrames) + " frames");
        }
        for (int64_t n = span.first; n <= span.last; n += step) frames.push_back(n);
        if (comma == text.size()) break;
        start = comma + 1;
    }
    // Items may overlap or come in any order, and unique drops only neighbours, so the sort goes
    // first: "5,1-3,2" gives 1, 2, 3, 5.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    return frames;
}

FrameSpan ParseFrameSpan(std::string_view text) {
    if (text.find_first_of(",xX") != std::string_view::npos || text.find('-') == std::string_view::npos) {
        throw ValueError(Quoted(text) + " is not FIRST-LAST (like 1001-1100)");
    }
    return SpanOf(text, text);
}

}  // namespace kevra
