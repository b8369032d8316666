/*
 * Converts between a clip's timecodes and frame numbers counted from its first frame, and moves
 * timecodes into and out of an image's ColorDescription. ClipTimecode checks the clip's start
 * against the rate, and its result, empty for none, is the form the reader and ClipFrameTimecode
 * take. Timecodes the rate cannot count are dropped with a note when they come from the media, but
 * throw ValueError when given as text to the reader.
 */
#include "run/VideoTimecodes.h"

#include <algorithm>

#include "media/Timecode.h"

namespace kevra {
namespace {

std::string RateText(Rational rate) {
    std::string text = std::to_string(rate.num);
    if (rate.den != 1) {
        text += '/';
        text += std::to_string(rate.den);
    }
    return text;
}

void Say(const Note &note, const std::string &text) {
    // Calling an empty std::function would throw, so a caller may pass no note.
    if (note) note(text);
}

// The frames of a day of timecodes like the clip's (drop-frame or not) at
// the rate: its last label's, and one.
int64_t FramesInADay(Rational rate, const std::string &clip_timecode) {
    const bool drop = clip_timecode.find_first_of(";.") != std::string::npos;
    // Whole frames a second, rounded as libavutil rounds a timecode's rate.
    const int64_t per_second = (rate.num + rate.den / 2) / std::max(rate.den, 1);
    int64_t last = 0;
    std::string why;
    if (!TimecodeFrame("23:59:59" + std::string(drop ? ";" : ":") + std::to_string(per_second - 1), rate, &last, &why))
        return 0;
    return last + 1;
}

}  // namespace

std::string ClipTimecode(const VideoInfo &info, Rational rate, const Note &note) {
    if (info.timecode.empty()) return "";
    int64_t frame = 0;
    std::string why;
    if (TimecodeFrame(info.timecode, rate, &frame, &why)) return TimecodeAfter(info.timecode, rate, 0);
    Say(note, "the clip's timecode " + why + ": its outputs carry none, and timecodes given count from " +
                  "00:00:00:00 at its first frame");
    return "";
}

TimecodeReader ClipTimecodeReader(const std::string &clip_timecode, Rational rate, int64_t frames) {
    int64_t first = 0;
    std::string why;
    if (!clip_timecode.empty()) TimecodeFrame(clip_timecode, rate, &first, &why);
    const int64_t day = clip_timecode.empty() ? 0 : FramesInADay(rate, clip_timecode);
    // Everything is captured by value, so the reader stays usable after the arguments are gone.
    return [clip_timecode, rate, first, day, frames](std::string_view text) -> int64_t {
        int64_t frame = 0;
        std::string why;
        if (!TimecodeFrame(std::string(text), rate, &frame, &why)) throw ValueError(why);
        // Past midnight, within the clip.
        if (frame < first && frame + day - first < frames) frame += day;
        if (frame < first) {
            std::string message = "'";
            message.append(text);
            message += "' is before the clip's first frame, whose timecode is " + clip_timecode +
                       " (timecodes are the clip's own; frame numbers count from 0)";
            throw ValueError(message);
        }
        return frame - first;
    };
}

std::string ClipFrameTimecode(const std::string &clip_timecode, Rational rate, int64_t frame) {
    return clip_timecode.empty() ? "" : TimecodeAfter(clip_timecode, rate, frame);
}

void SetFrameTimecode(ColorDescription *color, const std::string &timecode, Rational rate) {
    // A clip without a timecode leaves the description as it was, its rate included.
    if (timecode.empty()) return;
    color->has_timecode = true;
    color->timecode[0] = TimecodeWord(timecode, rate);
    color->timecode[1] = 0;
    color->frames_per_second[0] = rate.num;
    color->frames_per_second[1] = rate.den;
}

std::string SequenceTimecode(const ColorDescription &first, Rational rate, const Note &note) {
    if (!first.has_timecode) return "";
    const std::string timecode = TimecodeOfWord(first.timecode[0], rate);
    int64_t frame = 0;
    std::string why;
    // The stored word bears no promise that it fits this rate: a label with frame 29 cannot be
    // counted at 24 a second.
    if (TimecodeFrame(timecode, rate, &frame, &why)) return timecode;
    Say(note, "the first frame's timecode " + why + " (--fps " + RateText(rate) + "): the video carries none");
    return "";
}

}  // namespace kevra
