// Under an address-space limit (ulimit -v, RLIMIT_AS) everything a thread
// maps counts, touched or not: its stack (8 MiB by default), and with glibc
// the malloc arena a new thread may get (64 MiB reserved each, up to eight
// per CPU). 300 frames at once would map 2.4 GB of stacks alone, and under a
// 4 GB limit the frames' own memory then failed after some of them. A run
// counts these beside its memory budget and starts fewer workers instead.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "run/FramePipeline.h"

namespace kevra {

struct AddressSpace {
    std::optional<std::uint64_t> left;  // what the limit leaves now; none: no limit
    std::uint64_t thread = 0;           // a new thread's stack and guard
    std::uint64_t arenas = 0;           // what the allocator's arenas may take in all
};

// The process's own, with the allocator's arenas capped first so that they
// take a fixed share of a limit (no cap without one).
AddressSpace LimitAddressSpace();

// The threads a run of the shape starts, its own and its libraries' pools,
// with `host_threads` iterator threads to each lane.
int RunThreads(const PipelineShape &shape, int host_threads);

// How many frames may render at once on how many cores, and the memory
// budget beside them.
struct WorkerFit {
    int lanes = 1;
    int cores = 1;
    std::uint64_t budget = 0;
};

// The most lanes, up to `lanes`, and then the most cores for one lane,
// whose threads and frames in flight (`frame_bytes` each, within `budget`)
// fit what `space` leaves; at least one of each. The budget shrinks to what
// the threads leave of the limit.
WorkerFit FitWorkers(int lanes, int cores, std::uint64_t budget, std::uint64_t frame_bytes, const AddressSpace &space,
                     const std::function<PipelineShape(int lanes, int cores)> &shape_for);

}  // namespace kevra
