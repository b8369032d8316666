// Boxes moved along a row by whole pixels, as an effect samples a row of its
// output, are summed and rounded several at a time inside an iteration; each
// sample must still equal its exact definition, bit for bit, whatever the
// box, its fractional position, the alphas it covers and the edges it
// crosses, with the faster path on and off.
#include <array>
#include <cstdint>

#include "ExactSample.h"
#include "HostFixture.h"
#include "RowAhead.h"

namespace simhost_test {
namespace {

// Runs of transparent, opaque and translucent pixels across, one of them
// deep in each 16-pixel period; 16-bit alphas and colours reach beyond full
// scale, as the host keeps them.
World Runs(A_long w, A_long h, Depth depth, uint32_t seed) {
    World world(w, h, depth);
    uint32_t state = seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            const int run = (x + 3 * y) % 16;
            const uint32_t full = depth == Depth::k8 ? 255 : 32768;
            uint32_t a = run < 4 ? 0 : run < 8 ? full : run == 8 ? 1 : next() % (full + 1);
            if (depth == Depth::k16 && run == 9) a = 32768 + next() % 32768;
            if (depth == Depth::k8) {
                world.px8(x, y) = {A_u_char(a), A_u_char(next()), A_u_char(next()), A_u_char(next())};
            } else {
                world.px16(x, y) = {A_u_short(a), A_u_short(next() % 65536), A_u_short(next() % 32769),
                                    A_u_short(next() % 32769)};
            }
        }
    }
    return world;
}

struct Row {
    PF_ProgPtr ref;
    PF_UtilCallbacks *utils;
    PF_SampPB pb;
    PF_Fixed x0, y0, dy;  // pixel (x, y) samples at (x0 + x, y0 + y dy)
};

template <typename Pixel>
PF_Err SampleAlong(void *refcon, A_long x, A_long y, Pixel *, Pixel *out) {
    const auto &r = *static_cast<const Row *>(refcon);
    const PF_Fixed fx = r.x0 + x * 65536, fy = r.y0 + y * r.dy;
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        return r.utils->area_sample(r.ref, fx, fy, &r.pb, out);
    } else {
        return r.utils->area_sample16(r.ref, fx, fy, &r.pb, out);
    }
}

std::array<uint32_t, 4> Channels(const World &w, A_long x, A_long y) {
    if (w.depth() == Depth::k8) {
        const PF_Pixel &q = w.px8(x, y);
        return {q.alpha, q.red, q.green, q.blue};
    }
    const PF_Pixel16 &q = w.px16(x, y);
    return {q.alpha, q.red, q.green, q.blue};
}

TEST(RowAhead, SamplesAlongARowEqualTheirDefinition) {
    // Half-sizes across and down: a point, half a pixel, the effect's box at
    // Kevra 30 % (0.8) and 300 % (3.5), boxes of two to nine columns and one
    // to five rows, and ones too large to be made ahead.
    const double widths[] = {0, 0.5, 0.8, 1.05, 1.5, 1.99, 2.6, 3.5, 4.6};
    const double heights[] = {0, 0.5, 0.8, 1.3, 1.9};
    constexpr A_long kW = 53, kH = 11, kOutW = 70, kOutH = 14;
    uint32_t seed = 1;
    const bool available = simhost::AheadSwitch();
    for (bool ahead : {true, false}) {
        simhost::AheadSwitch() = ahead && available;
        for (Depth depth : {Depth::k8, Depth::k16}) {
            World src = Runs(kW, kH, depth, ++seed);
            simhost::HostOptions options;
            options.threads = 2;
            BareHost h(options);
            for (double rx : widths) {
                for (int n = 0; n < 4 * 5; ++n) {
                    const double ry = heights[n % 5];
                    // From beyond the left edge to beyond the right, rows from above the
                    // top to below the bottom, on the rows' centres or between them,
                    // across on pixel centres, on pixel edges, with the box's right end
                    // 1/65536 pixel into the world's first column, or at a fraction.
                    seed = seed * 2654435761u + 97;
                    const bool on_rows = (seed >> 30) & 1;
                    const PF_Fixed into = PF_Fixed(((-32767 - int64_t{Fix(rx)}) % 65536 + 65536) % 65536);
                    const PF_Fixed across[] = {0, 32768, into, PF_Fixed(seed % 65536)};
                    Row r{h.ref(),
                          h.in().utils,
                          {},
                          Fix(-7) + across[n / 5],
                          on_rows ? Fix(-1) : Fix(-1.5),
                          on_rows ? Fix(1) : Fix(0.93) + PF_Fixed((seed >> 16) % 4096)};
                    r.pb.x_radius = Fix(rx);
                    r.pb.y_radius = Fix(ry);
                    r.pb.src = src.def();
                    World out(kOutW, kOutH, depth);
                    if (depth == Depth::k8) {
                        auto *it = h.Acquire<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1);
                        ASSERT_EQ(
                            it->iterate(&h.in(), 0, kOutH, nullptr, nullptr, &r, SampleAlong<PF_Pixel>, out.def()),
                            PF_Err_NONE);
                    } else {
                        auto *it = h.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
                        ASSERT_EQ(
                            it->iterate(&h.in(), 0, kOutH, nullptr, nullptr, &r, SampleAlong<PF_Pixel16>, out.def()),
                            PF_Err_NONE);
                    }
                    for (A_long y = 0; y < kOutH; ++y) {
                        for (A_long x = 0; x < kOutW; ++x) {
                            const PF_Fixed fx = r.x0 + x * 65536, fy = r.y0 + y * r.dy;
                            ASSERT_EQ(Channels(out, x, y), Exact(src, fx, fy, r.pb.x_radius, r.pb.y_radius))
                                << "ahead " << ahead << " depth " << int(depth) << " box " << rx << " x " << ry
                                << " at " << fx / 65536.0 << "," << fy / 65536.0;
                        }
                    }
                }
            }
        }
    }
    simhost::AheadSwitch() = available;
}

// A 16-bit colour average a hair below a half (2n + d - 2dq = -1 for the
// q a double estimate gives, n and d near 2^57 and 2^47): the box is half
// a pixel each way, covering columns 3 and 4 by 32769 and 32767 and rows 1
// and 2 by 1 and 65535, over alphas chosen for it; the colour is 1000, not
// the 1001 the quotient in doubles rounds to.
TEST(RowAhead, SixteenBitAveragesJustBelowAHalfRoundDown) {
    World src(8, 4, Depth::k16);
    src.FillBytes(0x20);
    const A_u_short alphas[2][2] = {{49419, 32499}, {48350, 32501}};  // [column][row]
    for (int i = 0; i < 2; ++i) {
        const A_u_short c = A_u_short(1000 + i);
        for (int j = 0; j < 2; ++j) src.px16(3 + i, 1 + j) = {alphas[i][j], c, c, c};
    }
    simhost::HostOptions options;
    options.threads = 1;
    BareHost h(options);
    Row r{h.ref(), h.in().utils, {}, 32767, 65536 + 65535, 65536};
    r.pb.x_radius = r.pb.y_radius = 32768;
    r.pb.src = src.def();
    World out(8, 1, Depth::k16);
    auto *it = h.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
    ASSERT_EQ(it->iterate(&h.in(), 0, 1, nullptr, nullptr, &r, SampleAlong<PF_Pixel16>, out.def()), PF_Err_NONE);
    EXPECT_EQ(out.px16(3, 0).red, 1000);
    for (A_long x = 0; x < 8; ++x) {
        EXPECT_EQ(Channels(out, x, 0), Exact(src, r.x0 + x * 65536, r.y0, r.pb.x_radius, r.pb.y_radius)) << x;
    }
}

// The parameters of a row whose world is taken away part way along it (src
// set to null): that sample is refused as the row's first would be, never
// answered by reading the record through the null pointer.
TEST(RowAhead, ParametersWhoseWorldIsTakenAwayMidRowAreRefused) {
    World src = Runs(40, 3, Depth::k8, 9);
    simhost::HostOptions options;
    options.threads = 1;
    BareHost h(options);
    struct Along {
        Row r;
        PF_Err without_world = PF_Err_NONE;
    } along{{h.ref(), h.in().utils, {}, Fix(0.3), Fix(1), 0}, PF_Err_NONE};
    along.r.pb.x_radius = Fix(0.8);
    along.r.pb.y_radius = Fix(0.5);
    along.r.pb.src = src.def();
    auto sample = [](void *refcon, A_long x, A_long, PF_Pixel *, PF_Pixel *out) -> PF_Err {
        auto &a = *static_cast<Along *>(refcon);
        if (x != 12) return a.r.utils->area_sample(a.r.ref, a.r.x0 + x * 65536, a.r.y0, &a.r.pb, out);
        PF_EffectWorld *world = a.r.pb.src;
        a.r.pb.src = nullptr;
        a.without_world = a.r.utils->area_sample(a.r.ref, a.r.x0 + x * 65536, a.r.y0, &a.r.pb, out);
        a.r.pb.src = world;
        return PF_Err_NONE;
    };
    World out(40, 1, Depth::k8);
    auto *it = h.Acquire<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1);
    ASSERT_EQ(it->iterate(&h.in(), 0, 1, nullptr, nullptr, &along, sample, out.def()), PF_Err_NONE);
    EXPECT_EQ(along.without_world, PF_Err_BAD_CALLBACK_PARAM);
}

// The same parameters moved on by a pixel but naming another world of the
// same size and another depth: the sample reads that world as a box built
// afresh does, never the last world's layout (8-bit rows read as 16-bit
// ones would run past their end).
TEST(RowAhead, ParametersNamingAWorldOfAnotherDepthReadThatWorld) {
    World deep = Runs(40, 5, Depth::k16, 7), shallow = Runs(40, 5, Depth::k8, 8);
    BareHost h;
    PF_SampPB pb{};
    pb.x_radius = Fix(0.8);
    pb.y_radius = Fix(0.5);
    for (A_long x = 1; x < 39; ++x) {
        PF_Pixel16 moved{}, afresh{};
        pb.src = deep.def();
        ASSERT_EQ(h.in().utils->area_sample16(h.ref(), Fix(x - 1 + 0.3), Fix(2), &pb, &moved), PF_Err_NONE);
        pb.src = shallow.def();
        ASSERT_EQ(h.in().utils->area_sample16(h.ref(), Fix(x + 0.3), Fix(2), &pb, &moved), PF_Err_NONE);
        ASSERT_EQ(h.in().utils->area_sample16(h.ref(), Fix(x + 0.3), Fix(3), &pb, &afresh), PF_Err_NONE);
        ASSERT_EQ(h.in().utils->area_sample16(h.ref(), Fix(x + 0.3), Fix(2), &pb, &afresh), PF_Err_NONE);
        EXPECT_EQ(moved.alpha, afresh.alpha) << x;
        EXPECT_EQ(moved.red, afresh.red) << x;
        EXPECT_EQ(moved.green, afresh.green) << x;
        EXPECT_EQ(moved.blue, afresh.blue) << x;
    }
}

}  // namespace
}  // namespace simhost_test
