// Output worlds kept from frame to frame: a frame written hands its world
// back, and a later frame of the same output size renders into it, cleared,
// instead of a new one whose every page costs a fault (at 1080p some 2 400
// a frame). The pool holds at most its slots, whose bytes the run sets
// aside from the frames' budget (see SlotsWithin), so that frames in flight
// and kept worlds together stay within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "simhost/World.h"

namespace kevra {

class WorldPool {
public:
    explicit WorldPool(std::size_t slots) : slots_(slots) { kept_.reserve(slots); }

    // How many worlds of `world_bytes` a budget keeps beside `frames_bytes`
    // for the frames in flight: at most `most`, none when it has no room.
    static std::size_t SlotsWithin(std::uint64_t budget, std::uint64_t frames_bytes, std::uint64_t world_bytes,
                                   std::size_t most);

    // A kept world, or null; any size (FrameRenderer reuses one of the
    // output's size and frees any other).
    std::unique_ptr<simhost::World> Take();
    // Keeps the world while a slot is free; frees it otherwise.
    void Keep(std::unique_ptr<simhost::World> world);

private:
    const std::size_t slots_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<simhost::World>> kept_;
};

}  // namespace kevra
