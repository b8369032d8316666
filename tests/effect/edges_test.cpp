// Colour at the soft edges of a leaned layer, rendered by the real module:
// the host's worlds hold straight pixels, so an edge fades in alpha only and
// keeps the colour of what is opaque, whatever transparent pixels hide.
#include <cmath>
#include <string>

#include "EffectFixture.h"

namespace kevra_test {
namespace {

constexpr Depth kDepths[] = {Depth::k8, Depth::k16, Depth::kFloat};

// A colour in 8-bit units, alpha first, as PF_Pixel.
struct Rgba {
    int a, r, g, b;
};

double Full(Depth depth) { return depth == Depth::k8 ? 255 : depth == Depth::k16 ? 32768 : 1; }

void Put(World &w, A_long x, A_long y, Rgba c) {
    const double k = Full(w.depth()) / 255;
    auto level = [k](int v) { return std::lround(v * k); };
    switch (w.depth()) {
        case Depth::k8: w.px8(x, y) = {A_u_char(c.a), A_u_char(c.r), A_u_char(c.g), A_u_char(c.b)}; break;
        case Depth::k16:
            w.px16(x, y) = {A_u_short(level(c.a)), A_u_short(level(c.r)), A_u_short(level(c.g)), A_u_short(level(c.b))};
            break;
        case Depth::kFloat: w.pxf(x, y) = {c.a / 255.f, c.r / 255.f, c.g / 255.f, c.b / 255.f}; break;
    }
}

// The pixel in the depth's own units.
struct Levels {
    double a, r, g, b;
};

Levels At(const World &w, A_long x, A_long y) {
    switch (w.depth()) {
        case Depth::k8: {
            const PF_Pixel &p = w.px8(x, y);
            return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::k16: {
            const PF_Pixel16 &p = w.px16(x, y);
            return {double(p.alpha), double(p.red), double(p.green), double(p.blue)};
        }
        case Depth::kFloat: {
            const PF_PixelFloat &p = w.pxf(x, y);
            return {p.alpha, p.red, p.green, p.blue};
        }
    }
    return {};
}

enum class Layer {
    kSquare,         // an opaque square on transparent black
    kSquareOverRed,  // the same square, its transparent pixels holding full red
    kSoftRamp,       // one colour whose alpha ramps from 0 (transparent black) to full across the layer
};

constexpr A_long kWidth = 48, kHeight = 40;
constexpr Rgba kGreen{255, 0, 255, 0};
constexpr Rgba kAmber{255, 200, 120, 40};
constexpr Rgba kColor{255, 0x2A, 0x6F, 0xDB};

World Make(Layer layer, Depth depth) {
    World w(kWidth, kHeight, depth);
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            const bool inside = x >= 12 && x < 36 && y >= 8 && y < 32;
            switch (layer) {
                case Layer::kSquare: Put(w, x, y, inside ? kGreen : Rgba{0, 0, 0, 0}); break;
                case Layer::kSquareOverRed: Put(w, x, y, inside ? kGreen : Rgba{0, 255, 0, 0}); break;
                case Layer::kSoftRamp: {
                    const int a = x < 4 ? 0 : std::min(255, (x - 4) * 8);
                    Put(w, x, y, a == 0 ? Rgba{0, 0, 0, 0} : Rgba{a, kAmber.r, kAmber.g, kAmber.b});
                    break;
                }
            }
        }
    }
    return w;
}

TEST(Edges, EveryVisiblePixelKeepsTheLayersColour) {
    struct Case {
        const char *name;
        Layer layer;
        double kevra, height;
        bool set_color;
        Rgba expected;  // the colour of every pixel with any alpha
    };
    // Kevra 33.3 % samples a box of 1.7 x 1 pixels; Height 20 % one of
    // 4.3 x 10, and Kevra 300 % at Height 25 % one of 25 x 4: boxes summed
    // directly and through the host's running sums.
    const Case cases[] = {
        {"square", Layer::kSquare, 33.3, 100, false, kGreen},
        {"square, tall boxes", Layer::kSquare, 33.3, 20, false, kGreen},
        {"square, wide boxes", Layer::kSquare, 300, 25, false, kGreen},
        {"hidden red", Layer::kSquareOverRed, 33.3, 100, false, kGreen},
        {"hidden red, tall boxes", Layer::kSquareOverRed, 33.3, 20, false, kGreen},
        {"hidden red, wide boxes", Layer::kSquareOverRed, 300, 25, false, kGreen},
        {"soft ramp", Layer::kSoftRamp, 33.3, 100, false, kAmber},
        {"soft ramp, tall boxes", Layer::kSoftRamp, -45, 20, false, kAmber},
        {"Set Color over hidden red", Layer::kSquareOverRed, 33.3, 100, true, kColor},
        {"Set Color, wide boxes", Layer::kSquareOverRed, 300, 25, true, kColor},
    };
    for (const Case &c : cases) {
        for (Depth depth : kDepths) {
            const std::string what = std::string(c.name) + " at depth " + std::to_string(int(depth));
            EffectHost fx(kWidth, kHeight);
            fx.Shear(c.kevra);
            fx.Height(c.height);
            fx.Floor(kWidth / 2.0, 30);
            if (c.set_color) {
                fx.SetColor(true);
                fx.params().SetColor(PARAM_COLOR,
                                     PF_Pixel{255, A_u_char(kColor.r), A_u_char(kColor.g), A_u_char(kColor.b)});
            }
            World input = Make(c.layer, depth);
            const simhost::FrameResult r = fx.host.RenderFrame(input);
            ASSERT_EQ(r.err, PF_Err_NONE) << what;
            const World &out = *r.output;
            const double k = Full(depth) / 255;
            // One level of the depth; float has no levels of its own, so 1/65536.
            const double level = depth == Depth::kFloat ? 1.0 / 65536 : 1.0;
            int soft = 0, wrong = 0;
            for (A_long y = 0; y < out.height(); ++y) {
                for (A_long x = 0; x < out.width(); ++x) {
                    const Levels p = At(out, x, y);
                    if (!(p.a > 0)) continue;
                    if (p.a < Full(depth)) ++soft;
                    const bool near = std::fabs(p.r - c.expected.r * k) <= level &&
                                      std::fabs(p.g - c.expected.g * k) <= level &&
                                      std::fabs(p.b - c.expected.b * k) <= level;
                    if (!near && wrong++ < 3) {
                        ADD_FAILURE() << what << ": (" << x << "," << y << ") has alpha " << p.a << " colour " << p.r
                                      << "," << p.g << "," << p.b;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << what;
            EXPECT_GT(soft, 20) << what << ": the scene has soft edges to look at";
        }
    }
}

}  // namespace
}  // namespace kevra_test
