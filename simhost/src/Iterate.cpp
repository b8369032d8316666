// The host's pixel iterators (8, 16 and float): the pixel function runs for
// every pixel of an area of the destination, rows shared among threads.
//
// While the rows of the render's input are still arriving (World::arriving)
// the rows of output are handed out in the order their input arrives in. The
// host cannot know which input rows an output row needs before the effect
// samples them, so it learns it from the samples: a sample whose box touches
// rows not yet in waits for them (the sampler is exact about which rows a box
// touches), and tells the iterator which end of the area its row came from
// and how many rows it waits for. Rows are taken from whichever end of the
// area has waited for fewer rows: a lean or a scale reads the input
// in the output's order, a mirror in the opposite one, and either way the
// threads render what has arrived instead of waiting on rows that come last.
// The order changes nothing but the timing: every sample reads only rows
// that are in, and a sample does not depend on the order of samples.
//
// Where the output's rows are announced as they finish (World::finishing,
// on the render's first write of its output), a row is announced once it
// and every row above it are done.
#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "Callbacks.h"
#include "HostInternals.h"
#include "Sampler.h"
#include "WorkerPool.h"
#include "simhost/ArrivingRows.h"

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

// The rows of one call in the order of the area, for every call whose input
// is all there.
class AreaRows {
public:
    static constexpr bool kAscending = true;
    AreaRows(RowQueue &queue, A_long bottom) : queue_(queue), bottom_(bottom) {}
    bool Take(A_long *row) {
        *row = queue_.Take();
        return *row < bottom_;
    }

private:
    RowQueue &queue_;
    A_long bottom_;
};

// The rows of one call while its input's rows arrive: see the top of the file.
class ArrivalOrder {
public:
    ArrivalOrder(const PF_Rect &area, const ArrivingRows &input)
        : front_(area.top), back_(area.bottom), input_(input) {}
    // The next row and the end it came from (for Waits); false when none is left.
    bool Take(A_long *row, bool *from_back) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (front_ >= back_) return false;
        const bool back = PrefersBack();
        *row = back ? --back_ : front_++;
        *from_back = back;
        taken_[back ? 1 : 0] = true;
        return true;
    }
    // A row from that end waits for the input's rows [0, end).
    void Waits(bool from_back, A_long end) {
        std::lock_guard<std::mutex> lock(mutex_);
        A_long &need = need_[from_back ? 1 : 0];
        need = std::max(need, end);
    }

private:
    bool PrefersBack() const {
        // Once a row has gone from the front, one from the back finds out
        // how that end reads.
        if (!taken_[1]) return taken_[0];
        const A_long arrived = input_.arrived();
        if (need_[0] <= arrived) return false;
        if (need_[1] <= arrived) return true;
        return need_[1] < need_[0];
    }

    std::mutex mutex_;
    A_long front_, back_;  // rows [front_, back_) are left
    const ArrivingRows &input_;
    A_long need_[2] = {0, 0};  // the most input rows a row of each end waited for
    bool taken_[2] = {false, false};
};

// The row a thread of an ArrivalOrder call is running, for AwaitInputRows.
struct RowInOrder {
    ArrivalOrder *order = nullptr;
    bool from_back = false;
};
thread_local RowInOrder t_row;

// Each thread's rows from an ArrivalOrder, with the thread's current row
// kept for its samples.
class OrderedRows {
public:
    static constexpr bool kAscending = false;
    explicit OrderedRows(ArrivalOrder &order) : order_(order) {}
    ~OrderedRows() { t_row = RowInOrder{}; }
    OrderedRows(const OrderedRows &) = delete;
    OrderedRows &operator=(const OrderedRows &) = delete;
    bool Take(A_long *row) {
        bool from_back = false;
        if (!order_.Take(row, &from_back)) return false;
        t_row = RowInOrder{&order_, from_back};
        return true;
    }

private:
    ArrivalOrder &order_;
};

// Announces the output's rows as this call finishes them, in order: a row
// once it and every row above it are done. Rows outside the area count as
// done: this call does not write them.
class FinishedRows {
public:
    FinishedRows(ArrivingRows &rows, A_long height, const PF_Rect &area)
        : rows_(rows), done_(static_cast<std::size_t>(height), 0) {
        for (A_long y = 0; y < height; ++y) {
            if (y < area.top || y >= area.bottom) done_[static_cast<std::size_t>(y)] = 1;
        }
        Advance();
    }
    void Done(A_long y) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[static_cast<std::size_t>(y)] = 1;
        Advance();
    }

private:
    void Advance() {
        while (next_ < done_.size() && done_[next_] != 0) ++next_;
        rows_.Arrive(static_cast<A_long>(next_));
    }

    std::mutex mutex_;
    ArrivingRows &rows_;
    std::vector<uint8_t> done_;
    std::size_t next_ = 0;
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

// Runs the pixel function over one row; the first error it returns.
template <typename Pixel, typename PixelFunc>
PF_Err RunRow(const Job<Pixel, PixelFunc> &job, A_long y) {
    Pixel *row = reinterpret_cast<Pixel *>(job.out->row_bytes(y));
    const bool src_has_row = job.in_readable && y < job.in->height();
    // A source whose rows are arriving is read once its row is in.
    if (src_has_row && job.in->arriving() != nullptr && !AwaitInputRows(*job.in->arriving(), y + 1)) {
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    const Pixel *src_row = src_has_row ? reinterpret_cast<const Pixel *>(job.in->row_bytes(y)) : nullptr;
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
        if (err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
}

// Runs the pixel function over rows taken until none is left, skipping those
// after a row that has failed.
template <typename Pixel, typename PixelFunc, typename Rows>
void RunRows(const Job<Pixel, PixelFunc> &shared, Rows &rows, FirstError &first_error, FinishedRows *finished) {
    const Job<Pixel, PixelFunc> job = shared;
    A_long y = 0;
    while (rows.Take(&y)) {
        if (first_error.Skips(y)) {
            if constexpr (Rows::kAscending) return;  // every row left is later
            continue;
        }
        const PF_Err err = RunRow(job, y);
        if (err != PF_Err_NONE) {
            first_error.Report(y, err);
            if constexpr (Rows::kAscending) return;
            continue;
        }
        if (finished != nullptr) finished->Done(y);
    }
}

int ThreadCount(const HostOptions &options, A_long rows) {
    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(threads, 1);
    return static_cast<int>(std::min<A_long>(threads, rows));
}

// Runs the rows on the calling thread and threads - 1 helpers, each taking
// rows from its own rows() (an AreaRows or OrderedRows over shared state).
template <typename Pixel, typename PixelFunc, typename MakeRows>
void RunShared(const Job<Pixel, PixelFunc> &job, FirstError &first_error, Host::Internals *host, FinishedRows *finished,
               int threads, MakeRows make_rows) {
    struct Share {
        const Job<Pixel, PixelFunc> &job;
        FirstError &first_error;
        Host::Internals *host;
        FinishedRows *finished;
        MakeRows &make_rows;
    } share{job, first_error, host, finished, make_rows};
    // One thread's share of the rows, on the calling thread and on each helper.
    auto work = [](void *context) {
        const Share &s = *static_cast<const Share *>(context);
        CurrentHostScope current(s.host);
        LocalSampleCount samples(s.host);
        SamplingScope sampling(s.job.out);
        auto rows = s.make_rows();
        RunRows(s.job, rows, s.first_error, s.finished);
    };
    WorkerPool::Shared().Run(threads - 1, work, &share);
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
    std::unique_ptr<FinishedRows> finished;
    if (host->ClaimOutputRows(out, true)) {
        try {
            finished = std::make_unique<FinishedRows>(*out->finishing(), out->height(), r);
        } catch (const std::bad_alloc &) {
            // Unannounced, the rows are all final when the render returns.
        }
    }
    const int threads = ThreadCount(host->host->options(), rows);
    const World *layer = host->input != nullptr ? World::FromDef(host->input) : nullptr;
    const ArrivingRows *arriving = layer != nullptr ? layer->arriving() : nullptr;
    if (arriving != nullptr && !arriving->complete()) {
        ArrivalOrder order(r, *arriving);
        RunShared(job, first_error, host, finished.get(), threads, [&order] { return OrderedRows(order); });
    } else {
        RowQueue rows_left(r.top);
        RunShared(job, first_error, host, finished.get(), threads,
                  [&rows_left, &r] { return AreaRows(rows_left, r.bottom); });
    }
    return first_error.error();
}

}  // namespace

bool AwaitInputRows(const ArrivingRows &rows, A_long end) {
    if (rows.arrived() >= end) return true;
    if (t_row.order != nullptr) t_row.order->Waits(t_row.from_back, end);
    return rows.WaitFor(end);
}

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
