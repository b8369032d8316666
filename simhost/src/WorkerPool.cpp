#include "WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace simhost {
namespace {

// However many threads a host asks for, the pool keeps no more than this:
// a helper it lacks is work the calling thread does itself.
constexpr std::size_t kMaxThreads = 256;

}  // namespace

WorkerPool &WorkerPool::Shared() {
    static WorkerPool pool;
    return pool;
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread &t : threads_) t.join();
}

void WorkerPool::Grow(std::size_t threads) {
    while (threads_.size() < threads) {
        try {
            threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error &) {
            return;  // fewer helpers only take longer
        }
    }
}

void WorkerPool::Run(int helpers, void (*task)(void *), void *context) {
    Batch batch{task, context};
    if (helpers > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        Grow(std::min(static_cast<std::size_t>(helpers), kMaxThreads));
        helpers = static_cast<int>(std::min(static_cast<std::size_t>(helpers), threads_.size()));
        for (int i = 0; i < helpers; ++i) queue_.push_back(&batch);
    }
    // One helper is woken here and each wakes two more as it starts: the
    // calling thread goes to work at once instead of waking them all, and
    // the last helper starts after a few wake-ups rather than one per helper.
    if (helpers > 0) work_.notify_one();
    task(context);
    if (helpers <= 0) return;
    std::unique_lock<std::mutex> lock(mutex_);
    // Entries no helper took are withdrawn; those that did are waited for.
    queue_.erase(std::remove(queue_.begin(), queue_.end(), &batch), queue_.end());
    finished_.wait(lock, [&batch] { return batch.running == 0; });
}

void WorkerPool::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        Batch *batch = queue_.front();
        queue_.pop_front();
        ++batch->running;
        const std::size_t waiting = queue_.size();
        lock.unlock();
        if (waiting > 0) work_.notify_one();
        if (waiting > 1) work_.notify_one();
        batch->task(batch->context);
        lock.lock();
        if (--batch->running == 0) finished_.notify_all();
    }
}

}  // namespace simhost
