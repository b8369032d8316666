// A video's start timecode in and out of FFmpeg's containers (and in from
// codecs' bitstreams), and the timecode arithmetic of media/Timecode.h, all of
// it libavutil's.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>

#include "media/Video.h"

namespace kevra {

// The timecode of the stream's first frame as the file states it: the
// stream's own (FFmpeg gives a QuickTime video stream its tmcd track's),
// the file's (Matroska, MXF, AVI, NUT), else a timecode track's; empty
// when it states none.
std::string StartTimecode(const AVFormatContext *format, int stream);
// Whether the codec's bitstream may hold timecodes its decoder hands out
// with the frames (MPEG-1/2 GOP headers, H.264 and HEVC SEI).
bool HoldsBitstreamTimecodes(AVCodecID codec);
// The timecode a decoded frame carries from the bitstream, as the file
// states it, at the stream's rate; empty: none. A GOP header's counts on by
// `gop_frames_before`, the frames of its GOP before this one in display
// order (which a decoder starting there dropped).
std::string BitstreamTimecode(const AVFrame &frame, Rational rate, int64_t gop_frames_before);
// States the timecode of the output's first frame, before its header is
// written: QuickTime and MP4 files get a tmcd track, the others their
// container's timecode tag.
void SetStartTimecode(AVFormatContext *output, const std::string &timecode);

bool LibraryTimecodeFrame(const std::string &text, Rational rate, int64_t *frame, std::string *why);
std::string LibraryTimecodeAfter(const std::string &start, Rational rate, int64_t frames);
uint32_t LibraryTimecodeWord(const std::string &timecode, Rational rate);
std::string LibraryTimecodeOfWord(uint32_t word, Rational rate);

}  // namespace kevra
