#include "frames/TestCard.h"

#include <algorithm>
#include <cmath>

namespace kevra {
namespace {

struct Rgb {
    double r, g, b;
};

Rgb Mix(const Rgb &a, const Rgb &b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A fully saturated hue, t in [0, 1).
Rgb Hue(double t) {
    const double h = t * 6.0;
    const double f = h - std::floor(h);
    switch (static_cast<int>(h) % 6) {
        case 0: return {1, f, 0};
        case 1: return {1 - f, 1, 0};
        case 2: return {0, 1, f};
        case 3: return {0, 1 - f, 1};
        case 4: return {f, 0, 1};
        default: return {1, 0, 1 - f};
    }
}

double Smoothstep(double edge0, double edge1, double x) {
    const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

struct Paint {
    Rgb color;
    double alpha;
};

// The colour at (u, v), both in [0, 1] across the card. The background is
// half transparent and everything drawn on it opaque, so that a silhouette,
// which keeps only the alpha, still shows the drawing.
Paint CardPaint(double u, double v, double aspect) {
    const Rgb base{0.16, 0.17, 0.21};
    Rgb c = base;
    if (v >= 0.08 && v < 0.24) c = Hue(std::min(u, 0.9999));      // a hue ramp
    if (v >= 0.76 && v < 0.92) c = Mix({0, 0, 0}, {1, 1, 1}, u);  // a grey ramp
    if (v >= 0.28 && v < 0.72) {
        // Red, green and blue ramps down the left and right edges.
        const double t = (v - 0.28) / 0.44;
        if (u >= 0.04 && u < 0.08) c = {t, 0, 0};
        if (u >= 0.08 && u < 0.12) c = {0, t, 0};
        if (u >= 0.88 && u < 0.92) c = {0, 0, t};
    }
    // An arrow pointing up in the middle: the shaft and the head.
    const double ax = (u - 0.5) * aspect, ay = v;
    const bool shaft = std::fabs(ax) < 0.03 * aspect && ay > 0.44 && ay < 0.68;
    const bool head = ay >= 0.30 && ay <= 0.44 && std::fabs(ax) <= (ay - 0.30) * 0.9 * aspect;
    if (shaft || head) c = {1.0, 0.84, 0.1};
    // A letter F on the left: not symmetric either way.
    const bool f_stem = u >= 0.2 && u < 0.245 && v >= 0.32 && v < 0.66;
    const bool f_top = u >= 0.2 && u < 0.36 && v >= 0.32 && v < 0.38;
    const bool f_bar = u >= 0.2 && u < 0.32 && v >= 0.46 && v < 0.52;
    if (f_stem || f_top || f_bar) c = {1.0, 0.45, 0.15};
    // A disc on the right.
    const double dx = (u - 0.74) * aspect, dy = v - 0.5;
    if (dx * dx + dy * dy < 0.13 * 0.13) c = {0.2, 0.8, 0.95};
    const bool background = c.r == base.r && c.g == base.g && c.b == base.b;
    return {c, background ? 0.5 : 1.0};
}

}  // namespace

Image DrawTestCard(int width, int height) {
    Image card(width, height, 8);
    const double aspect = static_cast<double>(width) / height;
    const int cell = std::max(4, std::min(width, height) / 12);
    const double edge = std::max(2.0, std::min(width, height) * 0.06);
    auto to8 = [](double v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width, v = (y + 0.5) / height;
            Paint paint = CardPaint(u, v, aspect);
            const bool grid = x % cell == 0 || y % cell == 0 || x == width - 1 || y == height - 1;
            if (grid) paint = {Mix(paint.color, {1, 1, 1}, 0.45), 1.0};
            const Rgb &c = paint.color;
            // The soft edge: alpha rises from 0 at the border over `edge` pixels.
            const double border = std::min({x + 0.5, y + 0.5, width - x - 0.5, height - y - 0.5});
            const double alpha = paint.alpha * Smoothstep(0.0, edge, border);
            uint16_t *p = card.at(x, y);
            p[0] = to8(c.r), p[1] = to8(c.g), p[2] = to8(c.b), p[3] = to8(alpha);
        }
    }
    return card;
}

}  // namespace kevra
