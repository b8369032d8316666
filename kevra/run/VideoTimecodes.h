// The timecodes of a run with a video at one end: a clip's frames named by
// timecode, the timecode a video output starts at, and each frame's in the
// image files written from a clip.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "media/Video.h"
#include "pixels/Image.h"
#include "settings/FrameRange.h"

namespace kevra {

using Note = std::function<void(const std::string &)>;

// The clip's start timecode where it is one at the rate; else empty, and
// a note says so.
std::string ClipTimecode(const VideoInfo &info, Rational rate, const Note &note);

// Reads a timecode given for the clip's frames (--start, --end, --frames)
// as its frame number from 0: against the clip's own start timecode where
// it has one (a clip of `frames` frames that runs past midnight counts on
// from 00:00:00:00), else from 00:00:00:00 at its first frame.
TimecodeReader ClipTimecodeReader(const std::string &clip_timecode, Rational rate, int64_t frames);

// The timecode of the clip's frame, counted from 0; empty when the clip has none.
std::string ClipFrameTimecode(const std::string &clip_timecode, Rational rate, int64_t frame);

// The timecode an image frame is written with (EXR's timeCode, DPX's), and
// the rate it counts at (EXR's framesPerSecond, DPX's frame rates).
void SetFrameTimecode(ColorDescription *color, const std::string &timecode, Rational rate);

// The timecode a sequence's first frame (or a still) states, for a video
// at the rate; empty when it states none, or one the rate cannot count
// (said in a note).
std::string SequenceTimecode(const ColorDescription &first, Rational rate, const Note &note);

}  // namespace kevra
