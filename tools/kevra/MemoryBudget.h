// How much memory the frames being rendered at once may take together.
// Workers take a frame's share before they allocate it and wait while it
// does not fit, so that fewer frames run at once instead of the machine
// running out; a frame that alone exceeds the budget is refused.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace kevra {

// The default budget: half the machine's memory, or less when a limit on
// this process (RLIMIT_AS, RLIMIT_DATA, its cgroup's memory.max) allows less.
std::uint64_t DefaultMemoryBudget();

// "512M", "4G", "1.5GiB", "2000000" (bytes) or "25%" (of the machine's
// memory); throws ValueError.
std::uint64_t ParseMemory(const std::string &text);

// "1.5 GB", "300 MB": bytes as a user reads them (powers of 1024).
std::string FormatBytes(std::uint64_t bytes);

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    std::uint64_t total() const { return total_; }

    // Makes the caller a holder of `bytes` once they fit beside what the
    // others hold (at once when nobody holds anything).
    void Acquire(std::uint64_t bytes);
    // Adds `bytes` to a holder's share, waiting while they do not fit; false
    // (nothing taken) when they do not fit and every other holder is waiting
    // too, so that nothing would ever be freed: the caller then gives back
    // what it holds and acquires the whole again.
    bool TryGrow(std::uint64_t bytes);
    // Gives back part of a holder's share.
    void Shrink(std::uint64_t bytes);
    // Gives back a holder's whole share, `bytes`.
    void ReleaseAll(std::uint64_t bytes);

private:
    const std::uint64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
    int holders_ = 0;
    int growing_ = 0;  // holders waiting in TryGrow
};

}  // namespace kevra
