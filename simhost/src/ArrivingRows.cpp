// Announcing and waiting for rows. A reader registers the rows it needs in
// wake_at_ before it looks at arrived_ once more, and the writer stores
// arrived_ before it looks at wake_at_ (both sequentially consistent): so
// either the reader sees the rows, or the writer sees the reader and wakes
// it under the lock, which the reader holds until it sleeps.
#include "simhost/ArrivingRows.h"

#include <algorithm>

namespace simhost {

void ArrivingRows::Arrive(A_long rows) {
    rows = std::min(rows, height_);
    if (rows <= arrived_.load(std::memory_order_relaxed)) return;
    arrived_.store(rows);
    if (rows < wake_at_.load()) return;
    std::lock_guard<std::mutex> lock(mutex_);
    wake_at_.store(INT_MAX);  // the woken that still need more register again
    changed_.notify_all();
}

void ArrivingRows::Fail() { Stop(State::kFailed); }

void ArrivingRows::Withdraw() { Stop(State::kWithdrawn); }

void ArrivingRows::Stop(State state) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_.load() != State::kWithdrawn) state_.store(state);
    changed_.notify_all();
}

bool ArrivingRows::WaitFor(A_long end) const {
    end = std::min(end, height_);
    if (arrived() >= end) return state_.load(std::memory_order_acquire) != State::kWithdrawn;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (wake_at_.load() > end) wake_at_.store(end);
        if (arrived_.load() >= end) return state_.load() != State::kWithdrawn;
        if (state_.load() != State::kArriving) return false;
        changed_.wait(lock);
    }
}

}  // namespace simhost
