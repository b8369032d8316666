// The shear geometry on plain numbers, without a host.
#include <cmath>
#include <iterator>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "core/FramePlan.h"
#include "core/Geometry.h"

namespace {

// The geometry code takes its trigonometry as function arguments, so the tests pass these
// wrappers. Each has a single double signature, whereas std::asin and std::cos are overloaded sets
// whose address would be ambiguous.
double Asin(double v) { return std::asin(v); }
double Cos(double v) { return std::cos(v); }

// Both amounts are percentages: a height of 100 becomes a scale of 1, and a shear of 50 becomes
// 0.5.
ShearSetup Normalize(double shear_percent, double height, bool stretching) {
    return NormalizeShear(shear_percent, height, stretching, Asin, Cos);
}

// The frame's plan, as frame setup and render get it, for a layer of w x h.
FramePlan Plan(int32_t w, int32_t h, double floor_y, double shear_percent, double height, bool stretching,
               ScaleInfo scale = {1.0, 1.0}) {
    // ControlValues takes the floor last, while Plan takes it right after the size. All of these
    // are doubles, so swapped arguments would still compile.
    return PlanFrame(ControlValues{shear_percent, height, stretching, floor_y}, scale, TrigFunctions{Asin, Cos},
                     LayerSize{w, h});
}

// One table row. The floor is in layer pixels, the shear and the height are in percent, and
// expected lists width, height, origin_h and origin_v in that order.
struct ExtentCase {
    const char *what;
    int32_t w, h;
    double floor_y, shear_percent, height;
    bool stretching;
    OutputExtent expected;
};

class OutputExtentTest : public ::testing::TestWithParam<ExtentCase> {};

TEST_P(OutputExtentTest, MatchesTable) {
    const ExtentCase &c = GetParam();
    // The default scale of 1:1 applies here, so the lean in the buffer equals the lean of the
    // controls.
    const OutputExtent e = Plan(c.w, c.h, c.floor_y, c.shear_percent, c.height, c.stretching).extent;
    EXPECT_EQ(e.width, c.expected.width) << c.what;
    EXPECT_EQ(e.height, c.expected.height) << c.what;
    EXPECT_EQ(e.origin_h, c.expected.origin_h) << c.what;
    EXPECT_EQ(e.origin_v, c.expected.origin_v) << c.what;
}

// The origin is where the layer's top left corner lands in the output: at -12, output row 0 is
// layer row 12. "Tilted 50 %" works out as follows. The lean adds 100 x 0.5 = 50 columns and the
// margin one on each side, giving 252. The height shrinks to 86.6 rows, so the top lies at 13.4.
// With one row of margin the output covers rows 12 up to 101, which is 89 rows. An unchanged
// height gets no vertical margin. The collapsed band is three rows either side of the floor, 97 up
// to 103. Capping a side leaves the origin alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputExtentTest,
    ::testing::Values(
        ExtentCase{"identity", 200, 100, 100, 0, 100, false, {202, 100, 1, 0}},
        ExtentCase{"tilted 50 % is shorter", 200, 100, 100, 50, 100, false, {252, 89, 1, -12}},
        ExtentCase{"stretched 50 %", 200, 100, 100, 50, 100, true, {252, 100, 1, 0}},
        ExtentCase{"collapsed at 100 %", 200, 100, 100, 100, 100, false, {302, 6, 1, -97}},
        ExtentCase{"collapsed at -100 % widens left", 200, 100, 100, -100, 100, false, {302, 6, 101, -97}},
        ExtentCase{"just below collapse", 200, 100, 100, 99.99, 100, false, {301, 4, 1, -97}},
        ExtentCase{"just above collapse", 200, 100, 100, 100.01, 100, false, {301, 7, 1, -97}},
        ExtentCase{"200 % mirrors about the floor", 200, 100, 100, 200, 100, false, {202, 102, 1, -99}},
        ExtentCase{"400 % is the identity", 200, 100, 100, 400, 100, false, {202, 100, 1, 0}},
        ExtentCase{"height 0 % keeps a band", 200, 100, 100, 0, 0, false, {202, 6, 1, -97}},
        ExtentCase{"height -100 % mirrors", 200, 100, 100, 0, -100, false, {202, 102, 1, -99}},
        ExtentCase{"two rows, exact height: no minimum", 10, 2, 1, 0, 100, true, {12, 2, 1, 0}},
        ExtentCase{"two rows at 99 %: four more rows", 10, 2, 1, 0, 99, true, {12, 6, 1, 2}},
        ExtentCase{"floor above the layer", 200, 100, -50, 0, 50, true, {202, 52, 1, 26}},
        ExtentCase{
            "huge layer: width capped, exact height not", 40000, 40000, 40000, 0, 100, false, {30000, 40000, 1, 0}},
        ExtentCase{
            "huge layer at half height: width capped", 40000, 40000, 40000, 0, 50, true, {30000, 20002, 1, -19999}},
        ExtentCase{
            "tall layer at twice the height: height capped", 100, 20000, 20000, 0, 200, true, {102, 30000, 1, 20001}}));

// A frame is cleared when its height scale is zero, because the inverse mapping divides by that
// scale. A negative height still has an inverse, so a mirrored frame is sampled.
TEST(PlanFrame, ClearsWhatIsCollapsedOrFlatAndSamplesTheRest) {
    struct ClearCase {
        const char *what;
        double shear_percent, height;
        bool stretching, cleared;
    };
    // The two 300 % rows differ by the stretching flag. Without it, -300 % folds to a shear of 1
    // and the height vanishes; with it, 300 % stays a shear of 3 at full height.
    const ClearCase cases[] = {
        {"identity", 0, 100, false, false},
        {"collapsed at 100 %", 100, 100, false, true},
        {"collapsed at -300 %", -300, 100, false, true},
        {"height 0 %", 0, 0, true, true},
        {"300 % stretched is a lean", 300, 100, true, false},
        {"mirrored", 0, -100, true, false},
    };
    for (const ClearCase &c : cases) {
        EXPECT_EQ(Plan(200, 100, 100, c.shear_percent, c.height, c.stretching).cleared, c.cleared) << c.what;
    }
}

TEST(PlanFrame, PerPixelFactorsAndBoxComeFromTheBufferShear) {
    // Half height, no shear: two input rows per output row.
    const FramePlan half = Plan(200, 100, 100, 0, 50, true);
    // Box values are 16.16 fixed point: 32768 is half a column each way and 65536 is one full row
    // each way. The area is 1 column x 2 rows = 2.0, or 131072.
    EXPECT_EQ(half.box.x_radius, 32768);
    EXPECT_EQ(half.box.y_radius, 65536);
    EXPECT_EQ(half.box.area, 131072);
    EXPECT_EQ(half.pixel.inv_h, 2.0f);
    EXPECT_EQ(half.pixel.floor_y, 100.0f);
    // Pixel aspect 10/11 widens the shear to 0.55 buffer pixels per row; at
    // half height the inverse mapping moves 1.1 columns per row.
    const FramePlan wide = Plan(720, 480, 480, 50, 50, true, MakeScaleInfo(10, 11, 1, 1, 1, 1));
    // The shear is divided by the pixel aspect, 0.5 x 11 / 10. Narrower pixels mean that the same
    // lean crosses more of them.
    EXPECT_NEAR(wide.buffer_shear, 0.55, 1e-12);
    // 0.55 / 0.5 = 1.1, the columns moved per output row. The exact comparison holds the result to
    // the float nearest to 1.1.
    EXPECT_EQ(wide.pixel.shear_over_h, 1.1f);
    // Half of 3.2 columns is 1.6, and 1.6 x 65536 = 104857.6 is truncated, not rounded.
    EXPECT_EQ(wide.box.x_radius, 104857);  // 1 + 2 x 0.55 x 2 = 3.2 columns
    // Stretching off at 50 %: the height shrinks by cos(asin(0.5)).
    const FramePlan tilted = Plan(200, 100, 100, 50, 100, false);
    EXPECT_NEAR(tilted.shear.h, std::sqrt(0.75), 1e-12);
    // The looser tolerance than on the line above leaves room for a single-precision factor.
    EXPECT_NEAR(tilted.pixel.inv_h, 1 / std::sqrt(0.75), 1e-6);
}

// With stretching off, the shear runs back and forth between -1 and 1 and repeats every 400 %,
// while the sign of the height tells upright from mirrored. For example 150 % lies past the
// collapse at 100 %, so it becomes a shear of 0.5 with a negative height; 1000 % is 800 + 200 and
// so acts as 200 %.
TEST(NormalizeShear, FoldsEveryPeriodOfTwo) {
    struct Fold {
        double shear_percent;
        double s;
        double h_sign;  // sign of h, 0 for collapsed
    };
    const Fold folds[] = {
        {0, 0, 1},     {400, 0, 1},    {-400, 0, 1}, {800, 0, 1},    {200, 0, -1},   {-200, 0, -1},    {600, 0, -1},
        {1000, 0, -1}, {-1000, 0, -1}, {50, 0.5, 1}, {-50, -0.5, 1}, {150, 0.5, -1}, {-150, -0.5, -1}, {100, 1, 0},
        {-300, 1, 0},  {500, 1, 0},    {900, 1, 0},  {-100, -1, 0},  {300, -1, 0},   {-900, -1, 0},
    };
    for (const Fold &f : folds) {
        const ShearSetup s = Normalize(f.shear_percent, 100, false);
        EXPECT_NEAR(s.s, f.s, 1e-12) << f.shear_percent;
        // The flag has to be exact, since a height that is merely tiny still counts as not
        // collapsed, as at 99.99 %.
        EXPECT_EQ(s.collapsed, f.h_sign == 0) << f.shear_percent;
        // The value of h is left unchecked for collapsed setups; only the flag and the shear are
        // pinned there.
        if (f.h_sign != 0) {
            // The edge keeps its length as it leans, so the height is the cosine of the lean
            // angle: 150 % gives -0.866.
            EXPECT_NEAR(s.h, f.h_sign * std::cos(std::asin(f.s)), 1e-12) << f.shear_percent;
        }
    }
}

TEST(NormalizeShear, MirrorAt200IsANegativeZeroShear) {
    const ShearSetup s = Normalize(200, 100, false);
    // Negative zero compares equal to 0.0, so this line alone could not tell the two apart; the
    // signbit check below does.
    EXPECT_EQ(s.s, 0.0);
    EXPECT_TRUE(std::signbit(s.s));
    EXPECT_EQ(s.h, -1.0);
}

// No folding takes place here: 300 % stays 3.0, although the same amount with stretching off
// collapses the layer.
TEST(NormalizeShear, StretchingUsesTheAmountsAsTheyAre) {
    const ShearSetup s = Normalize(300, -50, true);
    EXPECT_EQ(s.s, 3.0);
    EXPECT_EQ(s.h, -0.5);
    EXPECT_FALSE(s.collapsed);
}

TEST(ScaleInfo, PixelAspectAndDownsampleChangeOnlyTheShear) {
    // 720x480 at pixel aspect 10/11, 50 %, stretched, floor at the bottom.
    const ScaleInfo par = MakeScaleInfo(10, 11, 1, 1, 1, 1);
    EXPECT_NEAR(BufferShear(0.5, par), 0.55, 1e-12);
    const OutputExtent e = Plan(720, 480, 480, 50, 100, true, par).extent;
    // 480 rows x 0.55 = 264 columns of lean, plus the 720 of the layer and one of margin on each
    // side.
    EXPECT_EQ(e.width, 986);
    EXPECT_EQ(e.height, 480);
    // Half the columns are kept, so the same lean crosses half as many of them.
    EXPECT_DOUBLE_EQ(BufferShear(0.5, MakeScaleInfo(1, 1, 1, 2, 1, 1)), 0.25);
    // Half the rows are kept, so each buffer row stands for two and the lean per row doubles.
    EXPECT_DOUBLE_EQ(BufferShear(0.5, MakeScaleInfo(1, 1, 1, 1, 1, 2)), 1.0);
}

// The last two arguments are the height scale and the shear. With NaN only the upper bounds are
// checked, so the exact size in that case is left open.
TEST(ComputeOutputExtent, NonsenseStaysDefined) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Zero numerators give infinite or undefined shears; extreme sizes overflow 32 bits.
    const OutputExtent a = ComputeOutputExtent(100, 100, 50, 0.5, inf);
    EXPECT_EQ(a.width, kMaxOutputSide);
    const OutputExtent b = ComputeOutputExtent(100, 100, 50, nan, nan);
    EXPECT_LE(b.width, kMaxOutputSide);
    EXPECT_LE(b.height, kMaxOutputSide);
    // The lean alone is about 2^31 x 327.68, or 7e11 pixels, so the sums must be clamped before
    // they are narrowed to 32 bits.
    const OutputExtent c = ComputeOutputExtent(INT32_MAX, INT32_MAX, 2147483647.0, 327.68, 327.68);
    EXPECT_LE(c.width, kMaxOutputSide);
    EXPECT_LE(c.height, kMaxOutputSide);
}

TEST(ComputeSamplingBox, CoversTheInputThatOnePixelStandsFor) {
    struct BoxCase {
        double h, shear;
        SamplingBox expected;
    };
    // Radii and areas are 16.16. The cap of 100 pixels a side shows as a radius of 50 x 65536 =
    // 3276800. With both sides capped the area is 10000 x 65536 = 655360000, which still fits in a
    // signed 32-bit integer.
    const BoxCase cases[] = {
        {1.0, 0.0, {32768, 32768, 65536}},            // the identity: half a pixel each way
        {0.5, 0.0, {32768, 65536, 131072}},           // two input rows per output row
        {-0.5, 0.0, {32768, 65536, 131072}},          // mirrored: the same box
        {0.001, 0.0, {32768, 3276800, 6553600}},      // rows capped at 100
        {1.0, 1.0, {98304, 32768, 196608}},           // 1 + 2 columns
        {0.01, 10.0, {3276800, 3276800, 655360000}},  // both sides capped
    };
    for (const BoxCase &c : cases) {
        const SamplingBox b = ComputeSamplingBox(c.h, c.shear);
        EXPECT_EQ(b.x_radius, c.expected.x_radius) << c.h << " " << c.shear;
        EXPECT_EQ(b.y_radius, c.expected.y_radius) << c.h << " " << c.shear;
        EXPECT_EQ(b.area, c.expected.area) << c.h << " " << c.shear;
    }
    const SamplingBox nan = ComputeSamplingBox(std::numeric_limits<double>::quiet_NaN(), 0.0);
    // A NaN height must end at the row cap, just as a tiny height does, instead of passing through
    // the clamp.
    EXPECT_EQ(nan.y_radius, 3276800);
}

TEST(InverseSamplePosition, FloorRowNeverMoves) {
    // Output row 150 with offset -50 is layer row 100, the floor.
    const FixedPoint p = InverseSamplePosition(7, 150, -3, -50, 100.0f, 0.7f, -2.0f);
    // 7 - 3 = 4. On the floor row the vertical distance is zero, so neither the shear of 0.7 nor
    // the mirrored factor of -2 has anything to act on.
    EXPECT_EQ(p.x, 4 * 65536);
    EXPECT_EQ(p.y, 100 * 65536);
}

TEST(InverseSamplePosition, UndoesTheForwardMapping) {
    // Forward: (x, y) -> (x + (F - y) shear, F + (y - F) h).
    const float floor_y = 80.0f;
    const double shear = 0.4, h = 0.75;
    // Take x = 9, y = 0. The forward mapping gives 9 + 80 x 0.4 = 41 and 80 - 80 x 0.75 = 20. The
    // inverse gives 41 - 60 x 0.5333 = 9 and 80 - 60 x 1.3333 = 0.
    for (int y = 0; y < 100; y += 7) {
        for (int x = 0; x < 50; x += 9) {
            const double ox = x + (floor_y - y) * shear;
            const double oy = floor_y + (y - floor_y) * h;
            // Pick output pixels that land exactly on whole numbers.
            if (ox != std::floor(ox) || oy != std::floor(oy)) continue;
            // The shear is passed divided by h because the inverse measures its distance from the
            // floor in output rows, which h has already scaled.
            const FixedPoint p =
                InverseSamplePosition(static_cast<int32_t>(ox), static_cast<int32_t>(oy), 0, 0, floor_y,
                                      static_cast<float>(shear / h), static_cast<float>(1 / h));
            // The tolerance covers the single-precision factors and the 16.16 steps of about
            // 0.000015 pixel.
            EXPECT_NEAR(p.x / 65536.0, x, 1e-3);
            EXPECT_NEAR(p.y / 65536.0, y, 1e-3);
        }
    }
}

TEST(InverseSamplePosition, FarPositionsBecomeTheMinimum) {
    // INT32_MIN is the one result for whatever does not fit, on either side. A value that is too
    // large therefore does not stick at INT32_MAX.
    EXPECT_EQ(FloatToFixed(3.0e9f), INT32_MIN);
    EXPECT_EQ(FloatToFixed(-3.0e9f), INT32_MIN);
    EXPECT_EQ(FloatToFixed(std::numeric_limits<float>::quiet_NaN()), INT32_MIN);
    EXPECT_EQ(FloatToFixed(std::numeric_limits<float>::infinity()), INT32_MIN);
    // The argument is already in fixed-point units, not pixels, and its fraction is dropped toward
    // zero.
    EXPECT_EQ(FloatToFixed(-1.75f), -1);
    // Large Kevra with stretching on and a tall layer: the x position leaves the 16.16 range.
    const FixedPoint p = InverseSamplePosition(0, 0, 0, 0, 30000.0f, 10.0f, 1.0f);
    // The position is 0 - 30000 x 10 = -300000 pixels, while 16.16 reaches only about 32768 either
    // way.
    EXPECT_EQ(p.x, INT32_MIN);
    // Offsets at the edges of the 32-bit range do not overflow.
    const FixedPoint q = InverseSamplePosition(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, 0.0f, 0.0f, 1.0f);
    // Pixel plus offset is about 4.29e9, so the sum has to be formed in more than 32 bits before
    // it is found to be out of range.
    EXPECT_EQ(q.x, INT32_MIN);
}

TEST(MapRow, RowAndColumnGiveThePositionsOfTheWholeMapping) {
    // The per-row lookup must reproduce the per-pixel mapping bit for bit:
    // ordinary frames, far offsets, tiny and huge factors, infinities, NaN.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float floors[] = {0.0f, 100.0f, 14.25f, -6.75f, 30000.0f};
    // 3e-39 is a subnormal float, and -0.0 checks that the sign of zero makes no difference
    // between the two paths.
    const float shears[] = {0.0f, -0.0f, 0.35f, -1.7f, 8.5f, 1e-30f, 3e-39f, 1e30f, 6e33f, inf, -inf, nan};
    const float inv_hs[] = {1.0f, -1.0f, 2.0f, 0.1f, 1e7f, 1e35f, inf, nan};
    const int32_t offsets[] = {0, -1, 7, -250, 30000, -40000, INT32_MAX, INT32_MIN};
    const int32_t coords[] = {0, 1, 13, 299, 4095, 29999};
    // The fixed seed makes a failing combination come back on the next run.
    std::mt19937 random(12345);
    int compared = 0;
    for (float floor_y : floors) {
        for (float shear : shears) {
            for (float inv_h : inv_hs) {
                for (int32_t offset : offsets) {
                    for (int32_t y : coords) {
                        // The column and its offset are drawn at random, not looped over, which
                        // would multiply the 23040 combinations by 48.
                        const int32_t offset_x = offsets[random() % std::size(offsets)];
                        const int32_t x = coords[random() % std::size(coords)];
                        const RowMapping row = MapRow(y, offset, floor_y, shear, inv_h);
                        const FixedPoint p = InverseSamplePosition(x, y, offset_x, offset, floor_y, shear, inv_h);
                        // The results are integers, so an exact comparison works even where the
                        // inputs were NaN.
                        ASSERT_EQ(MapColumn(x, offset_x, row), p.x) << x << " " << y << " " << shear << " " << inv_h;
                        // MapColumn16 takes the offset already in 16.16. It is widened first
                        // because INT32_MAX x 65536 does not fit in 32 bits.
                        ASSERT_EQ(MapColumn16(x, int64_t{offset_x} * 65536, row), p.x) << x << " " << shear;
                        ASSERT_EQ(row.y, p.y) << y << " " << inv_h;
                        ++compared;
                    }
                }
            }
        }
    }
    // And random frames of every scale.
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Exponents down to -140 reach into the subnormal floats, which begin below 2^-126. Dividing
    // by 4 further down keeps inv_h between roughly 2^-35 and 2^30.
    std::uniform_int_distribution<int32_t> exponent(-140, 120), coord(-40000, 40000);
    for (int i = 0; i < 200000; ++i) {
        const float shear = std::ldexp(unit(random), exponent(random));
        const float inv_h = std::ldexp(unit(random), exponent(random) / 4);
        const float floor_y = std::ldexp(unit(random), 15);
        const int32_t x = coord(random), y = coord(random), offset_x = coord(random), offset_y = coord(random);
        const RowMapping row = MapRow(y, offset_y, floor_y, shear, inv_h);
        const FixedPoint p = InverseSamplePosition(x, y, offset_x, offset_y, floor_y, shear, inv_h);
        ASSERT_EQ(MapColumn16(x, int64_t{offset_x} * 65536, row), p.x) << x << " " << y << " " << shear;
        ASSERT_EQ(row.y, p.y) << y << " " << inv_h;
        ++compared;
    }
    // The random loop alone contributes exactly 200000, so a larger count proves that the table
    // loops ran too.
    EXPECT_GT(compared, 200000);
}

TEST(NarrowToFloat, BeyondTheFloatRangeGivesInfinities) {
    // The largest float is about 3.4e38. A plain cast of a double beyond it is undefined in C++,
    // so the infinity has to be chosen explicitly.
    EXPECT_EQ(NarrowToFloat(4.7e38), std::numeric_limits<float>::infinity());
    EXPECT_EQ(NarrowToFloat(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(NarrowToFloat(0.55), 0.55f);
    EXPECT_TRUE(std::isnan(NarrowToFloat(std::numeric_limits<double>::quiet_NaN())));
}

TEST(TruncToInt32, TruncatesTowardZeroAndSaturates) {
    EXPECT_EQ(TruncToInt32(-1.9), -1);
    EXPECT_EQ(TruncToInt32(1.9), 1);
    EXPECT_EQ(TruncToInt32(1e300), INT32_MAX);
    EXPECT_EQ(TruncToInt32(-1e300), INT32_MIN);
    // NaN becomes 0 here, whereas FloatToFixed turns it into INT32_MIN.
    EXPECT_EQ(TruncToInt32(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
