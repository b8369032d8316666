// SMPTE timecodes of a video's frames at its frame rate, counted by
// libavutil's helpers in the video module: "HH:MM:SS:FF", and drop-frame
// (29.97 and 59.94 frames a second) "HH:MM:SS;FF", as FFmpeg writes them.
// Above 30 frames a second a timecode word counts pairs of frames, the
// field bit telling the two apart, as SMPTE 12M does.
#pragma once

#include <cstdint>
#include <string>

#include "media/Video.h"

namespace kevra {

// The frames from 00:00:00:00 to the timecode at the rate (drop-frame
// counted as such); false, with `why` a sentence naming the text, when it
// is no timecode at that rate.
bool TimecodeFrame(const std::string &text, Rational rate, int64_t *frame, std::string *why);
// The timecode `frames` frames after `start`, a timecode at the rate; it
// wraps after 24 hours.
std::string TimecodeAfter(const std::string &start, Rational rate, int64_t frames);
// The timecode as EXR's timeCode and DPX's hold it (time and flags in BCD,
// the frames in the lowest byte), and back.
uint32_t TimecodeWord(const std::string &timecode, Rational rate);
std::string TimecodeOfWord(uint32_t word, Rational rate);

}  // namespace kevra
