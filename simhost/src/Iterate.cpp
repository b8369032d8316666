// The host's pixel iterators (8, 16 and float): the pixel function runs for
// every pixel of an area of the destination, rows shared among threads.
#include <algorithm>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

#include "Callbacks.h"
#include "HostInternals.h"
#include "Sampler.h"
#include "WorkerPool.h"

namespace simhost {
namespace {

// The first failure by row, so that the error returned does not depend on
// which thread met it first.
class FirstError {
public:
    void Report(A_long row, PF_Err err) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (row < row_) {
            row_ = row;
            err_ = err;
            stop_after_.store(row, std::memory_order_relaxed);
        }
    }
    // Rows past a failed one need not run.
    bool Skips(A_long row) const { return row > stop_after_.load(std::memory_order_relaxed); }
    PF_Err error() const { return err_; }

private:
    std::mutex mutex_;
    A_long row_ = INT32_MAX;
    PF_Err err_ = PF_Err_NONE;
    std::atomic<A_long> stop_after_{INT32_MAX};
};

// Hands out rows to the threads, one at a time. The counter sits on a cache
// line of its own: the threads write it for every row, and whatever shared
// that line with it (the area's bounds, read for every pixel) would be
// fetched again from the writer's cache each time.
class RowQueue {
public:
    explicit RowQueue(A_long first) : next_(first) {}
    A_long Take() { return next_.fetch_add(1, std::memory_order_relaxed); }

private:
    alignas(64) std::atomic<A_long> next_;  // the alignment pads the object to a whole line
};

// What every thread of one iterate call reads; each takes its own copy, so
// that nothing read per pixel shares a cache line with what another thread
// writes (the row counter, or the sample tally kept on the calling thread's
// stack).
template <typename Pixel, typename PixelFunc>
struct Job {
    PF_Rect area;
    World *out;
    const World *in;   // null without a source world
    bool in_readable;  // the source's pixels are at least as large as Pixel
    void *refcon;
    PixelFunc pix_fn;
};

// Runs the pixel function over rows taken from the queue until none is left
// or a row at or before this one has failed.
template <typename Pixel, typename PixelFunc>
void RunRows(const Job<Pixel, PixelFunc> &shared, RowQueue &rows, FirstError &first_error) {
    const Job<Pixel, PixelFunc> job = shared;
    for (;;) {
        const A_long y = rows.Take();
        if (y >= job.area.bottom || first_error.Skips(y)) return;
        Pixel *row = reinterpret_cast<Pixel *>(job.out->row_bytes(y));
        const Pixel *src_row =
            job.in_readable && y < job.in->height() ? reinterpret_cast<const Pixel *>(job.in->row_bytes(y)) : nullptr;
        const A_long src_width = job.in != nullptr ? job.in->width() : 0;
        for (A_long x = job.area.left; x < job.area.right; ++x) {
            Pixel *out_pixel = row + x;
            // The input is the source's pixel when there is one, else the
            // output pixel itself; a local copy keeps the source unwritten.
            Pixel source{};
            Pixel *in_pixel = out_pixel;
            if (job.in != nullptr) {
                if (src_row != nullptr && x < src_width) source = src_row[x];
                in_pixel = &source;
            }
            PF_Err err = PF_Err_NONE;
            try {
                err = job.pix_fn(job.refcon, x, y, in_pixel, out_pixel);
            } catch (...) {
                err = PF_Err_BAD_CALLBACK_PARAM;
            }
            if (err != PF_Err_NONE) {
                first_error.Report(y, err);
                return;
            }
        }
    }
}

int ThreadCount(const HostOptions &options, A_long rows) {
    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(threads, 1);
    return static_cast<int>(std::min<A_long>(threads, rows));
}

template <typename Pixel, typename PixelFunc>
PF_Err IterateAt(PF_InData *in_data, PF_EffectWorld *src, const PF_Rect *area, void *refcon, PixelFunc pix_fn,
                 PF_EffectWorld *dst) {
    if (in_data == nullptr || in_data->effect_ref == nullptr || pix_fn == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    auto *host = static_cast<Host::Internals *>(in_data->effect_ref);
    host->iterate_calls.fetch_add(1, std::memory_order_relaxed);

    World *out = World::FromDef(dst);
    if (out == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    // A world with smaller pixels than the iterator writes would be overrun.
    if (PixelBytes(out->depth()) < sizeof(Pixel)) return PF_Err_BAD_CALLBACK_PARAM;
    const World *in = nullptr;
    if (src != nullptr) {
        in = World::FromDef(src);
        if (in == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
    }

    PF_Rect r{0, 0, out->width(), out->height()};
    if (area != nullptr) {
        r.left = std::max(area->left, r.left);
        r.top = std::max(area->top, r.top);
        r.right = std::min(area->right, r.right);
        r.bottom = std::min(area->bottom, r.bottom);
    }
    if (r.left >= r.right || r.top >= r.bottom) return PF_Err_NONE;
    const A_long rows = r.bottom - r.top;
    const bool src_readable = in != nullptr && PixelBytes(in->depth()) >= sizeof(Pixel);

    const Job<Pixel, PixelFunc> job{r, out, in, src_readable, refcon, pix_fn};
    FirstError first_error;
    RowQueue rows_left(r.top);
    struct Share {
        const Job<Pixel, PixelFunc> &job;
        FirstError &first_error;
        RowQueue &rows;
        Host::Internals *host;
    } share{job, first_error, rows_left, host};
    // One thread's share of the rows, on the calling thread and on each helper.
    auto work = [](void *context) {
        const Share &s = *static_cast<const Share *>(context);
        CurrentHostScope current(s.host);
        LocalSampleCount samples(s.host);
        SamplingScope sampling(s.job.out);
        RunRows(s.job, s.rows, s.first_error);
    };
    WorkerPool::Shared().Run(ThreadCount(host->host->options(), rows) - 1, work, &share);
    return first_error.error();
}

}  // namespace

PF_Err iterate8(PF_InData *in_data, A_long, A_long, PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                PF_IteratePixel8Func pix_fn, PF_EffectWorld *dst) {
    return IterateAt<PF_Pixel>(in_data, src, area, refcon, pix_fn, dst);
}

PF_Err iterate16(PF_InData *in_data, A_long, A_long, PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                 PF_IteratePixel16Func pix_fn, PF_EffectWorld *dst) {
    return IterateAt<PF_Pixel16>(in_data, src, area, refcon, pix_fn, dst);
}

PF_Err iterate_float(PF_InData *in_data, A_long, A_long, PF_EffectWorld *src, const PF_Rect *area, void *refcon,
                     PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld *dst) {
    return IterateAt<PF_PixelFloat>(in_data, src, area, refcon, pix_fn, dst);
}

}  // namespace simhost
