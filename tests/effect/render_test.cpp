// Frames rendered by the real module through the simulated host.
#include <cmath>
#include <cstring>

#include "EffectFixture.h"

namespace kevra_test {
namespace {

// Renders frames and compares them with positions worked out by hand, or with a second render that
// must match. FrameSetup turns the controls into an output size and an origin, and Render fills a
// world of that size; RenderFrame does both and returns the setup with the output. A layer pixel's
// place in the output is its mapped position plus the origin, which is why x + 1 recurs below.
// Tests that must see untouched pixels call the two steps themselves and fill the output in
// between. The call record shows which host services were used and whether all were given back.
constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};

// Compares bytes with no tolerance. The pixel size comes from the first world alone, so both must
// have the same depth.
bool SamePixel(const World &a, A_long ax, A_long ay, const World &b, A_long bx, A_long by) {
    const std::size_t n = simhost::PixelBytes(a.depth());
    return std::memcmp(a.row_bytes(ay) + ax * n, b.row_bytes(by) + bx * n, n) == 0;
}

TEST(FrameSetup, ReadsSizeControlsAndScaleFromTheHost) {
    struct Case {
        // The lean per row is the percentage * dsx / (dsy * par): 50 % with a pixel aspect of
        // 10/11 gives 0.5 * 11 / 10 = 0.55.
        PF_RationalScale par, dsx, dsy;
        double shear_percent;
        bool stretching;
        A_long width, height, origin_h, origin_v;
    };
    // The width is 720 plus 480 rows times the lean plus a clear column on each side: 720 + 264 +
    // 2 = 986 for the second case. In the last case the full tilt flattens the layer onto the
    // floor at row 480, leaving three rows on either side: 6 rows starting at 477.
    const Case cases[] = {
        {{1, 1}, {1, 1}, {1, 1}, 0, false, 722, 480, 1, 0},
        {{10, 11}, {1, 1}, {1, 1}, 50, true, 986, 480, 1, 0},  // shear 0.55
        {{1, 1}, {1, 2}, {1, 1}, 50, true, 842, 480, 1, 0},    // shear 0.25
        {{1, 1}, {1, 1}, {1, 2}, 50, true, 1202, 480, 1, 0},   // shear 1.0
        {{1, 1}, {1, 1}, {1, 1}, 100, false, 1202, 6, 1, -477},
    };
    for (const Case &c : cases) {
        simhost::HostOptions options;
        options.pixel_aspect = c.par;
        options.downsample_x = c.dsx;
        options.downsample_y = c.dsy;
        EffectHost fx(720, 480, options);
        fx.Shear(c.shear_percent);
        fx.Stretching(c.stretching);
        const World input(720, 480, Depth::k8);
        // The floor is at its default, the bottom edge, so the layer leans only to the right and
        // origin.h stays 1.
        const simhost::FrameSetupResult r = fx.host.FrameSetup(input);
        EXPECT_EQ(r.err, PF_Err_NONE);
        EXPECT_EQ(r.width, c.width) << c.shear_percent;
        EXPECT_EQ(r.height, c.height) << c.shear_percent;
        EXPECT_EQ(r.origin.h, c.origin_h) << c.shear_percent;
        EXPECT_EQ(r.origin.v, c.origin_v) << c.shear_percent;
    }
}

TEST(Render, IdentityReproducesTheLayerWithAClearBand) {
    for (Depth depth : kDepths) {
        EffectHost fx(40, 30);
        World input = OpaquePatternLayer(40, 30, depth);
        const simhost::FrameResult r = fx.host.RenderFrame(input);
        // A fatal check, because the output is dereferenced next.
        ASSERT_EQ(r.err, PF_Err_NONE);
        const World &out = *r.output;
        ASSERT_EQ(out.width(), 42);
        ASSERT_EQ(out.height(), 30);
        for (A_long y = 0; y < 30; ++y) {
            // Nothing is scaled or leaned, so the filter must return each pixel unchanged to the
            // last bit. Columns 0 and 41 are the clear band.
            for (A_long x = 0; x < 40; ++x) ASSERT_TRUE(SamePixel(out, x + 1, y, input, x, y)) << x << "," << y;
            EXPECT_EQ(AlphaAt(out, 0, y), 0.0);
            EXPECT_EQ(AlphaAt(out, 41, y), 0.0);
        }
        EXPECT_TRUE(out.PaddingIntact());
        EXPECT_TRUE(fx.host.record().Balanced());
    }
}

TEST(Render, NegativeHeightAnd200PercentMirrorAboutTheFloor) {
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World input = OpaquePatternLayer(40, 30, depth);
        EffectHost by_height(40, 30);
        by_height.Height(-100);
        const simhost::FrameResult a = by_height.host.RenderFrame(input);
        EffectHost by_shear(40, 30);
        by_shear.Shear(200);
        // Without stretching, 100 % tilts the layer flat and 200 % turns it right over, with a
        // height factor of -1 and no lean left. That is the same picture as Height -100.
        by_shear.Stretching(false);
        const simhost::FrameResult b = by_shear.host.RenderFrame(input);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(b.err, PF_Err_NONE);
        EXPECT_TRUE(a.output->SamePixels(*b.output));

        // Floor at the bottom (y = 30): layer row j lands on layer row 60 - j,
        // which is output row 60 - j - 29.
        ASSERT_EQ(a.setup.origin.v, -29);
        for (A_long j = 0; j < 30; ++j) {
            for (A_long x = 0; x < 40; ++x) ASSERT_TRUE(SamePixel(*a.output, x + 1, 31 - j, input, x, j));
        }
        // The last layer row, j = 29, lands on output row 31 - 29 = 2, so rows 0 and 1 stay clear.
        EXPECT_EQ(AlphaAt(*a.output, 20, 0), 0.0);
        EXPECT_EQ(AlphaAt(*a.output, 20, 1), 0.0);
    }
}

// The render maps rows ahead into a fixed table; a taller frame's rows past
// it are mapped as they come and must land exactly where the table's would.
TEST(Render, FramesTallerThanTheRowTableKeepEveryRow) {
    // The height has to stay above the size of the row table, or the rows past it are no longer
    // tested. The narrow width keeps the frame small.
    constexpr A_long kWidth = 6, kHeight = 4500;
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World input = OpaquePatternLayer(kWidth, kHeight, depth);
        EffectHost identity(kWidth, kHeight);
        const simhost::FrameResult a = identity.host.RenderFrame(input);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(a.output->height(), kHeight);
        EffectHost mirror(kWidth, kHeight);
        mirror.Height(-100);
        const simhost::FrameResult b = mirror.host.RenderFrame(input);
        ASSERT_EQ(b.err, PF_Err_NONE);
        // The mirrored frame has clear rows besides the layer's own, so its height is larger and
        // the row formula below needs origin.v.
        ASSERT_GT(b.output->height(), kHeight);
        for (A_long j = 0; j < kHeight; ++j) {
            for (A_long x = 0; x < kWidth; ++x) {
                ASSERT_TRUE(SamePixel(*a.output, x + 1, j, input, x, j)) << x << "," << j;
                // Floor at the bottom: layer row j lands on layer row 2H - j.
                ASSERT_TRUE(SamePixel(*b.output, x + 1, 2 * kHeight - j + b.setup.origin.v, input, x, j))
                    << x << "," << j;
            }
        }
    }
}

// Centre of the alpha in one output row, in output pixels.
double AlphaCentroid(const World &w, A_long y) {
    // The mean of x weighted by alpha: equal alpha in columns 20 and 21 gives 20.5, so a line
    // spread over several columns still has an exact position.
    double sum = 0, moment = 0;
    for (A_long x = 0; x < w.width(); ++x) {
        sum += AlphaAt(w, x, y);
        moment += AlphaAt(w, x, y) * x;
    }
    // A row without alpha would divide by zero. It gives -1 instead, which lies left of the output
    // and cannot pass for a real centre.
    return sum > 0 ? moment / sum : -1;
}

TEST(Render, LeansRowsInProportionToTheirDistanceFromTheFloor) {
    // One opaque vertical line at x = 10 on a transparent layer.
    World input(40, 30, Depth::k16);
    input.FillBytes(0);
    // Only this line has alpha, so the centre of an output row tells where column 10 went.
    for (A_long y = 0; y < 30; ++y) input.px16(10, y) = {32768, 32768, 32768, 32768};
    const double floor_y = 20;
    for (bool stretching : {true, false}) {
        EffectHost fx(40, 30);
        fx.Shear(50);
        fx.Stretching(stretching);
        fx.Floor(20, floor_y);
        const simhost::FrameResult r = fx.host.RenderFrame(input);
        ASSERT_EQ(r.err, PF_Err_NONE);
        // Stretched, the layer keeps its height. Tilted by asin(0.5), or 30 degrees, its height
        // shrinks to cos 30 = 0.866.
        const double h = stretching ? 1.0 : std::cos(std::asin(0.5));
        int rows_checked = 0;
        for (A_long oy = 0; oy < r.output->height(); ++oy) {
            const double ly = oy - r.setup.origin.v;         // output row in layer space
            // Goes backwards from output to input, so the distance from the floor is divided by h.
            // Input row 10 is 10 rows above the floor and leans 5 pixels, so its line is expected
            // at 15 + origin.h.
            const double py = floor_y + (ly - floor_y) / h;  // the input row it shows
            // Rows at the very top and bottom can mix with the empty space outside the layer, so
            // they are left out.
            if (py < 1 || py > 28) continue;
            // Positive Kevra leans the part above the floor to the right.
            const double expected = 10 + (floor_y - py) * 0.5 + r.setup.origin.h;
            // Sampled at whole pixels, the filtered line's centre is exact only
            // when the box spans a whole number of columns (2 when stretched).
            EXPECT_NEAR(AlphaCentroid(*r.output, oy), expected, stretching ? 0.001 : 0.05)
                << stretching << " row " << oy;
            // Counted so that a frame whose rows were all skipped cannot pass. Input rows 1 to 28
            // give about 28 rows stretched and 28 * 0.866 = 24.2 tilted.
            ++rows_checked;
        }
        // Tilted, the layer also shortens by cos(asin(0.5)).
        EXPECT_NEAR(rows_checked, 28 * h, 1.5) << stretching;
    }
}

TEST(Render, CollapseClearsTheOutputAndNeverIterates) {
    for (Depth depth : kDepths) {
        // Two ways to a height of zero: a full tilt without stretching, and Height 0. The + turns
        // each lambda into a plain function pointer, since a list needs one common type for auto.
        for (auto set :
             {+[](EffectHost &fx) { fx.Shear(100), fx.Stretching(false); }, +[](EffectHost &fx) { fx.Height(0); }}) {
            EffectHost fx(40, 30);
            set(fx);
            World input = OpaquePatternLayer(40, 30, depth);
            const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
            World output(s.width, s.height, depth);
            // A non-zero fill, so that pixels the effect fails to clear stand out.
            output.FillBytes(0xAB);
            ASSERT_EQ(fx.host.Render(input, output, s.origin), PF_Err_NONE);
            EXPECT_TRUE(AllTransparentBlack(output));
            const simhost::CallRecord rec = fx.host.record();
            // With no height there is no layer row to look up for an output row, so one fill call
            // has to do the whole job.
            EXPECT_EQ(rec.iterate_calls, 0);
            EXPECT_EQ(rec.fill_calls, 1);
            EXPECT_TRUE(rec.Balanced());
        }
    }
}

TEST(Render, AFailingFillIsReturned) {
    simhost::HostOptions options;
    options.fill_error = PF_Err_OUT_OF_MEMORY;
    EffectHost fx(40, 30, options);
    // Height 0 takes the path that only fills, so the error can come from nothing but the fill.
    fx.Height(0);
    World input = OpaquePatternLayer(40, 30, Depth::k8);
    EXPECT_EQ(fx.host.RenderFrame(input).err, PF_Err_OUT_OF_MEMORY);
}

TEST(Render, SetColorKeepsOnlyTheSampledAlpha) {
    for (Depth depth : kDepths) {
        World input = OpaquePatternLayer(40, 30, depth);
        // Alpha falls off across the layer, and one column is fully transparent.
        for (A_long y = 0; y < 30; ++y) {
            for (A_long x = 0; x < 40; ++x) {
                // Alpha rises from 0 in the first column to full in the last, and column 5 is cut
                // out. The colours stay as they were, so Set Color has something to replace.
                const double a = x == 5 ? 0.0 : x / 39.0;
                if (depth == Depth::k8) input.px8(x, y).alpha = static_cast<A_u_char>(a * 255);
                if (depth == Depth::k16) input.px16(x, y).alpha = static_cast<A_u_short>(a * 32768);
                if (depth == Depth::kFloat) input.pxf(x, y).alpha = static_cast<float>(a);
            }
        }
        // Both hosts get the same lean, so the two frames match in size and geometry and differ in
        // colour only.
        EffectHost plain(40, 30);
        plain.Shear(30);
        EffectHost silhouette(40, 30);
        silhouette.Shear(30);
        silhouette.SetColor(true);
        silhouette.params().SetColor(PARAM_COLOR, PF_Pixel{255, 255, 128, 0});
        const simhost::FrameResult a = plain.host.RenderFrame(input);
        const simhost::FrameResult b = silhouette.host.RenderFrame(input);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(b.err, PF_Err_NONE);
        const World &out = *b.output;
        for (A_long y = 0; y < out.height(); ++y) {
            for (A_long x = 0; x < out.width(); ++x) {
                // Exact equality is right even for float, because switching the colour must not
                // change how alpha is sampled.
                ASSERT_EQ(AlphaAt(out, x, y), AlphaAt(*a.output, x, y));
                if (depth == Depth::k8) {
                    ASSERT_EQ(out.px8(x, y).red, 255);
                    ASSERT_EQ(out.px8(x, y).green, 128);
                    ASSERT_EQ(out.px8(x, y).blue, 0);
                } else if (depth == Depth::k16) {
                    ASSERT_EQ(out.px16(x, y).red, 32768);
                    // 128 widens to 16448 by either route, (128 * 32768 + 128) / 255 or 128 / 255
                    // * 32768, once the fraction is dropped. The check therefore does not depend
                    // on the host's version.
                    ASSERT_EQ(out.px16(x, y).green, 16448);
                    ASSERT_EQ(out.px16(x, y).blue, 0);
                } else {
                    ASSERT_EQ(out.pxf(x, y).red, 1.0f);
                    ASSERT_EQ(out.pxf(x, y).green, 128 / 255.0f);
                }
            }
        }
        // Where nothing was sampled the colour stays, with alpha 0.
        EXPECT_EQ(AlphaAt(out, 0, 10), 0.0);
    }
}

TEST(Render, SixteenBitColourFromOldAndNewHosts) {
    struct Case {
        PF_SpecVersion version;
        PF_Err color_suite_error;
        // Red and blue tell the two routes apart: 1 gives 32896 / 255 = 129 from 8 bits but 128.5,
        // cut to 128, from float. Green is 257 by both.
        A_u_short red, green, blue;
    };
    // Colour (1, 2, 3): from 8 bits (c * 32768 + 128) / 255, from the host's
    // float c / 255 * 32768 truncated.
    const Case cases[] = {
        {{12, 10}, PF_Err_NONE, 129, 257, 386},
        {{12, 11}, PF_Err_NONE, 128, 257, 385},
        {{13, 28}, PF_Err_NONE, 128, 257, 385},
        {{13, 28}, PF_Err_BAD_CALLBACK_PARAM, 129, 257, 386},  // the host's call failed: widened 8 bits
    };
    for (const Case &c : cases) {
        simhost::HostOptions options;
        options.version = c.version;
        options.color_suite_error = c.color_suite_error;
        EffectHost fx(8, 8, options);
        fx.SetColor(true);
        fx.params().SetColor(PARAM_COLOR, PF_Pixel{255, 1, 2, 3});
        World input = OpaquePatternLayer(8, 8, Depth::k16);
        const simhost::FrameResult r = fx.host.RenderFrame(input);
        ASSERT_EQ(r.err, PF_Err_NONE);
        // Well inside the 8 by 8 layer, away from the clear band, so the pixel is opaque and holds
        // the full colour.
        const PF_Pixel16 p = r.output->px16(4, 4);
        EXPECT_EQ(p.alpha, 32768);
        EXPECT_EQ(p.red, c.red) << c.version.major << "." << c.version.minor;
        EXPECT_EQ(p.green, c.green);
        EXPECT_EQ(p.blue, c.blue);
        const simhost::CallRecord rec = fx.host.record();
        // The suite is asked for from version 12.11 on. It also counts as acquired when its call
        // then fails, and must be given back in that case too.
        EXPECT_EQ(rec.acquired.count({"PF ColorParamSuite", 1}), c.version.major > 12 || c.version.minor >= 11);
        EXPECT_TRUE(rec.Balanced());
    }
}

TEST(Render, FloatColourFallbackGivesExactlyOne) {
    simhost::HostOptions options;
    // Older than 12.11, so the float colour is worked out from the 8-bit one.
    options.version = {12, 0};
    EffectHost fx(8, 8, options);
    fx.SetColor(true);
    fx.params().SetColor(PARAM_COLOR, PF_Pixel{255, 255, 0, 51});
    World input = OpaquePatternLayer(8, 8, Depth::kFloat);
    const simhost::FrameResult r = fx.host.RenderFrame(input);
    ASSERT_EQ(r.err, PF_Err_NONE);
    // Compared exactly: a full channel must be 1 and not a rounding step beside it, as multiplying
    // by an inexact 1/255 could leave. Blue is 51 / 255 = 0.2 and gets a small tolerance.
    EXPECT_EQ(r.output->pxf(4, 4).red, 1.0f);
    EXPECT_EQ(r.output->pxf(4, 4).green, 0.0f);
    EXPECT_FLOAT_EQ(r.output->pxf(4, 4).blue, 0.2f);
}

TEST(Render, ThreadedRenderIsBitIdenticalToSingleThreaded) {
    for (Depth depth : kDepths) {
        World input = OpaquePatternLayer(64, 48, depth);
        World *outputs[2] = {};
        // The results own the output worlds, so they are declared outside the loop. Each host is
        // gone at the end of its pass, but both outputs are still needed for the comparison.
        simhost::FrameResult results[2];
        for (int i = 0; i < 2; ++i) {
            simhost::HostOptions options;
            // One thread first, then eight. Rows may then finish in any order, so a row that
            // depended on another row's work could differ.
            options.threads = i == 0 ? 1 : 8;
            EffectHost fx(64, 48, options);
            // Uneven lean, height and floor make the samples fall between pixels, where a
            // difference in rounding would show.
            fx.Shear(37);
            fx.Height(63);
            fx.Stretching(false);
            fx.Floor(10, 30);
            results[i] = fx.host.RenderFrame(input);
            ASSERT_EQ(results[i].err, PF_Err_NONE);
            outputs[i] = results[i].output.get();
        }
        EXPECT_TRUE(outputs[0]->SamePixels(*outputs[1]));
    }
}

TEST(Render, OnlyTheExtentHintIsDrawnInPaddedWorldsWithOrigins) {
    simhost::HostOptions options;
    // The hint leaves out a frame three pixels wide, and the effect may draw only inside it.
    options.output_hint_inset = 3;
    // Rows are longer in memory than their pixels, so code that steps by width instead of by row
    // bytes would slant the picture.
    options.world.row_padding_bytes = 40;
    // The worlds carry origins of their own, which must not shift what is drawn: the check below
    // still expects layer column x - 1 at output column x.
    options.world.origin_x = 7;
    options.world.origin_y = -5;
    EffectHost fx(40, 30, options);
    World input = OpaquePatternLayer(40, 30, Depth::k8, options.world);
    const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
    World output(s.width, s.height, Depth::k8, options.world);
    output.FillBytes(0xAB);
    ASSERT_EQ(fx.host.Render(input, output, s.origin), PF_Err_NONE);
    for (A_long y = 0; y < output.height(); ++y) {
        for (A_long x = 0; x < output.width(); ++x) {
            const bool inside = x >= 3 && x < output.width() - 3 && y >= 3 && y < output.height() - 3;
            if (inside) {
                ASSERT_TRUE(SamePixel(output, x, y, input, x - 1, y)) << x << "," << y;
            } else {
                // The fill byte must survive outside the hint, including in the clear band at both
                // sides.
                ASSERT_EQ(output.px8(x, y).red, 0xAB) << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(output.PaddingIntact());
}

TEST(Render, PixelFormatPicksTheDepth) {
    // Without the world suite a deep world renders at 16 bits, any other at 8.
    for (Depth depth : {Depth::k8, Depth::k16}) {
        World input = OpaquePatternLayer(20, 10, depth);
        EffectHost normal(20, 10);
        normal.Shear(20);
        simhost::HostOptions options;
        // Only the second host lacks the suite, so equal pixels show that the fallback picked the
        // same depth.
        options.withheld_suites = {{"PF World Suite", 2}};
        EffectHost without(20, 10, options);
        without.Shear(20);
        const simhost::FrameResult a = normal.host.RenderFrame(input);
        const simhost::FrameResult b = without.host.RenderFrame(input);
        ASSERT_EQ(a.err, PF_Err_NONE);
        ASSERT_EQ(b.err, PF_Err_NONE);
        EXPECT_TRUE(a.output->SamePixels(*b.output));
        EXPECT_TRUE(without.host.record().Balanced());
    }
}

TEST(Render, UnknownPixelFormatFailsWithoutTouchingTheOutput) {
    struct Case {
        PF_PixelFormat format;
        bool writes_nothing;
    };
    // In the last case the world is a valid 8-bit one, but the host reports nothing back. The
    // effect has to start from an invalid format, or a leftover value could be taken for the
    // answer.
    for (const Case c : {Case{PF_PixelFormat_INVALID, false}, Case{0x78787878, false}, Case{0, false},
                         Case{PF_PixelFormat_ARGB32, true}}) {
        simhost::HostOptions options;
        options.get_pixel_format_writes_nothing = c.writes_nothing;
        EffectHost fx(20, 10, options);
        World input = OpaquePatternLayer(20, 10, Depth::k8);
        const simhost::FrameSetupResult s = fx.host.FrameSetup(input);
        World output(s.width, s.height, Depth::k8);
        // Only the output's format is changed, and only after FrameSetup, so Render is the call
        // that meets it.
        output.set_format(c.format);
        output.FillBytes(0x5C);
        // The copy is taken after the fill, so equal pixels later mean that the format was refused
        // before any drawing or clearing.
        World before(output);
        EXPECT_EQ(fx.host.Render(input, output, s.origin), PF_Err_BAD_CALLBACK_PARAM) << c.format;
        EXPECT_TRUE(output.SamePixels(before));
        EXPECT_EQ(fx.host.record().iterate_calls, 0);
        EXPECT_TRUE(fx.host.record().Balanced());
    }
}

}  // namespace
}  // namespace kevra_test
