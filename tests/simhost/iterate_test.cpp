// The iterate suites called directly with pixel functions of the test's own:
// clipping, what each call sees, thread-count independence, errors.
#include <atomic>
#include <cstring>
#include <vector>

#include "HostFixture.h"

namespace simhost_test {
namespace {

// Writes a value made from the position; counts calls and checks in == out.
struct Marker {
    std::atomic<int> calls{0};
    std::atomic<int> in_not_out{0};
    A_long fail_at_row = -1;
    PF_Err fail_with = 0;
};

template <typename Pixel>
PF_Err Mark(void *refcon, A_long x, A_long y, Pixel *in, Pixel *out) {
    auto *m = static_cast<Marker *>(refcon);
    m->calls.fetch_add(1);
    if (in != out) m->in_not_out.fetch_add(1);
    if (y == m->fail_at_row && x == 2) return m->fail_with;
    // A hash of the position, so any pixel written twice or by the wrong
    // call differs.
    const unsigned v = static_cast<unsigned>(x * 7919 + y * 104729) ^ 0x5bd1e995u;
    if constexpr (sizeof(Pixel) == sizeof(PF_PixelFloat)) {
        *out = Pixel{float(v % 1000), float(x), float(y), 0.5f};
    } else {
        using C = decltype(out->alpha);
        *out = Pixel{C(v), C(x), C(y), C(v >> 8)};
    }
    return PF_Err_NONE;
}

// The suites acquired from one host, and one iterate call per depth.
struct Iterators {
    BareHost &h;
    const PF_Iterate8Suite1 *i8;
    const PF_iterate16Suite1 *i16;
    const PF_iterateFloatSuite1 *f;

    explicit Iterators(BareHost &host)
        : h(host),
          i8(host.Acquire<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1)),
          i16(host.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1)),
          f(host.Acquire<PF_iterateFloatSuite1>(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1)) {}

    PF_Err Run(Depth depth, World &dst, const PF_Rect *area, Marker *m) {
        switch (depth) {
            case Depth::k8: return i8->iterate(&h.in(), 0, 1, nullptr, area, m, Mark<PF_Pixel>, dst.def());
            case Depth::k16: return i16->iterate(&h.in(), 0, 1, nullptr, area, m, Mark<PF_Pixel16>, dst.def());
            case Depth::kFloat: return f->iterate(&h.in(), 0, 1, nullptr, area, m, Mark<PF_PixelFloat>, dst.def());
        }
        return -1;
    }
};

constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};

TEST(Iterate, VisitsExactlyTheAreaClippedToTheDestination) {
    for (Depth depth : kDepths) {
        BareHost h;
        Iterators it(h);
        World dst(9, 6, depth);
        const World blank(dst);
        const PF_Rect area{-3, 2, 5, 40};  // clipped to columns 0..4, rows 2..5
        Marker m;
        ASSERT_EQ(it.Run(depth, dst, &area, &m), PF_Err_NONE);
        EXPECT_EQ(m.calls.load(), 5 * 4);
        EXPECT_EQ(m.in_not_out.load(), 0);  // no source: in is the output pixel
        EXPECT_TRUE(dst.PaddingIntact());
        // Outside the area nothing changed; inside every pixel did.
        for (A_long y = 0; y < 6; ++y) {
            for (A_long x = 0; x < 9; ++x) {
                World one(1, 1, depth), other(1, 1, depth);
                const std::size_t n = simhost::PixelBytes(depth);
                std::memcpy(one.row_bytes(0), dst.row_bytes(y) + x * n, n);
                std::memcpy(other.row_bytes(0), blank.row_bytes(y) + x * n, n);
                const bool inside = x < 5 && y >= 2;
                EXPECT_EQ(one.SamePixels(other), !inside) << x << "," << y;
            }
        }
        // An area wholly outside, or empty, calls nothing.
        for (const PF_Rect &r : {PF_Rect{9, 0, 12, 6}, PF_Rect{3, 3, 3, 5}, PF_Rect{4, 4, 2, 2}}) {
            Marker none;
            EXPECT_EQ(it.Run(depth, dst, &r, &none), PF_Err_NONE);
            EXPECT_EQ(none.calls.load(), 0);
        }
        // No area: the whole world.
        Marker all;
        EXPECT_EQ(it.Run(depth, dst, nullptr, &all), PF_Err_NONE);
        EXPECT_EQ(all.calls.load(), 54);
        EXPECT_EQ(h.host.record().iterate_calls, 5);
    }
}

TEST(Iterate, ResultIsTheSameWhateverTheThreadCount) {
    for (Depth depth : kDepths) {
        std::vector<World> results;
        for (int threads : {1, 2, 3, 16}) {
            simhost::HostOptions options;
            options.threads = threads;
            BareHost h(options);
            Iterators it(h);
            World dst(37, 41, depth);
            Marker m;
            ASSERT_EQ(it.Run(depth, dst, nullptr, &m), PF_Err_NONE);
            EXPECT_EQ(m.calls.load(), 37 * 41);
            results.push_back(dst);
        }
        for (const World &r : results) EXPECT_TRUE(r.SamePixels(results.front()));
    }
}

TEST(Iterate, StopsAtTheFirstErrorAndReturnsIt) {
    for (int threads : {1, 4}) {
        simhost::HostOptions options;
        options.threads = threads;
        BareHost h(options);
        Iterators it(h);
        World dst(5, 64, Depth::k8);
        Marker m;
        m.fail_at_row = 3;
        m.fail_with = PF_Err_OUT_OF_MEMORY;
        EXPECT_EQ(it.Run(Depth::k8, dst, nullptr, &m), PF_Err_OUT_OF_MEMORY) << threads;
        // The failing row stops at its failing pixel; alone, no later row runs.
        if (threads == 1) {
            EXPECT_EQ(m.calls.load(), 3 * 5 + 3);
        }
        EXPECT_EQ(dst.px8(3, 3).red, 0);
    }
}

TEST(Iterate, RefusesWorldsWithSmallerPixelsThanItWrites) {
    BareHost h;
    Iterators it(h);
    World w8(4, 4, Depth::k8), w16(4, 4, Depth::k16);
    Marker m;
    EXPECT_EQ(it.Run(Depth::k16, w8, nullptr, &m), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(it.Run(Depth::kFloat, w16, nullptr, &m), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(m.calls.load(), 0);
    // Larger pixels are only partly written, never overrun.
    EXPECT_EQ(it.Run(Depth::k8, w16, nullptr, &m), PF_Err_NONE);
    EXPECT_TRUE(w16.PaddingIntact());

    PF_EffectWorld foreign{};
    EXPECT_EQ(it.i8->iterate(&h.in(), 0, 1, nullptr, nullptr, &m, Mark<PF_Pixel>, &foreign), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(it.i8->iterate(nullptr, 0, 1, nullptr, nullptr, &m, Mark<PF_Pixel>, w8.def()), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(Iterate, ASourceWorldIsReadThroughACopy) {
    BareHost h;
    Iterators it(h);
    World src(3, 2, Depth::k8), dst(4, 2, Depth::k8);
    src.px8(1, 1) = {9, 8, 7, 6};
    const World before(src);
    const PF_Rect area{0, 0, 4, 2};
    // Copies the input into the output and scribbles on the input.
    auto copy = [](void *, A_long, A_long, PF_Pixel *in, PF_Pixel *out) -> PF_Err {
        *out = *in;
        in->red = 99;
        return PF_Err_NONE;
    };
    ASSERT_EQ(it.i8->iterate(&h.in(), 0, 2, src.def(), &area, nullptr, +copy, dst.def()), PF_Err_NONE);
    EXPECT_TRUE(src.SamePixels(before));
    EXPECT_EQ(dst.px8(1, 1).red, 8);
    EXPECT_EQ(dst.px8(3, 1).alpha, 0);  // beyond the source: a zeroed pixel
}

}  // namespace
}  // namespace simhost_test
