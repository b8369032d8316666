// Error lines FFmpeg logs for one reader's demuxer and decoder, counted
// (see VideoLog.cpp): a reader sets its format and codec contexts' opaque
// pointer to its watch, and takes a count that grows as damage. A decoder's
// watch also leads its get_buffer2 to the reader's frame memory.
//
// Packets the demuxer flags corrupt are counted apart: the flag does not
// survive FFmpeg's parsers (an MPEG-TS audio packet cut by the end of the
// file comes out of av_read_frame unflagged), so the line FFmpeg logs for
// the flagged packet is what tells. The count is kept through probing,
// whose packets are handed out later without the line again.
#pragma once

#include <atomic>

namespace kevra {

class DecodedFrames;

struct DamageWatch {
    DamageWatch();
    ~DamageWatch();
    DamageWatch(const DamageWatch &) = delete;
    DamageWatch &operator=(const DamageWatch &) = delete;
    std::atomic<int> errors{0};
    std::atomic<int> corrupt_packets{0};
    DecodedFrames *frames = nullptr;  // a decoder's frame memory (DecodedFrames.h); null: FFmpeg's own
};

}  // namespace kevra
