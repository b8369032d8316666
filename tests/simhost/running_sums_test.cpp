// Samples made inside an iteration may reuse sums from earlier samples on
// the same thread; they must equal, bit for bit, the same samples made one
// at a time outside any iteration, however the boxes move. And averages that
// fall exactly between two values round up whatever the box's area.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "ExactSample.h"
#include "HostFixture.h"

namespace simhost_test {
namespace {

World Noise(A_long w, A_long h, Depth depth) {
    World world(w, h, depth);
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (A_long y = 0; y < h; ++y) {
        for (A_long x = 0; x < w; ++x) {
            if (depth == Depth::k8) {
                world.px8(x, y) = {A_u_char(next()), A_u_char(next()), A_u_char(next()), A_u_char(next())};
            } else {
                // Up to 65535: the host keeps values above full scale as they are.
                world.px16(x, y) = {A_u_short(next()), A_u_short(next() % 32769), A_u_short(next()),
                                    A_u_short(next() % 32769)};
            }
        }
    }
    return world;
}

// Where pixel (x, y) of the destination samples: a lean and a vertical scale,
// as an effect maps its output, or scattered, or walking backwards, or
// upwards as a mirrored layer's rows do.
enum class Walk { kLean, kScattered, kBackwards, kUpwards };

struct Probe {
    World *src;
    PF_ProgPtr ref;
    PF_UtilCallbacks *utils;
    PF_SampPB pb;
    Walk walk;
    double lean, scale;
};

void PositionOf(const Probe &p, A_long x, A_long y, PF_Fixed *fx, PF_Fixed *fy) {
    switch (p.walk) {
        case Walk::kLean:
            *fx = Fix(x + 0.37 + y * p.lean - 6);
            *fy = Fix(y * p.scale + 0.21 - 3);
            return;
        case Walk::kScattered: {
            const uint32_t h = static_cast<uint32_t>(x * 7919 + y * 104729) * 2654435761u;
            *fx = static_cast<PF_Fixed>(h % (70u << 16)) - (5 << 16);
            *fy = static_cast<PF_Fixed>((h >> 7) % (50u << 16)) - (5 << 16);
            return;
        }
        case Walk::kBackwards:
            *fx = Fix(60 - x * 1.25);
            *fy = Fix(y * p.scale);
            return;
        case Walk::kUpwards:
            *fx = Fix(x * 1.5 - 4);
            *fy = Fix(50 - y * 1.3 + 0.4);
            return;
    }
}

template <typename Pixel>
PF_Err SampleThere(void *refcon, A_long x, A_long y, Pixel *, Pixel *out) {
    const auto &p = *static_cast<const Probe *>(refcon);
    PF_Fixed fx, fy;
    PositionOf(p, x, y, &fx, &fy);
    if constexpr (sizeof(Pixel) == sizeof(PF_Pixel)) {
        return p.utils->area_sample(p.ref, fx, fy, &p.pb, out);
    } else {
        return p.utils->area_sample16(p.ref, fx, fy, &p.pb, out);
    }
}

TEST(RunningSums, SamplesInAnIterationEqualSamplesMadeAlone) {
    struct Box {
        double rx, ry;
    };
    // Narrow and tall as a small Height makes them, wide as a large Kevra,
    // the effect's largest, and one beyond a 256 x 256 box.
    const Box boxes[] = {{0.5, 0.5}, {1.3, 0.5}, {0.5, 10}, {6.7, 10.3}, {50, 10}, {50, 50}, {0, 7.5}, {140, 130}};
    const Walk walks[] = {Walk::kLean, Walk::kScattered, Walk::kBackwards, Walk::kUpwards};
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World src = Noise(64, 48, depth);
        for (const Box &box : boxes) {
            for (Walk walk : walks) {
                simhost::HostOptions options;
                options.threads = 3;
                BareHost h(options);
                Probe p{&src, h.ref(), h.in().utils, {}, walk, 0.6, 1.9};
                p.pb.x_radius = Fix(box.rx);
                p.pb.y_radius = Fix(box.ry);
                p.pb.src = src.def();

                World inside(40, 30, depth), alone(40, 30, depth);
                if (depth == Depth::k8) {
                    auto *it = h.Acquire<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1);
                    ASSERT_EQ(it->iterate(&h.in(), 0, 30, nullptr, nullptr, &p, SampleThere<PF_Pixel>, inside.def()),
                              PF_Err_NONE);
                } else {
                    auto *it = h.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
                    ASSERT_EQ(it->iterate(&h.in(), 0, 30, nullptr, nullptr, &p, SampleThere<PF_Pixel16>, inside.def()),
                              PF_Err_NONE);
                }
                for (A_long y = 0; y < 30; ++y) {
                    for (A_long x = 0; x < 40; ++x) {
                        if (depth == Depth::k8) {
                            SampleThere<PF_Pixel>(&p, x, y, nullptr, &alone.px8(x, y));
                        } else {
                            SampleThere<PF_Pixel16>(&p, x, y, nullptr, &alone.px16(x, y));
                        }
                    }
                }
                EXPECT_TRUE(inside.SamePixels(alone))
                    << "depth " << int(depth) << " box " << box.rx << " x " << box.ry << " walk " << int(walk);
            }
        }
    }
}

std::array<int, 4> Channels(const World &w, A_long x, A_long y) {
    if (w.depth() == Depth::k8) {
        const PF_Pixel &q = w.px8(x, y);
        return {q.alpha, q.red, q.green, q.blue};
    }
    const PF_Pixel16 &q = w.px16(x, y);
    return {q.alpha, q.red, q.green, q.blue};
}

// Inside an iteration (running sums for the larger boxes) and alone (direct
// sums, 128 bits wide beyond 65536 pixels), on noise with a transparent
// patch whose colours stay hidden. 16-bit alphas go up to 65535, so the
// weighted colour sums of the larger boxes pass 2^64.
TEST(RunningSums, SamplesEqualTheirExactDefinition) {
    struct Box {
        double rx, ry;
    };
    const Box boxes[] = {{0.5, 0.5}, {6.7, 10.3}, {50, 10}, {140, 130}};
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World src = Noise(300, 280, depth);
        for (A_long y = 10; y < 40; ++y) {
            for (A_long x = 15; x < 60; ++x) {
                if (depth == Depth::k8)
                    src.px8(x, y).alpha = 0;
                else
                    src.px16(x, y).alpha = 0;
            }
        }
        for (const Box &box : boxes) {
            simhost::HostOptions options;
            options.threads = 2;
            BareHost h(options);
            Probe p{&src, h.ref(), h.in().utils, {}, Walk::kLean, 0.6, 1.9};
            p.pb.x_radius = Fix(box.rx);
            p.pb.y_radius = Fix(box.ry);
            p.pb.src = src.def();
            auto check = [&](PF_Fixed fx, PF_Fixed fy, const std::array<int, 4> &have, const char *how) {
                const std::array<uint32_t, 4> want = Exact(src, fx, fy, p.pb.x_radius, p.pb.y_radius);
                for (int k = 0; k < 4; ++k) {
                    ASSERT_EQ(uint32_t(have[k]), want[k])
                        << how << ", depth " << int(depth) << " box " << box.rx << " x " << box.ry << " at "
                        << fx / 65536.0 << "," << fy / 65536.0 << " channel " << k;
                }
            };
            // The largest box is never summed through running sums: alone only.
            const bool iterate = box.rx < 100;
            World inside(40, 30, depth);
            if (iterate && depth == Depth::k8) {
                auto *it = h.Acquire<PF_Iterate8Suite1>(kPFIterate8Suite, kPFIterate8SuiteVersion1);
                ASSERT_EQ(it->iterate(&h.in(), 0, 30, nullptr, nullptr, &p, SampleThere<PF_Pixel>, inside.def()),
                          PF_Err_NONE);
            } else if (iterate) {
                auto *it = h.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
                ASSERT_EQ(it->iterate(&h.in(), 0, 30, nullptr, nullptr, &p, SampleThere<PF_Pixel16>, inside.def()),
                          PF_Err_NONE);
            }
            for (A_long y = 0; iterate && y < 30; ++y) {
                for (A_long x = 0; x < 40; ++x) {
                    PF_Fixed fx, fy;
                    PositionOf(p, x, y, &fx, &fy);
                    check(fx, fy, Channels(inside, x, y), "in an iteration");
                }
            }
            // Alone, at positions spread over the whole world and past its edges.
            World alone(1, 1, depth);
            for (A_long n = 0; n < 60; ++n) {
                const PF_Fixed fx = static_cast<PF_Fixed>((n * 2654435761u) % (320u << 16)) - (10 << 16);
                const PF_Fixed fy = static_cast<PF_Fixed>((n * 40503u * 65536u + n * 977u) % (300u << 16)) - (10 << 16);
                if (depth == Depth::k8) {
                    ASSERT_EQ(h.in().utils->area_sample(h.ref(), fx, fy, &p.pb, &alone.px8(0, 0)), PF_Err_NONE);
                } else {
                    ASSERT_EQ(h.in().utils->area_sample16(h.ref(), fx, fy, &p.pb, &alone.px16(0, 0)), PF_Err_NONE);
                }
                check(fx, fy, Channels(alone, 0, 0), "alone");
            }
        }
    }
}

// A row of samples moves its box along by whole pixels, and the sampler
// moves the last box's spans with it (across the edges:
// AreaSampleRounding). On noise with a transparent run, where 16-bit alphas
// up to 65535 make the largest box's alpha sum too large for the integer
// rounding, a moved box must fall back as a box built afresh does; and the
// same parameters naming another world of the same size sample that world.
TEST(AreaSample, MovedBoxesFallBackAndReadTheWorldTheyName) {
    BareHost h;
    auto sample = [&](const World &w, const PF_SampPB &pb, PF_Fixed fx, PF_Fixed fy) {
        World out(1, 1, w.depth());
        if (w.depth() == Depth::k8) {
            EXPECT_EQ(h.in().utils->area_sample(h.ref(), fx, fy, &pb, &out.px8(0, 0)), PF_Err_NONE);
        } else {
            EXPECT_EQ(h.in().utils->area_sample16(h.ref(), fx, fy, &pb, &out.px16(0, 0)), PF_Err_NONE);
        }
        return Channels(out, 0, 0);
    };
    auto expect_exact = [&](const World &w, const PF_SampPB &pb, PF_Fixed fx, PF_Fixed fy) {
        const std::array<int, 4> have = sample(w, pb, fx, fy);
        const std::array<uint32_t, 4> want = Exact(w, fx, fy, pb.x_radius, pb.y_radius);
        for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(uint32_t(have[k]), want[k]) << "depth " << int(w.depth()) << " box " << pb.x_radius / 65536.0
                                                  << " at " << fx / 65536.0 << "," << fy / 65536.0 << " channel " << k;
        }
    };
    for (Depth depth : {Depth::k8, Depth::k16}) {
        // The effect's box at Kevra 30 %, over a transparent run and past both edges.
        World src = Noise(23, 9, depth), other = Noise(23, 9, depth);
        for (A_long x = 5; x < 12; ++x) {
            if (depth == Depth::k8)
                src.px8(x, 4).alpha = 0;
            else
                src.px16(x, 4).alpha = 0;
        }
        other.FillBytes(0x40);
        PF_SampPB pb{};
        pb.x_radius = Fix(0.8);
        pb.y_radius = Fix(0.5);
        pb.src = src.def();
        for (A_long y = -2; y < 11; ++y) {
            for (A_long x = -4; x < 28; ++x) expect_exact(src, pb, Fix(x + 0.37), Fix(y + 0.21));
        }
        // The same parameters, naming another world, at the next pixel.
        expect_exact(src, pb, Fix(3), Fix(2));
        pb.src = other.def();
        expect_exact(other, pb, Fix(4), Fix(2));
    }
    // A 100 x 100 box moved from alphas of 42000 into alphas of 65535: its
    // alpha sum grows past what the integer rounding divides by on the way.
    World deep = Noise(110, 104, Depth::k16);
    for (A_long y = 0; y < 104; ++y) {
        for (A_long x = 0; x < 110; ++x) deep.px16(x, y).alpha = x < 55 ? 42000 : 65535;
    }
    PF_SampPB pb{};
    pb.x_radius = Fix(50);
    pb.y_radius = Fix(50);
    pb.src = deep.def();
    for (A_long x = 47; x < 63; ++x) expect_exact(deep, pb, Fix(x + 0.25), Fix(52));
}

// Each pixel takes the average of the ten to its left in the destination
// itself, plus 1000: those were written moments before on the same thread,
// so any sum kept from before they were written would be wrong.
PF_Err AverageOfTheLeft(void *refcon, A_long x, A_long y, PF_Pixel16 *, PF_Pixel16 *out) {
    const auto &p = *static_cast<const Probe *>(refcon);
    PF_Pixel16 sample{};
    const PF_Err err = p.utils->area_sample16(p.ref, Fix(x - 5.5), Fix(y), &p.pb, &sample);
    *out = PF_Pixel16{A_u_short(sample.alpha + 1000), 0, 0, 0};
    return err;
}

TEST(RunningSums, TheWorldBeingWrittenIsAlwaysReadAfresh) {
    World dst(50, 4, Depth::k16);
    simhost::HostOptions options;
    options.threads = 1;
    BareHost h(options);
    Probe p{&dst, h.ref(), h.in().utils, {}, Walk::kLean, 0, 1};
    p.pb.x_radius = Fix(5);
    p.pb.y_radius = Fix(0.5);
    p.pb.src = dst.def();
    auto *it = h.Acquire<PF_iterate16Suite1>(kPFIterate16Suite, kPFIterate16SuiteVersion1);
    ASSERT_EQ(it->iterate(&h.in(), 0, 4, nullptr, nullptr, &p, AverageOfTheLeft, dst.def()), PF_Err_NONE);

    World expected(50, 4, Depth::k16);
    for (A_long y = 0; y < 4; ++y) {
        for (A_long x = 0; x < 50; ++x) {
            int sum = 0;
            for (A_long i = x - 10; i < x; ++i) sum += i >= 0 ? expected.px16(i, y).alpha : 0;
            expected.px16(x, y).alpha = static_cast<A_u_short>((sum + 5) / 10 + 1000);  // halves round up
        }
    }
    EXPECT_TRUE(dst.SamePixels(expected));
}

TEST(AreaSample, ExactHalvesRoundUpWhateverTheBoxArea) {
    // A box centred on the layer's top edge lies half outside it: over a
    // uniform layer of an odd value v its average is exactly v / 2. With
    // these half-sizes (16.16) the box's area has no exact reciprocal, and
    // multiplying by the nearest one lands just below the half.
    struct Case {
        PF_Fixed x_radius, y_radius;
        int value;
    };
    const Case cases[] = {{59256, 68406, 31}, {154041, 87498, 15}, {114245, 125404, 127}, {65536, 65536, 31}};
    BareHost h;
    for (const Case &c : cases) {
        World src(20, 6, Depth::k8);
        for (A_long y = 0; y < 6; ++y)
            for (A_long x = 0; x < 20; ++x) src.px8(x, y) = {A_u_char(c.value), 0, 0, 0};
        PF_SampPB pb{};
        pb.x_radius = c.x_radius;
        pb.y_radius = c.y_radius;
        pb.src = src.def();
        PF_Pixel out{};
        ASSERT_EQ(h.in().utils->area_sample(h.ref(), 10 << 16, -(1 << 15), &pb, &out), PF_Err_NONE);
        EXPECT_EQ(out.alpha, (c.value + 1) / 2) << c.x_radius << " x " << c.y_radius;
    }
}

}  // namespace
}  // namespace simhost_test
