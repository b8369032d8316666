// The area sampler's pixel-centre convention, its edges and its refusals.
#include <cmath>
#include <cstring>

#include "HostFixture.h"

namespace simhost_test {
namespace {

// A 5 x 4 world at the given depth whose channels all differ; in 8-bit
// units, scaled to the depth.
World Pattern(Depth depth) {
    World w(5, 4, depth);
    for (A_long y = 0; y < 4; ++y) {
        for (A_long x = 0; x < 5; ++x) {
            const int a = 200 + x * 10 + y, r = x * 50, g = y * 60 + 1, b = (x * 31 + y * 17) % 256;
            switch (depth) {
                case Depth::k8:
                    w.px8(x, y) = {static_cast<A_u_char>(a), static_cast<A_u_char>(r), static_cast<A_u_char>(g),
                                   static_cast<A_u_char>(b)};
                    break;
                case Depth::k16:
                    w.px16(x, y) = {static_cast<A_u_short>(a * 128 + 3), static_cast<A_u_short>(r * 128 + 1),
                                    static_cast<A_u_short>(g * 128), static_cast<A_u_short>(b * 128 + 7)};
                    break;
                case Depth::kFloat: w.pxf(x, y) = {a / 255.f, r / 255.f, g / 255.f + 0.001f, b / 255.f}; break;
            }
        }
    }
    return w;
}

PF_SampPB Box(World &src, double rx, double ry) {
    PF_SampPB pb{};
    pb.x_radius = Fix(rx);
    pb.y_radius = Fix(ry);
    pb.src = src.def();
    return pb;
}

// One sample at each depth, as four doubles in the world's own units.
struct Sample {
    PF_Err err;
    double a, r, g, b;
};

Sample Take(BareHost &h, Depth depth, PF_Fixed x, PF_Fixed y, const PF_SampPB &pb) {
    PF_UtilCallbacks *u = h.in().utils;
    switch (depth) {
        case Depth::k8: {
            PF_Pixel p{};
            const PF_Err err = u->area_sample(h.ref(), x, y, &pb, &p);
            return {err, double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::k16: {
            PF_Pixel16 p{};
            const PF_Err err = u->area_sample16(h.ref(), x, y, &pb, &p);
            return {err, double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::kFloat: {
            auto *suite = h.Acquire<PF_SamplingFloatSuite1>(kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1);
            PF_PixelFloat p{};
            const PF_Err err = suite->area_sample_float(h.ref(), x, y, &pb, &p);
            h.host.ReleaseSuite(kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1);
            return {err, p.alpha, p.red, p.green, p.blue};
        }
    }
    return {};
}

Sample PixelOf(const World &w, A_long x, A_long y) {
    switch (w.depth()) {
        case Depth::k8: {
            const PF_Pixel &p = w.px8(x, y);
            return {0, double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::k16: {
            const PF_Pixel16 &p = w.px16(x, y);
            return {0, double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::kFloat: {
            const PF_PixelFloat &p = w.pxf(x, y);
            return {0, p.alpha, p.red, p.green, p.blue};
        }
    }
    return {};
}

constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};

TEST(AreaSample, UnitBoxAtAPixelCentreReproducesThePixelExactly) {
    for (Depth depth : kDepths) {
        BareHost h;
        World src = Pattern(depth);
        const PF_SampPB pb = Box(src, 0.5, 0.5);
        for (A_long y = 0; y < src.height(); ++y) {
            for (A_long x = 0; x < src.width(); ++x) {
                const Sample s = Take(h, depth, x << 16, y << 16, pb);
                const Sample p = PixelOf(src, x, y);
                ASSERT_EQ(s.err, PF_Err_NONE);
                EXPECT_EQ(s.a, p.a) << int(depth) << " at " << x << "," << y;
                EXPECT_EQ(s.r, p.r);
                EXPECT_EQ(s.g, p.g);
                EXPECT_EQ(s.b, p.b);
            }
        }
    }
}

TEST(AreaSample, HalfPixelOffsetsAverageTheTwoNeighbours) {
    World src(3, 3, Depth::k8);
    src.px8(1, 1) = {255, 10, 20, 31};
    src.px8(2, 1) = {255, 20, 40, 60};
    src.px8(1, 2) = {0, 0, 0, 0};
    BareHost h;
    const PF_SampPB pb = Box(src, 0.5, 0.5);
    const PF_Fixed half = 1 << 15;

    const Sample across = Take(h, Depth::k8, (1 << 16) + half, 1 << 16, pb);
    EXPECT_EQ(across.a, 255);
    EXPECT_EQ(across.r, 15);
    EXPECT_EQ(across.g, 30);
    EXPECT_EQ(across.b, 46);  // 45.5 rounds up

    // Over a transparent pixel: half the alpha, and the opaque one's colour.
    const Sample down = Take(h, Depth::k8, 1 << 16, (1 << 16) + half, pb);
    EXPECT_EQ(down.a, 128);  // 127.5 rounds up
    EXPECT_EQ(down.r, 10);
    EXPECT_EQ(down.b, 31);
}

// Two pixels side by side, given in 8-bit units and scaled to the depth,
// sampled by a unit box halfway between them (or at the first's centre).
TEST(AreaSample, ColourIsWeightedByAlpha) {
    struct Px {
        int a, r, g, b;
    };
    struct Case {
        const char *what;
        Px left, right;
        double x;           // the box's centre; 0 is the left pixel's
        double a, r, g, b;  // expected, in 8-bit units before rounding
    };
    const Case cases[] = {
        {"opaque beside hidden red", {255, 0, 255, 0}, {0, 255, 0, 0}, 0.5, 127.5, 0, 255, 0},
        {"opaque beside transparent black", {255, 0, 255, 0}, {0, 0, 0, 0}, 0.25, 191.25, 0, 255, 0},
        {"soft alphas mix by weight", {64, 0, 40, 255}, {192, 200, 80, 255}, 0.5, 128, 150, 70, 255},
        {"no alpha at all: the plain average", {0, 10, 200, 0}, {0, 30, 100, 5}, 0.5, 0, 20, 150, 2.5},
        {"a hidden colour alone is kept", {0, 17, 99, 250}, {255, 0, 0, 0}, 0, 0, 17, 99, 250},
        {"colour halves round up", {2, 1, 0, 254}, {2, 2, 5, 255}, 0.5, 2, 1.5, 2.5, 254.5},
    };
    for (const Case &c : cases) {
        for (Depth depth : kDepths) {
            World src(2, 1, depth);
            const double k = depth == Depth::k8 ? 1 : depth == Depth::k16 ? 128 : 1 / 255.0;
            for (int i = 0; i < 2; ++i) {
                const Px &p = i == 0 ? c.left : c.right;
                switch (depth) {
                    case Depth::k8: src.px8(i, 0) = {A_u_char(p.a), A_u_char(p.r), A_u_char(p.g), A_u_char(p.b)}; break;
                    case Depth::k16:
                        src.px16(i, 0) = {A_u_short(p.a * 128), A_u_short(p.r * 128), A_u_short(p.g * 128),
                                          A_u_short(p.b * 128)};
                        break;
                    case Depth::kFloat: src.pxf(i, 0) = {p.a / 255.f, p.r / 255.f, p.g / 255.f, p.b / 255.f}; break;
                }
            }
            BareHost h;
            const Sample s = Take(h, depth, Fix(c.x), 0, Box(src, 0.5, 0.5));
            ASSERT_EQ(s.err, PF_Err_NONE);
            // Integer depths round halves up; float keeps the quotient.
            auto expect = [&](double v) { return depth == Depth::kFloat ? v * k : std::floor(v * k + 0.5); };
            const double tolerance = depth == Depth::kFloat ? 1e-6 : 0;
            EXPECT_NEAR(s.a, expect(c.a), tolerance) << c.what << " at depth " << int(depth);
            EXPECT_NEAR(s.r, expect(c.r), tolerance) << c.what << " at depth " << int(depth);
            EXPECT_NEAR(s.g, expect(c.g), tolerance) << c.what << " at depth " << int(depth);
            EXPECT_NEAR(s.b, expect(c.b), tolerance) << c.what << " at depth " << int(depth);
        }
    }
}

TEST(AreaSample, BoxesOverTheEdgeFadeInAlphaAndKeepTheirColour) {
    // An opaque white world: the sample's alpha is the part of the box
    // inside it, and its colour stays white.
    World src(4, 4, Depth::k16);
    for (A_long y = 0; y < 4; ++y)
        for (A_long x = 0; x < 4; ++x) src.px16(x, y) = {32768, 32768, 32768, 32768};
    struct Case {
        double x, y, rx, ry, inside;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.5, 0.5, 1.0},            // the corner pixel column, fully inside
        {-0.25, 1.0, 0.5, 0.5, 0.75},         // a quarter hangs over the left edge
        {-0.5, 1.0, 0.5, 0.5, 0.5},           // half over
        {-1.0, 1.0, 0.5, 0.5, 0.0},           // wholly outside
        {0.0, 0.0, 1.0, 1.0, 0.5625},         // 1.5 x 1.5 of a 2 x 2 box
        {3.5, 3.5, 0.5, 0.5, 0.25},           // the far corner
        {1.5, 1.5, 100.0, 0.5, 0.02},         // a wide box: 4 of its 200 columns
        {-32768.0, -32768.0, 0.5, 0.5, 0.0},  // the far-off position of an overflowed coordinate
    };
    BareHost h;
    for (const Case &c : cases) {
        const PF_SampPB pb = Box(src, c.rx, c.ry);
        const Sample s = Take(h, Depth::k16, Fix(c.x), Fix(c.y), pb);
        ASSERT_EQ(s.err, PF_Err_NONE);
        EXPECT_NEAR(s.a, 32768 * c.inside, 0.5) << c.x << "," << c.y << " r " << c.rx;
        EXPECT_EQ(s.b, c.inside > 0 ? 32768 : 0);  // wholly outside: transparent black
    }
}

TEST(AreaSample, ZeroRadiusTakesThePixelContainingThePoint) {
    World src(4, 1, Depth::k8);
    for (A_long x = 0; x < 4; ++x) src.px8(x, 0) = {255, static_cast<A_u_char>(x * 10), 0, 0};
    BareHost h;
    // Zero in x only: the row is still box-filtered in y, here over one row.
    const PF_SampPB pb = Box(src, 0, 0.5);
    EXPECT_EQ(Take(h, Depth::k8, Fix(1.4), 0, pb).r, 10);
    EXPECT_EQ(Take(h, Depth::k8, Fix(1.6), 0, pb).r, 20);
    EXPECT_EQ(Take(h, Depth::k8, Fix(2.5), 0, pb).r, 30);  // a boundary belongs to the pixel after it
    EXPECT_EQ(Take(h, Depth::k8, Fix(-0.6), 0, pb).a, 0);
    // Zero on both axes, away from the row: outside.
    EXPECT_EQ(Take(h, Depth::k8, Fix(1.0), Fix(0.6), Box(src, 0, 0)).a, 0);
}

TEST(AreaSample, FloatColourIgnoresAlphaThatIsNotPositive) {
    // Float alpha may be anything: a negative or not-a-number alpha weighs
    // nothing in the colour, while alpha itself stays the plain average.
    World src(2, 1, Depth::kFloat);
    src.pxf(1, 0) = {1.0f, 0.0f, 1.0f, 0.0f};
    BareHost h;
    for (float hidden : {-0.5f, std::nanf("")}) {
        src.pxf(0, 0) = {hidden, 1.0f, 0.0f, 0.0f};
        const Sample s = Take(h, Depth::kFloat, Fix(0.5), 0, Box(src, 0.5, 0.5));
        EXPECT_EQ(s.r, 0.0) << hidden;
        EXPECT_EQ(s.g, 1.0) << hidden;
        if (hidden < 0) EXPECT_FLOAT_EQ(s.a, 0.25f);
    }
}

TEST(AreaSample, ConvertsBetweenDepthsAndClampsOutOfRangeSources) {
    World deep(1, 1, Depth::k16);
    deep.px16(0, 0) = {65535, 16384, 32768, 0};  // alpha beyond full scale
    BareHost h;
    const PF_SampPB pb = Box(deep, 0.5, 0.5);
    const Sample s16 = Take(h, Depth::k16, 0, 0, pb);
    EXPECT_EQ(s16.a, 32768);
    EXPECT_EQ(s16.r, 16384);
    const Sample s8 = Take(h, Depth::k8, 0, 0, pb);
    EXPECT_EQ(s8.a, 255);
    EXPECT_EQ(s8.r, 128);  // 127.5
    EXPECT_EQ(s8.g, 255);
    const Sample sf = Take(h, Depth::kFloat, 0, 0, pb);
    EXPECT_FLOAT_EQ(sf.a, 65535 / 32768.0f);  // float is not clamped
    EXPECT_FLOAT_EQ(sf.r, 0.5f);
}

TEST(AreaSample, RefusesSourcesItDidNotMake) {
    BareHost h;
    World src(2, 2, Depth::k8);
    PF_Pixel out{1, 2, 3, 4};
    PF_SampPB pb = Box(src, 0.5, 0.5);
    PF_UtilCallbacks *u = h.in().utils;

    pb.src = nullptr;
    EXPECT_EQ(u->area_sample(h.ref(), 0, 0, &pb, &out), PF_Err_BAD_CALLBACK_PARAM);
    // A record that merely looks like a world: same pixels, no link to the host's storage.
    PF_EffectWorld foreign = *src.def();
    foreign.reserved0 = nullptr;
    foreign.reserved1 = nullptr;
    pb.src = &foreign;
    EXPECT_EQ(u->area_sample(h.ref(), 0, 0, &pb, &out), PF_Err_BAD_CALLBACK_PARAM);
    // A copy claiming more pixels than the storage has.
    PF_EffectWorld bigger = *src.def();
    bigger.width = 100;
    pb.src = &bigger;
    EXPECT_EQ(u->area_sample(h.ref(), 0, 0, &pb, &out), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(u->area_sample(h.ref(), 0, 0, nullptr, &out), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(out.alpha, 1);
    EXPECT_EQ(out.blue, 4);

    // A faithful copy of the record (as the input layer travels) is accepted.
    PF_EffectWorld copy = *src.def();
    pb.src = &copy;
    EXPECT_EQ(u->area_sample(h.ref(), 0, 0, &pb, &out), PF_Err_NONE);
    EXPECT_EQ(h.host.record().area_sample_calls, 5);
}

}  // namespace
}  // namespace simhost_test
