// Threads kept for the iterators, so that an iterate call does not pay for
// starting and joining its helper threads (tens of microseconds each, which
// on a small frame is much of its time). One pool serves every host in the
// process; an iterate call never waits for a pool thread to become free, as
// its own thread does the work the helpers do not get to.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace simhost {

class WorkerPool {
public:
    // The process's pool; its threads start when first needed and stop at exit.
    static WorkerPool &Shared();

    ~WorkerPool();

    // Runs task(context) on the calling thread and on up to `helpers` pool
    // threads at once, and returns when every run has finished. Helpers that
    // have not started by the time the calling thread is done never start.
    // task must not throw.
    void Run(int helpers, void (*task)(void *context), void *context);

private:
    struct Batch {
        void (*task)(void *);
        void *context;
        int running = 0;  // helpers inside task, under mutex_
    };

    WorkerPool() = default;
    void Grow(std::size_t threads);  // under mutex_
    void Serve();

    std::mutex mutex_;
    std::condition_variable work_;      // the queue has entries, or the pool stops
    std::condition_variable finished_;  // a helper left its batch
    std::deque<Batch *> queue_;         // one entry per helper still to start
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

}  // namespace simhost
