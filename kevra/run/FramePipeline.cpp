#include "run/FramePipeline.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kevra {
namespace {

// A frame and the share of the budget it still holds.
struct Held {
    std::unique_ptr<PipelineFrame> frame;
    std::uint64_t bytes = 0;
};

// A lane's finished frames waiting for its writer: one waits while the
// writer writes the one before, so that the lane renders a frame ahead of
// its writer and no further.
struct LaneWriter {
    std::deque<std::pair<std::size_t, Held>> queue;
    bool closed = false;  // the lane renders no more
    bool running = false;
};

constexpr std::size_t kNone = SIZE_MAX;

class Pipeline {
public:
    Pipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages)
        : count_(count),
          lanes_(std::max(shape.lanes, 1)),
          ahead_(static_cast<std::size_t>(std::max(shape.ahead, 1))),
          write_behind_(shape.write_behind),
          requested_readers_(std::max(shape.readers, 0)),
          budget_(budget),
          stages_(stages),
          writers_(static_cast<std::size_t>(lanes_)) {}

    void Run() {
        std::vector<std::thread> threads;
        threads.reserve(static_cast<std::size_t>(requested_readers_ + 2 * lanes_));
        auto start = [&](auto &&body) {
            try {
                threads.emplace_back(std::forward<decltype(body)>(body));
                return true;
            } catch (const std::system_error &) {
                return false;  // no more threads to be had: the others do the work
            }
        };
        for (int i = 0; i < requested_readers_ && start([this] { Reader(); }); ++i) ++readers_;
        if (write_behind_) {
            for (LaneWriter &w : writers_) w.running = start([this, &w] { Writer(w); });
        }
        int lanes = 1;
        while (lanes < lanes_ && start([this, lanes] { Lane(lanes); })) ++lanes;
        {
            // The writers of lanes that could not start have nothing to wait for.
            std::lock_guard<std::mutex> lock(mutex_);
            for (std::size_t i = static_cast<std::size_t>(lanes); i < writers_.size(); ++i) writers_[i].closed = true;
            changed_.notify_all();
        }
        Lane(0);
        for (std::thread &t : threads) t.join();
        if (failed_at_ != kNone) throw std::runtime_error(message_);
    }

private:
    bool Live(std::size_t k) const { return k < failed_at_; }

    // Makes frame k's failure the run's error if it is the first in frame
    // order, and drops the frames read ahead beyond it. Under the lock.
    void FailLocked(std::size_t k, const std::string &message) {
        if (k < failed_at_) {
            failed_at_ = k;
            message_ = message;
        }
        std::uint64_t freed = 0;
        for (auto it = ready_.lower_bound(failed_at_); it != ready_.end(); it = ready_.erase(it)) {
            freed += it->second.bytes;
        }
        budget_.Release(freed);
        changed_.notify_all();
    }

    // Runs one stage of frame k; false when it threw, having failed the frame.
    template <typename Body>
    bool Stage(std::size_t k, Body &&body) {
        std::string message;
        try {
            body();
            return true;
        } catch (const std::bad_alloc &) {
            message = "out of memory";
        } catch (const std::exception &e) {
            message = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        FailLocked(k, message);
        return false;
    }

    // Frame k takes its share of the budget in its turn, then is read.
    // Called and returns under the lock; false when the frame failed or
    // was dropped, holding nothing.
    bool Admit(std::size_t k, std::unique_lock<std::mutex> &lock, Held *out) {
        changed_.wait(lock, [&] { return next_admit_ == k || !Live(k); });
        if (!Live(k)) return false;
        lock.unlock();
        std::uint64_t need = 0;
        if (!Stage(k, [&] { need = stages_.Need(k); })) {
            lock.lock();
            return false;
        }
        // Only the frame whose turn it is waits here; those holding shares
        // are before it and finish without waiting on it.
        budget_.Acquire(need);
        lock.lock();
        ++next_admit_;
        changed_.notify_all();
        if (!Live(k)) {
            budget_.Release(need);
            return false;
        }
        lock.unlock();
        Held held;
        held.bytes = need;
        const bool read = Stage(k, [&] { held.frame = stages_.Read(k); });
        lock.lock();
        if (!read || !Live(k)) {
            held.frame.reset();
            budget_.Release(need);
            return false;
        }
        *out = std::move(held);
        return true;
    }

    // A reader: decodes the next frames in order, as far ahead of the
    // lanes as allowed.
    void Reader() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(
                lock, [&] { return next_read_ >= count_ || !Live(next_read_) || next_read_ < next_lane_ + ahead_; });
            if (next_read_ >= count_ || !Live(next_read_)) return;
            const std::size_t k = next_read_++;
            Held held;
            if (!Admit(k, lock, &held)) continue;
            ready_.emplace(k, std::move(held));
            changed_.notify_all();
        }
    }

    // A lane: takes the next frame in order, renders it on its host and
    // hands it to its writer (or writes it itself).
    void Lane(int lane) {
        LaneWriter *writer = write_behind_ && writers_[static_cast<std::size_t>(lane)].running
                                 ? &writers_[static_cast<std::size_t>(lane)]
                                 : nullptr;
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_lane_ < count_ && Live(next_lane_)) {
            const std::size_t k = next_lane_++;
            changed_.notify_all();  // the readers may read one more ahead
            Held held;
            if (readers_ > 0) {
                changed_.wait(lock, [&] { return ready_.count(k) != 0 || !Live(k); });
                if (!Live(k)) break;
                auto it = ready_.find(k);
                held = std::move(it->second);
                ready_.erase(it);
            } else if (!Admit(k, lock, &held)) {
                continue;
            }
            lock.unlock();
            std::uint64_t freed = 0;
            if (!Stage(k, [&] { freed = stages_.Render(lane, k, *held.frame); })) {
                held.frame.reset();
                budget_.Release(held.bytes);
                lock.lock();
                continue;
            }
            freed = std::min(freed, held.bytes);
            held.bytes -= freed;
            budget_.Release(freed);
            lock.lock();
            if (writer != nullptr) {
                changed_.wait(lock, [&] { return writer->queue.empty(); });
                writer->queue.emplace_back(k, std::move(held));
                changed_.notify_all();
            } else {
                lock.unlock();
                WriteOut(k, std::move(held));
                lock.lock();
            }
        }
        if (writer != nullptr) {
            writer->closed = true;
            changed_.notify_all();
        }
    }

    // A lane's writer: writes its frames in the order the lane rendered them.
    void Writer(LaneWriter &w) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !w.queue.empty() || w.closed; });
            if (w.queue.empty()) return;
            std::pair<std::size_t, Held> item = std::move(w.queue.front());
            w.queue.pop_front();
            changed_.notify_all();
            lock.unlock();
            WriteOut(item.first, std::move(item.second));
            lock.lock();
        }
    }

    // Writes frame k unless it was dropped, and gives back its share.
    void WriteOut(std::size_t k, Held held) {
        bool live = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            live = Live(k);
        }
        if (live) Stage(k, [&] { stages_.Write(k, *held.frame); });
        held.frame.reset();
        budget_.Release(held.bytes);
    }

    const std::size_t count_;
    const int lanes_;
    const std::size_t ahead_;
    const bool write_behind_;
    const int requested_readers_;
    MemoryBudget &budget_;
    FrameStages &stages_;

    std::mutex mutex_;
    std::condition_variable changed_;    // any of the state below changed
    int readers_ = 0;                    // readers started; set before any lane runs
    std::size_t next_read_ = 0;          // the next frame a reader takes
    std::size_t next_admit_ = 0;         // the frame whose turn it is to take its share
    std::size_t next_lane_ = 0;          // the next frame a lane takes
    std::map<std::size_t, Held> ready_;  // read, waiting for their lane
    std::vector<LaneWriter> writers_;
    std::size_t failed_at_ = kNone;  // the first failing frame in frame order
    std::string message_;
};

}  // namespace

void RunPipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages) {
    if (count == 0) return;
    Pipeline(count, shape, budget, stages).Run();
}

}  // namespace kevra
