/*
 * Turns the text of --start, --end and --frames into a StreamChoice before a frame of the stream
 * has arrived, and words the error for a stream that proves too short. A --frames of digits alone
 * is a count taken from the start; other text is a list and takes its own path. Frame text is
 * parsed against the caller's TimecodeReader, and a ValueError from it leaves as a
 * std::runtime_error that names the option. The canvas plan is separate: it reads the control keys
 * alone.
 */
#include "run/VideoStreamPlan.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "run/VideoRender.h"

namespace kevra {
namespace {

bool IsCount(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t FrameOf(const char *option, const std::string &text, const TimecodeReader &timecode) {
    try {
        return ParseFrameOrTimecode(text, &timecode);
    } catch (const ValueError &e) {
        throw std::runtime_error(std::string(option) + ": " + e.what());
    }
}

// The frames of a --frames list (FIRST-LAST,...).
void ChooseList(const VideoRun &run, const TimecodeReader &timecode, StreamChoice *choice) {
    if (!run.start.empty() || !run.end.empty())
        throw std::runtime_error("--frames FIRST-LAST chooses the frames itself: give it or --start/--end, not both");
    std::vector<int64_t> list;
    try {
        list = ParseFrameRangeList(run.frames, &timecode);
    } catch (const ValueError &e) {
        throw std::runtime_error(std::string("--frames: ") + e.what());
    }
    if (list.empty()) throw std::runtime_error("--frames: give at least 1 frame");
    // StreamChoice::Chosen searches the list by halves and Count returns its size, so it must be
    // ascending without repeats: 5, 3, 5 becomes 3, 5.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    choice->first = list.front();
    choice->last = list.back();
    choice->list = std::move(list);
    choice->needed_by = "--frames";
}

}  // namespace

StreamChoice ChooseStreamFrames(const VideoRun &run, const TimecodeReader &timecode) {
    StreamChoice choice;
    choice.trimmed = !run.start.empty() || !run.end.empty() || !run.frames.empty();
    const bool count = IsCount(run.frames);
    if (!run.frames.empty() && !count) {
        ChooseList(run, timecode, &choice);
    } else {
        if (count && !run.end.empty()) throw std::runtime_error("give --end or --frames, not both");
        choice.first = run.start.empty() ? 0 : FrameOf("--start", run.start, timecode);
        if (!run.end.empty()) {
            choice.last = FrameOf("--end", run.end, timecode);
            choice.needed_by = "--end";
        } else if (count) {
            const int64_t frames = FrameOf("--frames", run.frames, timecode);
            if (frames < 1) throw std::runtime_error("--frames: give at least 1 frame");
            // The last frame is included: --start 10 with --frames 5 ends at 14.
            choice.last = choice.first + frames - 1;
            choice.needed_by = "--frames";
        } else {
            choice.needed_by = "--start";
        }
        if (choice.last < choice.first) {
            throw std::runtime_error("--end: the frames end (" + std::to_string(choice.last) + ") before they start (" +
                                     std::to_string(choice.first) + ")");
        }
        // With neither --end nor a count, last still holds its default INT64_MAX, which marks the
        // open end. This must be known before needed is worked out, as adding 1 to that value
        // would overflow.
        choice.open_end = choice.last == INT64_MAX;
    }
    // Frames count from 0, so reaching frame 14 takes 15 of them; an open end asks only that its
    // first frame exists.
    choice.needed = (choice.open_end ? choice.first : choice.last) + 1;
    return choice;
}

std::string StreamEndedEarly(const std::string &name, int64_t frames, const StreamChoice &choice) {
    return name + "'s video ends after " + std::to_string(frames) + " frames (0 to " + std::to_string(frames - 1) +
           "), before frame " + std::to_string(choice.needed - 1) + " that " + choice.needed_by +
           " asks for: give frames within it";
}

int64_t StreamPlanFrames(const RenderSettings &settings, Rational rate) {
    double last = 0;
    for (const ControlSetting &setting : settings.controls) {
        for (const ControlKey &key : setting.keys) {
            // Keys without a time don't lengthen the plan. settings.fps turns a key given in
            // frames into seconds, whatever the stream's rate.
            if (key.time) last = std::max(last, key.time->Seconds(settings.fps));
        }
    }
    const double frames = std::ceil(last * rate.num / std::max(rate.den, 1));
    // A last key at 2.5 seconds and 30000/1001 gives 74.9, rounded up to 75, plus frame 0: 76. The
    // clamp comes before the cast because a double beyond int64_t's range has no defined
    // conversion.
    return static_cast<int64_t>(std::clamp(frames, 0.0, 1e9)) + 1;
}

}  // namespace kevra
