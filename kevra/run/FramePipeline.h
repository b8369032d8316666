// The schedule of a run of frames: readers decode frames ahead of the
// renders, lanes render frames (each lane one frame at a time, on its
// host's threads), and the frames are written behind the renders: by each
// lane's own writer, or, for an output that takes its frames in order (a
// video's encoder), by one writer in frame order. Every frame in flight
// holds its share of the memory budget from before it is read until it is
// written, shares being taken strictly in frame order, so that a budget of
// one frame still finishes every frame, one at a time.
//
// Errors: the first failing frame in frame order is the run's error. Frames
// before it still finish and are written; frames after it are dropped
// (their inputs freed unwritten) unless a lane had already begun writing
// them, which then finish whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "run/MemoryBudget.h"

namespace kevra {

// How the run shares the machine.
struct PipelineShape {
    int lanes = 1;              // frames rendered at once
    int readers = 0;            // threads decoding ahead; 0: each lane reads its own frames
    int ahead = 0;              // frames decoded and waiting for a lane, at most (with readers)
    bool write_behind = false;  // frames are written by threads of their own, not by the lanes
    // The input is read in frame order, one frame at a time (a video's
    // decoder), whichever thread reads.
    bool ordered_reads = false;
    // The frames are written in frame order, one at a time (a video's
    // encoder): with write_behind by one writer thread, else by whichever
    // lane finds the next frame rendered. At most `window` frames are then
    // between read and written (0: as many as the budget holds).
    bool ordered_writes = false;
    int window = 0;
};

// A frame in flight, as the stages pass it along.
struct PipelineFrame {
    virtual ~PipelineFrame() = default;
};

// What a run does to each frame; every call may throw std::exception to
// fail that frame (std::bad_alloc is reported as running out of memory).
// Calls for different frames run on different threads at once.
class FrameStages {
public:
    virtual ~FrameStages() = default;
    // The bytes frame k takes in flight, before any is allocated; throws to
    // refuse the frame.
    virtual std::uint64_t Need(std::size_t k) = 0;
    // Frame k's input; null when the input ends before it (a video shorter
    // than its packets promised): the run then ends with the frames before.
    virtual std::unique_ptr<PipelineFrame> Read(std::size_t k) = 0;
    // Renders frame k on the lane's own host; returns the bytes of its share
    // that the render has freed (its input).
    virtual std::uint64_t Render(int lane, std::size_t k, PipelineFrame &frame) = 0;
    // Writes frame k out.
    virtual void Write(std::size_t k, PipelineFrame &frame) = 0;
    // Frame k as messages name it ("frame 12 (in_012.png)").
    virtual std::string FrameName(std::size_t k) const { return "frame " + std::to_string(k); }
};

class FrameSchedule;

// A run of frames 0 to count - 1 through the stages.
class FramePipeline {
public:
    FramePipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages);
    ~FramePipeline();
    FramePipeline(const FramePipeline &) = delete;
    FramePipeline &operator=(const FramePipeline &) = delete;

    // Runs the frames; throws std::runtime_error with the first failing
    // frame's message once every thread has stopped. Threads that cannot be
    // started (a process limit) mean fewer at once.
    void Run();
    // Reads no more frames: those read are still rendered and written, and
    // Run returns without an error. Safe from any thread, at any time.
    void CloseInput();

private:
    std::unique_ptr<FrameSchedule> schedule_;
};

// Runs frames 0 to count - 1 through the stages (see FramePipeline::Run).
void RunPipeline(std::size_t count, const PipelineShape &shape, MemoryBudget &budget, FrameStages &stages);

}  // namespace kevra
