// The frame pipeline's schedule, with stages that only record what happens
// to each frame: every frame is written once, a lane's frames in order (all
// of them with ordered writes, and read in order one at a time with ordered
// reads); the frames in flight stay within the memory budget and the
// ordered writes' window, and a budget of one frame still finishes every
// frame; the first failing frame in frame order is the run's error, the
// frames before it are written and the ones after it dropped, whichever
// stage failed and however far ahead it was read; an input that ends early
// or is closed ends the run with the frames before, without an error.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "run/FramePipeline.h"
#include "run/MemoryBudget.h"

namespace kevra_cli_test {
namespace {

using kevra::PipelineFrame;
using kevra::PipelineShape;

constexpr std::uint64_t kFrameBytes = 100;
constexpr std::uint64_t kInputBytes = 40;  // freed by the render

enum class Stage { kNone, kNeed, kRead, kRender, kWrite };

class Recorder : public kevra::FrameStages {
public:
    struct Frame : PipelineFrame {
        Frame(Recorder &r, std::size_t k) : recorder(r), index(k) { recorder.Enter(kFrameBytes, 1); }
        ~Frame() override { recorder.Leave(rendered ? kFrameBytes - kInputBytes : kFrameBytes, 1); }
        Recorder &recorder;
        std::size_t index;
        bool rendered = false;
    };

    struct Failure {
        std::size_t frame;
        Stage stage;
        bool out_of_memory = false;  // std::bad_alloc instead of an error of its own
    };
    explicit Recorder(std::vector<Failure> failures = {}) : failures_(std::move(failures)) {}

    std::uint64_t Need(std::size_t k) override {
        Maybe(k, Stage::kNeed);
        return kFrameBytes;
    }
    std::unique_ptr<PipelineFrame> Read(std::size_t k) override {
        Maybe(k, Stage::kRead);
        if (k >= input_frames) return nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back(k);
            max_reading_ = std::max(max_reading_, ++reading_);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        auto frame = std::make_unique<Frame>(*this, k);
        std::lock_guard<std::mutex> lock(mutex_);
        --reading_;
        return frame;
    }
    std::uint64_t Render(int lane, std::size_t k, PipelineFrame &frame) override {
        Maybe(k, Stage::kRender);
        std::this_thread::sleep_for(std::chrono::microseconds(200 + 150 * (k % 3)));
        auto &f = static_cast<Frame &>(frame);
        f.rendered = true;
        Leave(kInputBytes);
        std::lock_guard<std::mutex> lock(mutex_);
        lane_of_[k] = lane;
        return kInputBytes;
    }
    void Write(std::size_t k, PipelineFrame &frame) override {
        EXPECT_EQ(static_cast<Frame &>(frame).index, k);
        Maybe(k, Stage::kWrite);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            written_.push_back(k);
        }
        // Not under the recorder's lock: the pipeline frees frames, which
        // take it, under its own.
        if (k == close_after && pipeline != nullptr) pipeline->CloseInput();
    }

    std::string FrameName(std::size_t k) const override { return "frame " + std::to_string(k) + " (in.png)"; }

    std::size_t input_frames = SIZE_MAX;  // Read finds the input's end here
    std::size_t close_after = SIZE_MAX;   // the input is closed once this frame is written
    kevra::FramePipeline *pipeline = nullptr;

    std::vector<std::size_t> written() const { return written_; }
    std::vector<std::size_t> reads() const { return reads_; }
    int max_reading() const { return max_reading_; }
    int peak_frames() const { return peak_frames_; }
    std::map<std::size_t, int> lanes() const { return lane_of_; }
    std::uint64_t peak() const { return peak_; }
    std::uint64_t in_flight() const { return in_flight_; }

private:
    void Maybe(std::size_t k, Stage stage) {
        for (const Failure &f : failures_) {
            if (f.frame == k && f.stage == stage && f.out_of_memory) throw std::bad_alloc();
            if (f.frame == k && f.stage == stage) throw std::runtime_error("frame " + std::to_string(k) + " failed");
        }
    }
    void Enter(std::uint64_t bytes, int frames) {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_ += bytes;
        peak_ = std::max(peak_, in_flight_);
        frames_ += frames;
        peak_frames_ = std::max(peak_frames_, frames_);
    }
    void Leave(std::uint64_t bytes, int frames = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        in_flight_ -= bytes;
        frames_ -= frames;
    }

    const std::vector<Failure> failures_;
    std::mutex mutex_;
    std::vector<std::size_t> written_;
    std::map<std::size_t, int> lane_of_;
    std::vector<std::size_t> reads_;
    int reading_ = 0, max_reading_ = 0;
    std::uint64_t in_flight_ = 0, peak_ = 0;
    int frames_ = 0, peak_frames_ = 0;
};

struct ShapeCase {
    const char *name;
    PipelineShape shape;
} const kShapes[] = {
    {"one lane, its own reads and writes", {1, 0, 0, false}},
    {"one lane, readers ahead, writer behind", {1, 2, 3, true}},
    {"three lanes, readers ahead, writers behind", {3, 2, 5, true}},
    {"four lanes, their own reads and writes", {4, 0, 0, false}},
    {"more readers than frames ahead", {2, 6, 1, true}},
    // A video: one decoder ahead, frames encoded in order on a thread of its own.
    {"three lanes, a reader and a writer in order", {3, 1, 4, true, true, true, 5}},
    {"four lanes reading and writing in order themselves", {4, 0, 0, false, true, true, 3}},
    {"two lanes, ordered writes without a window", {2, 2, 2, false, false, true, 0}},
};

// Runs the pipeline on its own thread, so that a deadlock ends the test
// instead of hanging it.
void RunFrames(std::size_t frames, const PipelineShape &shape, std::uint64_t budget_bytes, Recorder &stages,
               std::string *error = nullptr) {
    kevra::MemoryBudget budget(budget_bytes);
    kevra::FramePipeline pipeline(frames, shape, budget, stages);
    stages.pipeline = &pipeline;
    auto run = std::async(std::launch::async, [&] {
        try {
            pipeline.Run();
        } catch (const std::runtime_error &e) {
            if (error == nullptr) throw;
            *error = e.what();
        }
    });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The run's thread cannot be stopped, and waiting for it would hang the test.
        std::fprintf(stderr, "deadlock: the pipeline did not finish in 60 s\n");
        std::abort();
    }
    run.get();
}

std::vector<std::size_t> Sorted(std::vector<std::size_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

std::vector<std::size_t> Upto(std::size_t n) {
    std::vector<std::size_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(FramePipeline, EveryFrameIsWrittenOnceWithinTheBudget) {
    for (const ShapeCase &c : kShapes) {
        // A budget of one frame runs them one at a time; a generous one lets
        // frames be read ahead and written behind, never more than it holds.
        for (std::uint64_t budget : {kFrameBytes, kFrameBytes * 3 + kFrameBytes / 2, kFrameBytes * 1000}) {
            SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget));
            Recorder stages;
            RunFrames(40, c.shape, budget, stages);
            EXPECT_EQ(Sorted(stages.written()), Upto(40));
            EXPECT_LE(stages.peak(), std::max(budget, kFrameBytes));
            EXPECT_EQ(stages.in_flight(), 0u);
            if (c.shape.lanes == 1 || c.shape.ordered_writes) EXPECT_EQ(stages.written(), Upto(40));
            if (c.shape.ordered_writes && c.shape.window > 0) EXPECT_LE(stages.peak_frames(), c.shape.window);
            if (c.shape.ordered_reads) {
                EXPECT_EQ(stages.reads(), Upto(40));
                EXPECT_EQ(stages.max_reading(), 1);
            }
            // Each lane writes its frames in the order it rendered them.
            std::map<int, std::size_t> last;
            const std::map<std::size_t, int> lanes = stages.lanes();
            for (std::size_t k : stages.written()) {
                const int lane = lanes.at(k);
                if (last.count(lane) != 0) EXPECT_LT(last[lane], k);
                last[lane] = k;
            }
        }
    }
}

TEST(FramePipeline, TheFirstFailingFrameStopsTheRunAndTheFramesAfterItAreDropped) {
    struct FailureCase {
        const char *what;
        std::vector<Recorder::Failure> failures;
        std::size_t reported;  // the frame whose message the run throws
    } const cases[] = {
        {"refused before it is read", {{7, Stage::kNeed}}, 7},
        {"a read error", {{7, Stage::kRead}}, 7},
        {"an error in the render", {{7, Stage::kRender}}, 7},
        {"an error in the write", {{7, Stage::kWrite}}, 7},
        {"the first frame", {{0, Stage::kRead}}, 0},
        {"a later frame read first, an earlier one failing after it", {{9, Stage::kRead}, {7, Stage::kWrite}}, 7},
    };
    for (const ShapeCase &s : kShapes) {
        for (const FailureCase &c : cases) {
            SCOPED_TRACE(std::string(s.name) + ": " + c.what);
            Recorder stages(c.failures);
            std::string error;
            RunFrames(30, s.shape, kFrameBytes * 1000, stages, &error);
            EXPECT_EQ(error, "frame " + std::to_string(c.reported) + " failed");
            const std::vector<std::size_t> written = Sorted(stages.written());
            // Every frame before the failing one is written; with one lane
            // none after it (with several, another lane may have been
            // writing one already).
            for (std::size_t k = 0; k < c.reported; ++k) {
                EXPECT_TRUE(std::binary_search(written.begin(), written.end(), k)) << "frame " << k << " missing";
            }
            EXPECT_FALSE(std::binary_search(written.begin(), written.end(), c.reported));
            if (s.shape.lanes == 1 || s.shape.ordered_writes) EXPECT_EQ(stages.written(), Upto(c.reported));
            // What was read ahead is freed.
            EXPECT_EQ(stages.in_flight(), 0u);
        }
    }
}

TEST(FramePipeline, RunningOutOfMemoryNamesTheFrameAndWhatToLower) {
    struct Case {
        std::size_t frames;
        Stage stage;
        const char *message;
    } const cases[] = {
        {30, Stage::kNeed, "out of memory planning frame 7 (in.png): lower --jobs or --memory"},
        {30, Stage::kRead, "out of memory reading frame 7 (in.png): lower --jobs or --memory"},
        {30, Stage::kRender, "out of memory rendering frame 7 (in.png): lower --jobs or --memory"},
        {30, Stage::kWrite, "out of memory writing frame 7 (in.png): lower --jobs or --memory"},
        // One frame alone: fewer at once cannot help, a smaller output can,
        // but not while its input is read.
        {1, Stage::kRender, "out of memory rendering frame 0 (in.png): lower Kevra or Height, or free some memory"},
        {1, Stage::kRead, "out of memory reading frame 0 (in.png): free some memory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        Recorder stages({{c.frames == 1 ? 0u : 7u, c.stage, true}});
        std::string error;
        RunFrames(c.frames, kShapes[2].shape, kFrameBytes * 1000, stages, &error);
        EXPECT_EQ(error, c.message);
    }
}

TEST(FramePipeline, AnInputThatEndsOrIsClosedEndsTheRunWithTheFramesBefore) {
    for (const ShapeCase &s : kShapes) {
        SCOPED_TRACE(s.name);
        {
            // The input holds 17 of the 30 frames it promised.
            Recorder stages;
            stages.input_frames = 17;
            std::string error;
            RunFrames(30, s.shape, kFrameBytes * 1000, stages, &error);
            EXPECT_EQ(error, "");
            EXPECT_EQ(Sorted(stages.written()), Upto(17));
            EXPECT_EQ(stages.in_flight(), 0u);
        }
        {
            // Closed once frame 5 is written (Ctrl-C): the frames read by
            // then are still written, the rest never read.
            Recorder stages;
            stages.close_after = 5;
            std::string error;
            RunFrames(40, s.shape, kFrameBytes * 1000, stages, &error);
            EXPECT_EQ(error, "");
            const std::vector<std::size_t> written = Sorted(stages.written());
            EXPECT_GE(written.size(), 6u);
            EXPECT_LT(written.size(), 40u);
            EXPECT_EQ(written, Upto(written.size()));
            if (s.shape.ordered_writes) EXPECT_EQ(stages.written(), written);
            EXPECT_EQ(stages.in_flight(), 0u);
        }
    }
}

// Shares are taken in frame order, one frame waiting at a time, so frames
// that do not fit together take turns instead of waiting on each other.
TEST(MemoryBudget, AFrameAloneAlwaysFitsAndOthersWaitForRoom) {
    kevra::MemoryBudget budget(100);
    budget.Acquire(500);  // more than the whole budget, with nothing else held
    auto waiting = std::async(std::launch::async, [&] { budget.Acquire(10); });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    budget.Release(500);
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    budget.Acquire(90);  // fits beside the 10
    budget.Release(100);
}

}  // namespace
}  // namespace kevra_cli_test
