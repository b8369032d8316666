// Worlds kept from frame to frame: a frame written hands its output world
// back, and a later frame of the same output size renders into it, cleared,
// instead of a new one whose every page costs a fault (at 1080p some 2 400
// a frame); a frame rendered hands back its input world, which a later
// frame's file is read into (every pixel overwritten). A pool holds at most
// its slots, whose bytes the run sets aside from the frames' budget (see
// SlotsWithin), so that frames in flight and kept worlds together stay
// within it. ReadStorages keeps the storage that frames' files are read
// whole into the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "png/Png.h"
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

// At most `slots` read storages of `bytes` each (PngFrameStorage), each
// lent to one read at a time and kept, its storage mapped, for the next.
class ReadStorages {
public:
    ReadStorages(std::size_t slots, std::uint64_t bytes) : slots_(slots), bytes_(bytes) { kept_.reserve(slots); }

    // A storage given back when the read ends.
    class Loan {
    public:
        Loan(ReadStorages *from, std::unique_ptr<PngFrameStorage> storage)
            : from_(from), storage_(std::move(storage)) {}
        ~Loan() {
            if (storage_) from_->GiveBack(std::move(storage_));
        }
        Loan(const Loan &) = delete;
        Loan &operator=(const Loan &) = delete;
        // Null when every storage is lent: the frame is read as it streams.
        PngFrameStorage *get() const { return storage_.get(); }

    private:
        ReadStorages *from_;
        std::unique_ptr<PngFrameStorage> storage_;
    };
    Loan Lend();

private:
    void GiveBack(std::unique_ptr<PngFrameStorage> storage);

    const std::size_t slots_;
    const std::uint64_t bytes_;
    std::mutex mutex_;
    std::size_t made_ = 0;
    std::vector<std::unique_ptr<PngFrameStorage>> kept_;
};

}  // namespace kevra
