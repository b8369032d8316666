#include "run/FramePipeline.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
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

}  // namespace

class FrameSchedule {
public:
    FrameSchedule(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages)
        : count_(count),
          lanes_(std::max(shape.lanes, 1)),
          ahead_(static_cast<std::size_t>(std::max(shape.ahead, 1))),
          write_behind_(shape.write_behind),
          ordered_reads_(shape.ordered_reads),
          ordered_writes_(shape.ordered_writes),
          window_(shape.ordered_writes ? static_cast<std::size_t>(std::max(shape.window, 0)) : 0),
          requested_readers_(std::max(shape.readers, 0)),
          budget_(budget),
          stages_(stages),
          writers_(shape.ordered_writes ? 0 : static_cast<std::size_t>(lanes_)) {}

    void Run() {
        if (count_ == 0) return;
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
        if (write_behind_ && ordered_writes_) {
            ordered_writer_ = start([this] { OrderedWriter(); });
        } else if (write_behind_) {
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

    void CloseInput() {
        std::lock_guard<std::mutex> lock(mutex_);
        EndLocked(next_admit_);
    }

private:
    // Frame k is still to be done: before the first failure and the end of the input.
    bool Live(std::size_t k) const { return k < failed_at_ && k < end_; }
    // The frames up to here are done or being done.
    std::size_t Limit() const { return std::min({count_, failed_at_, end_}); }

    // Drops the frames read ahead or rendered from `first` on, giving back
    // their shares. Under the lock.
    void DropLocked(std::size_t first) {
        std::uint64_t freed = 0;
        for (auto it = ready_.lower_bound(first); it != ready_.end(); it = ready_.erase(it)) freed += it->second.bytes;
        for (auto it = rendered_.lower_bound(first); it != rendered_.end(); it = rendered_.erase(it))
            freed += it->second.bytes;
        budget_.Release(freed);
        changed_.notify_all();
    }

    // Running out of memory, said naming the frame and what to lower: fewer
    // frames at once, a smaller budget, or with one frame a smaller output.
    std::string OutOfMemory(std::size_t k, const char *doing) const {
        std::string name;
        try {
            name = stages_.FrameName(k);
        } catch (const std::exception &) {
            name = "frame " + std::to_string(k);
        }
        // A frame alone: its output's size is what Kevra and Height change,
        // which reading its input does not depend on.
        const bool input_side = std::strcmp(doing, "planning") == 0 || std::strcmp(doing, "reading") == 0;
        return "out of memory " + std::string(doing) + " " + name +
               (count_ > 1   ? ": lower --jobs or --memory"
                : input_side ? ": free some memory"
                             : ": lower Kevra or Height, or free some memory");
    }

    // Makes frame k's failure the run's error if it is the first in frame
    // order, and drops the frames read ahead beyond it. Under the lock.
    void FailLocked(std::size_t k, const std::string &message) {
        if (k < failed_at_) {
            failed_at_ = k;
            message_ = message;
        }
        DropLocked(failed_at_);
    }

    // Ends the run before frame k without an error. Under the lock.
    void EndLocked(std::size_t k) {
        end_ = std::min(end_, k);
        DropLocked(end_);
    }

    // Runs one stage (`doing`: "reading") of frame k; false when it threw,
    // having failed the frame.
    template <typename Body>
    bool Stage(std::size_t k, const char *doing, Body &&body) {
        std::string message;
        try {
            body();
            return true;
        } catch (const std::bad_alloc &) {
            message = OutOfMemory(k, doing);
        } catch (const std::exception &e) {
            message = e.what();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        FailLocked(k, message);
        return false;
    }

    // Whether frame k may be read: with ordered writes, while it is within
    // the window of the next frame to be written.
    bool InWindow(std::size_t k) const { return window_ == 0 || k < next_write_ + window_; }

    // Frame k takes its share of the budget in its turn, then is read.
    // Called and returns under the lock; false when the frame failed or
    // was dropped, holding nothing. With ordered reads the turn passes on
    // only once the frame is read.
    bool Admit(std::size_t k, std::unique_lock<std::mutex> &lock, Held *out) {
        changed_.wait(lock, [&] { return (next_admit_ == k && InWindow(k)) || !Live(k); });
        if (!Live(k)) return false;
        lock.unlock();
        std::uint64_t need = 0;
        if (!Stage(k, "planning", [&] { need = stages_.Need(k); })) {
            lock.lock();
            return false;
        }
        // Only the frame whose turn it is waits here; those holding shares
        // are before it and finish without waiting on it.
        budget_.Acquire(need);
        lock.lock();
        if (!ordered_reads_) PassTurnLocked();
        if (!Live(k)) {
            budget_.Release(need);
            return false;
        }
        lock.unlock();
        Held held;
        held.bytes = need;
        const bool read = Stage(k, "reading", [&] { held.frame = stages_.Read(k); });
        lock.lock();
        if (read && held.frame == nullptr) EndLocked(k);
        if (ordered_reads_) PassTurnLocked();
        if (!read || !Live(k)) {
            held.frame.reset();
            budget_.Release(need);
            return false;
        }
        *out = std::move(held);
        return true;
    }

    void PassTurnLocked() {
        ++next_admit_;
        changed_.notify_all();
    }

    // A reader: decodes the next frames in order, as far ahead of the
    // lanes as allowed.
    void Reader() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(
                lock, [&] { return !Live(next_read_) || next_read_ >= count_ || next_read_ < next_lane_ + ahead_; });
            if (next_read_ >= count_ || !Live(next_read_)) return;
            const std::size_t k = next_read_++;
            Held held;
            if (!Admit(k, lock, &held)) continue;
            ready_.emplace(k, std::move(held));
            changed_.notify_all();
        }
    }

    // A lane: takes the next frame in order, renders it on its host and
    // hands it on to be written (or writes it itself).
    void Lane(int lane) {
        LaneWriter *writer = !ordered_writes_ && write_behind_ && writers_[static_cast<std::size_t>(lane)].running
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
            if (!Stage(k, "rendering", [&] { freed = stages_.Render(lane, k, *held.frame); })) {
                held.frame.reset();
                budget_.Release(held.bytes);
                lock.lock();
                continue;
            }
            freed = std::min(freed, held.bytes);
            held.bytes -= freed;
            budget_.Release(freed);
            lock.lock();
            if (ordered_writes_) {
                Rendered(k, std::move(held), lock);
            } else if (writer != nullptr) {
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

    // A frame rendered for the ordered writer; without a writer thread the
    // lane writes whatever is next in order, unless another lane is at it.
    // Under the lock.
    void Rendered(std::size_t k, Held held, std::unique_lock<std::mutex> &lock) {
        if (!Live(k)) {
            held.frame.reset();
            budget_.Release(held.bytes);
            return;
        }
        rendered_.emplace(k, std::move(held));
        changed_.notify_all();
        if (ordered_writer_) return;
        while (!writing_ && rendered_.count(next_write_) != 0) WriteNextLocked(lock);
    }

    // Writes the next frame in order. Under the lock, released meanwhile.
    void WriteNextLocked(std::unique_lock<std::mutex> &lock) {
        auto it = rendered_.find(next_write_);
        Held held = std::move(it->second);
        rendered_.erase(it);
        writing_ = true;
        lock.unlock();
        WriteOut(next_write_, std::move(held));
        lock.lock();
        writing_ = false;
        ++next_write_;
        changed_.notify_all();
    }

    // The writer of ordered writes: every frame in order, up to the last
    // one the run does.
    void OrderedWriter() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return rendered_.count(next_write_) != 0 || next_write_ >= Limit(); });
            if (rendered_.count(next_write_) == 0) return;
            WriteNextLocked(lock);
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
        if (live) Stage(k, "writing", [&] { stages_.Write(k, *held.frame); });
        held.frame.reset();
        budget_.Release(held.bytes);
    }

    const std::size_t count_;
    const int lanes_;
    const std::size_t ahead_;
    const bool write_behind_;
    const bool ordered_reads_;
    const bool ordered_writes_;
    const std::size_t window_;  // with ordered writes; 0: no limit
    const int requested_readers_;
    MemoryBudget &budget_;
    FrameStages &stages_;

    std::mutex mutex_;
    std::condition_variable changed_;       // any of the state below changed
    int readers_ = 0;                       // readers started; set before any lane runs
    bool ordered_writer_ = false;           // the ordered writes' thread runs; set before any lane runs
    std::size_t next_read_ = 0;             // the next frame a reader takes
    std::size_t next_admit_ = 0;            // the frame whose turn it is to take its share
    std::size_t next_lane_ = 0;             // the next frame a lane takes
    std::size_t next_write_ = 0;            // with ordered writes, the next frame to write
    bool writing_ = false;                  // with ordered writes, a frame is being written
    std::map<std::size_t, Held> ready_;     // read, waiting for their lane
    std::map<std::size_t, Held> rendered_;  // with ordered writes, waiting for their turn
    std::vector<LaneWriter> writers_;
    std::size_t failed_at_ = kNone;  // the first failing frame in frame order
    std::size_t end_ = kNone;        // the input's end (or where it was closed)
    std::string message_;
};

FramePipeline::FramePipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages)
    : schedule_(std::make_unique<FrameSchedule>(count, shape, budget, stages)) {}

FramePipeline::~FramePipeline() = default;

void FramePipeline::Run() { schedule_->Run(); }

void FramePipeline::CloseInput() { schedule_->CloseInput(); }

void RunPipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages) {
    FramePipeline(count, shape, budget, stages).Run();
}

}  // namespace kevra
