// How much memory the frames in flight (read ahead, rendering, being
// written) may take together. A frame's share is taken before any of it is
// allocated and waits while it does not fit, so that fewer frames are in
// flight instead of the machine running out; a frame that alone exceeds the
// budget is refused.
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

// Frames take their whole share at once and give it back as they free it.
// A frame that does not fit waits; one alone always fits, whatever it needs.
// Callers that take shares in frame order, one waiting at a time (see
// FramePipeline), never deadlock: the frames holding shares are before the
// waiting one and finish without taking more.
class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t total) : total_(total) {}
    std::uint64_t total() const { return total_; }

    // Takes `bytes` once they fit beside what is held (at once when
    // nothing is held).
    void Acquire(std::uint64_t bytes);
    // Gives back `bytes` of what was taken.
    void Release(std::uint64_t bytes);

private:
    const std::uint64_t total_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t used_ = 0;
};

}  // namespace kevra
