// The last box one thread sampled at its world's own depth, kept so that the
// next sample of the same box a whole pixel further along the same row (as
// an effect samples a row of output, pixel after pixel) reuses its spans
// instead of building them from the position and checking the box again.
// Only geometry is kept, never pixels or the world: a box's spans depend on
// its position, its half-sizes and the world's size alone, and every sample
// reads the world its parameters name as it is.
#pragma once

#include <cstdint>

#include "BoxSpan.h"
#include "host/HostApi.h"
#include "simhost/World.h"

namespace simhost {

class RowStep {
public:
    // Whether a sample of params at (x, y) of src is the last box moved one
    // whole pixel to the right in a world of the same height and depth, with
    // the moved box still inside the world across, so that its weights are the last box's; if so, the spans are
    // moved along (xs(), ys()).
    bool Follows(const PF_SampPB *params, PF_Fixed x, PF_Fixed y, const World &src) {
        if (params != params_ || y != y_ || int64_t{x} - x_ != kWholePixel || params->x_radius != x_radius_ ||
            params->y_radius != y_radius_ || src.height() != height_ || src.depth() != depth_ ||
            xs_.last + 1 >= src.width()) {
            return false;
        }
        ++xs_.first;
        ++xs_.last;
        x_ = x;
        return true;
    }

    // The last box moved one whole pixel to the right, to x, where a
    // sample there was answered without Follows (it met its conditions);
    // nothing when there is no box to move along.
    void Advance(PF_Fixed x) {
        if (params_ == nullptr) return;
        ++xs_.first;
        ++xs_.last;
        x_ = x;
    }

    // Remembers a box built afresh and sampled at the world's own depth. A
    // box cut off at either edge across is not moved along: its weights
    // would change as it moves.
    void Remember(const PF_SampPB *params, PF_Fixed x, PF_Fixed y, const World &src, const BoxSpan &xs,
                  const BoxSpan &ys, int64_t pixels) {
        params_ = InsideAcross(x, params->x_radius, src.width()) ? params : nullptr;
        height_ = src.height(), depth_ = src.depth(), x_ = x, y_ = y;
        x_radius_ = params->x_radius, y_radius_ = params->y_radius;
        xs_ = xs, ys_ = ys, pixels_ = pixels;
    }

    void Forget() { params_ = nullptr; }

    const BoxSpan &xs() const { return xs_; }
    const BoxSpan &ys() const { return ys_; }
    int64_t pixels() const { return pixels_; }

private:
    // Whether the box centred at x with half-size |radius| lies inside [0,
    // width) across, its edges' pixels not cut off.
    static bool InsideAcross(PF_Fixed x, PF_Fixed radius, A_long width) {
        const int64_t c = x;
        const int64_t r = radius < 0 ? -int64_t{radius} : int64_t{radius};
        return r == 0 || ((c - r + 32768) >> 16 >= 0 && (c + r + 32767) >> 16 < width);
    }

    const PF_SampPB *params_ = nullptr;  // null: nothing to move along
    A_long height_ = -1;
    // The world's depth too: the same parameters may name a world of another
    // depth, whose rows the box's pixels would overrun.
    Depth depth_ = Depth::k8;
    PF_Fixed x_ = 0, y_ = 0, x_radius_ = 0, y_radius_ = 0;
    BoxSpan xs_, ys_;
    int64_t pixels_ = 0;
};

}  // namespace simhost
