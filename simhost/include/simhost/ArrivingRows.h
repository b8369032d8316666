// Rows of a world that come in while the host works with it, top to bottom:
// a decoder filling an input while the effect renders from it, or the
// host's iterator finishing an output that an encoder takes as it goes. The
// side filling the rows says how many have arrived; the side reading waits
// for the rows it needs, and learns when the rest never will.
//
// Rows [0, arrived()) are final: whoever fills them writes each row before
// announcing it and never after, and a reader reads only rows announced.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "host/HostApi.h"

namespace simhost {

class ArrivingRows {
public:
    explicit ArrivingRows(A_long height) : height_(height < 0 ? 0 : height) {}
    ArrivingRows(const ArrivingRows &) = delete;
    ArrivingRows &operator=(const ArrivingRows &) = delete;

    A_long height() const { return height_; }
    A_long arrived() const { return arrived_.load(std::memory_order_acquire); }
    bool complete() const { return arrived() >= height_; }

    // Rows [0, rows) have arrived (clamped to the height; never fewer than
    // before). Waiting readers are woken once the rows one of them needs are
    // in, so that announcing row after row wakes each reader once.
    void Arrive(A_long rows);
    // No more rows will arrive: every reader waiting or to wait is refused.
    void Fail();
    // The rows announced may still change after all (the output they belong
    // to was written again): readers are refused, and withdrawn() tells
    // those that read rows before to read them again once the writer is done.
    void Withdraw();
    bool failed() const { return state_.load(std::memory_order_acquire) != State::kArriving; }
    bool withdrawn() const { return state_.load(std::memory_order_acquire) == State::kWithdrawn; }

    // Waits until rows [0, end) have arrived: true, or false once they never
    // will (failed or withdrawn).
    bool WaitFor(A_long end) const;

private:
    enum class State { kArriving, kFailed, kWithdrawn };
    void Stop(State state);

    const A_long height_;
    std::atomic<A_long> arrived_{0};
    std::atomic<State> state_{State::kArriving};
    // The fewest rows any waiting reader needs; INT_MAX when none waits.
    mutable std::atomic<A_long> wake_at_{INT_MAX};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
};

}  // namespace simhost
