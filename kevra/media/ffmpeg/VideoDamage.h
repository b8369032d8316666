// Error lines FFmpeg logs for one reader's demuxer and decoder, counted
// (see VideoLog.cpp): a reader sets its format and codec contexts' opaque
// pointer to its watch, and takes a count that grows as damage.
#pragma once

#include <atomic>

namespace kevra {

struct DamageWatch {
    DamageWatch();
    ~DamageWatch();
    DamageWatch(const DamageWatch &) = delete;
    DamageWatch &operator=(const DamageWatch &) = delete;
    std::atomic<int> errors{0};
};

}  // namespace kevra
