// The frei0r filter through its C interface, as ffmpeg, MLT and GStreamer
// call it: what it reports, how it takes values, and that every frame equals
// the simulated host's render of the same layer at the same controls, placed
// back at the layer's size and position.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "support/Frei0rFilter.h"
#include "support/EffectHost.h"
#include "support/EffectModule.h"
#include "support/Layers.h"

namespace kevra_test {
namespace {

enum Param { kKevra, kStretching, kHeight, kFloor, kSetColor, kColor, kFloorLeft, kFloorTop, kCount };

class Instance {
public:
    Instance(unsigned w, unsigned h) : instance_(Filter().construct(w, h)) {}
    ~Instance() {
        if (instance_ != nullptr) Filter().destruct(instance_);
    }
    Instance(const Instance &) = delete;
    Instance &operator=(const Instance &) = delete;
    f0r_instance_t get() const { return instance_; }

    void Set(int index, double value) { Filter().set_param_value(instance_, &value, index); }
    void SetFloor(double x, double y) {
        f0r_param_position_t p{x, y};
        Filter().set_param_value(instance_, &p, kFloor);
    }
    void SetColor(float r, float g, float b) {
        f0r_param_color_t c{r, g, b};
        Filter().set_param_value(instance_, &c, kColor);
    }
    double Get(int index) const {
        double v = -1;
        Filter().get_param_value(instance_, &v, index);
        return v;
    }
    f0r_param_position_t Floor() const {
        f0r_param_position_t p{-1, -1};
        Filter().get_param_value(instance_, &p, kFloor);
        return p;
    }
    f0r_param_color_t Color() const {
        f0r_param_color_t c{-1, -1, -1};
        Filter().get_param_value(instance_, &c, kColor);
        return c;
    }
    std::vector<uint32_t> Update(const std::vector<uint32_t> &in, double time = 0) {
        std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
        Filter().update(instance_, time, in.data(), out.data());
        return out;
    }

private:
    f0r_instance_t instance_;
};

// Controls in the units the effect shows, and the frei0r values for them.
struct Controls {
    double kevra = 0, height = 100;
    bool stretching = true;
    double floor_x = 0.5, floor_y = 1.0;  // fractions of the frame
    bool set_color = false;
    PF_Pixel color{255, 0, 0, 0};
};

double Unit(double percent) { return (percent + 1000.0) / 2000.0; }

void Apply(Instance &f, const Controls &c) {
    f.Set(kKevra, Unit(c.kevra));
    f.Set(kHeight, Unit(c.height));
    f.Set(kStretching, c.stretching ? 1.0 : 0.0);
    f.Set(kSetColor, c.set_color ? 1.0 : 0.0);
    f.SetFloor(c.floor_x, c.floor_y);
    f.SetColor(c.color.red / 255.0f, c.color.green / 255.0f, c.color.blue / 255.0f);
}

// The effect's whole output from the simulated host, then the layer's own
// rectangle of it (transparent where the output does not reach), as
// kevra render --keep-size places it.
std::vector<uint32_t> Reference(simhost::World &layer, const Controls &c) {
    kevra_support::EffectHost h(layer.width(), layer.height());
    EXPECT_EQ(h.setup_err, PF_Err_NONE);
    h.Shear(c.kevra);
    h.Height(c.height);
    h.Stretching(c.stretching);
    h.SetColor(c.set_color);
    h.Color(c.color);
    h.Floor(c.floor_x * layer.width(), c.floor_y * layer.height());
    simhost::FrameResult r = h.host.RenderFrame(layer);
    EXPECT_EQ(r.err, PF_Err_NONE);
    simhost::World placed(layer.width(), layer.height(), simhost::Depth::k8);
    placed.FillBytes(0);
    for (A_long y = 0; y < layer.height(); ++y) {
        for (A_long x = 0; x < layer.width(); ++x) {
            const A_long ox = x + r.setup.origin.h, oy = y + r.setup.origin.v;
            if (ox >= 0 && oy >= 0 && ox < r.output->width() && oy < r.output->height()) {
                placed.px8(x, y) = r.output->px8(ox, oy);
            }
        }
    }
    return ToFrame(placed);
}

TEST(Frei0rInfo, ReportsAnRgbaFilterWithItsParameters) {
    f0r_plugin_info_t info{};
    Filter().get_plugin_info(&info);
    EXPECT_STREQ(info.name, "Kevra");
    EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
    ASSERT_EQ(info.num_params, kCount);

    const struct {
        const char *name;
        int type;
    } expected[kCount] = {{"kevra", F0R_PARAM_DOUBLE},      {"stretching", F0R_PARAM_BOOL},
                          {"height", F0R_PARAM_DOUBLE},     {"floor", F0R_PARAM_POSITION},
                          {"set_color", F0R_PARAM_BOOL},    {"color", F0R_PARAM_COLOR},
                          {"floor_left", F0R_PARAM_DOUBLE}, {"floor_top", F0R_PARAM_DOUBLE}};
    for (int i = 0; i < kCount; ++i) {
        f0r_param_info_t p{};
        Filter().get_param_info(&p, i);
        EXPECT_STREQ(p.name, expected[i].name);
        EXPECT_EQ(p.type, expected[i].type) << p.name;
        EXPECT_NE(p.explanation, nullptr) << p.name;
    }
    f0r_param_info_t untouched{"none", -1, nullptr};
    Filter().get_param_info(&untouched, kCount);
    Filter().get_param_info(&untouched, -1);
    EXPECT_STREQ(untouched.name, "none");
}

TEST(Frei0rValues, DefaultsAreTheEffectsOwn) {
    Instance f(321, 243);
    ASSERT_NE(f.get(), nullptr);
    EXPECT_DOUBLE_EQ(f.Get(kKevra), 0.5);    // 0 %
    EXPECT_DOUBLE_EQ(f.Get(kHeight), 0.55);  // 100 %
    EXPECT_EQ(f.Get(kStretching), 1.0);
    EXPECT_EQ(f.Get(kSetColor), 0.0);
    EXPECT_NEAR(f.Floor().x, 0.5, 1e-9);  // the bottom centre
    EXPECT_DOUBLE_EQ(f.Floor().y, 1.0);
    EXPECT_EQ(f.Get(kFloorLeft), f.Floor().x);
    EXPECT_EQ(f.Get(kFloorTop), f.Floor().y);
    EXPECT_EQ(f.Color().r, 0.0f);
    // And they render as the effect's defaults do.
    simhost::World layer = kevra_support::TranslucentPatternLayer(321, 243, simhost::Depth::k8);
    EXPECT_EQ(f.Update(ToFrame(layer)), Reference(layer, Controls{}));
}

TEST(Frei0rValues, OutOfRangeIsClampedAndNanIgnored) {
    Instance f(16, 16);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        int index;
        double set, want;
    } cases[] = {
        {kKevra, 1.7, 1.0},      {kKevra, -3.0, 0.0},   {kKevra, 0.25, 0.25},     {kKevra, nan, 0.25},
        {kHeight, 1e300, 1.0},   {kHeight, -0.0, 0.0},  {kStretching, 0.49, 0.0}, {kStretching, 0.5, 1.0},
        {kStretching, nan, 1.0}, {kSetColor, 7.0, 1.0}, {kFloorTop, -1.0, 0.0},   {kFloorLeft, 2.0, 1.0},
    };
    for (const auto &c : cases) {
        f.Set(c.index, c.set);
        EXPECT_EQ(f.Get(c.index), c.want) << "param " << c.index << " set to " << c.set;
    }
    f.SetColor(2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(f.Color().r, 1.0f);
    EXPECT_EQ(f.Color().g, 0.0f);
    EXPECT_EQ(f.Color().b, 0.0f);  // NaN leaves black
}

// GStreamer pushes every parameter on every frame, the form of the Floor it
// was not given at its old value; MLT sets only the doubles. The form whose
// value changed last is the Floor.
TEST(Frei0rValues, FloorIsTheFormChangedLast) {
    simhost::World layer = kevra_support::TranslucentPatternLayer(24, 20, simhost::Depth::k8);
    Controls c{.kevra = 45, .height = 40, .floor_x = 0.25, .floor_y = 0.75};
    Instance f(24, 20);
    Apply(f, c);  // the position
    f.Set(kFloorLeft, 0.5);
    f.Set(kFloorTop, 1.0);  // the doubles at their defaults: unchanged
    EXPECT_EQ(f.Update(ToFrame(layer)), Reference(layer, c));

    f.Set(kFloorTop, 0.5);
    f.SetFloor(0.25, 0.75);  // pushed again unchanged
    c.floor_x = 0.5;
    c.floor_y = 0.5;
    EXPECT_EQ(f.Update(ToFrame(layer)), Reference(layer, c));
    EXPECT_EQ(f.Floor().y, 0.75);  // each form reports its own value
    EXPECT_EQ(f.Get(kFloorTop), 0.5);

    f.SetFloor(0.25, 0.125);
    c.floor_x = 0.25;
    c.floor_y = 0.125;
    EXPECT_EQ(f.Update(ToFrame(layer)), Reference(layer, c));
}

struct RenderCase {
    const char *name;
    unsigned width, height;
    Controls controls;
};

// Odd and tiny frames, outputs larger than the frame on every side, outputs
// smaller than it, nothing left, the silhouette.
const RenderCase kRenderCases[] = {
    {"lean", 64, 48, {.kevra = 30}},
    {"tilt", 33, 17, {.kevra = 50, .stretching = false}},
    {"mirror", 40, 31, {.kevra = 25, .height = -70}},
    {"far beyond the frame", 37, 29, {.kevra = 1000, .height = 1000}},
    {"floor at the top", 24, 20, {.kevra = -60, .height = 150, .floor_x = 0, .floor_y = 0}},
    {"floor inside", 24, 20, {.kevra = 45, .height = 40, .floor_x = 0.5, .floor_y = 0.5}},
    {"collapsed", 20, 10, {.kevra = 10, .height = 0}},
    {"silhouette", 30, 22, {.kevra = -40, .set_color = true, .color = {255, 0x2A, 0x6F, 0xDB}}},
    {"one pixel", 1, 1, {.kevra = 30}},
    {"one row", 9, 1, {.kevra = -100, .height = 300}},
    {"one column", 1, 9, {.kevra = 200, .stretching = false}},
};

TEST(Frei0rRender, EqualsTheHostsRenderPlacedAtTheLayer) {
    for (const RenderCase &c : kRenderCases) {
        SCOPED_TRACE(c.name);
        simhost::World layer = kevra_support::TranslucentPatternLayer(c.width, c.height, simhost::Depth::k8);
        Instance f(c.width, c.height);
        ASSERT_NE(f.get(), nullptr);
        Apply(f, c.controls);
        EXPECT_EQ(f.Update(ToFrame(layer)), Reference(layer, c.controls));
    }
}

TEST(Frei0rRender, SameBufferInAndOut) {
    simhost::World layer = kevra_support::TranslucentPatternLayer(40, 31, simhost::Depth::k8);
    const Controls c{.kevra = 25, .height = -70};
    Instance f(40, 31);
    Apply(f, c);
    std::vector<uint32_t> frame = ToFrame(layer);
    Filter().update(f.get(), 0, frame.data(), frame.data());
    EXPECT_EQ(frame, Reference(layer, c));
}

// Hosts render any time in any order, and several times: nothing but the
// values set may carry over, and the time argument (each host's own unit)
// changes nothing.
TEST(Frei0rRender, NoStateBetweenFramesAndTimeIgnored) {
    simhost::World a = kevra_support::TranslucentPatternLayer(32, 24, simhost::Depth::k8);
    simhost::World b = kevra_support::EdgedLayer(32, 24, simhost::Depth::k8);
    Instance f(32, 24);
    Apply(f, Controls{.kevra = 70, .height = 250});
    const std::vector<uint32_t> first = f.Update(ToFrame(a), 0.0);
    Apply(f, Controls{.kevra = 10, .height = 0});  // nothing left: a frame of another shape
    f.Update(ToFrame(b), 1.5);
    Apply(f, Controls{.kevra = 70, .height = 250});
    EXPECT_EQ(f.Update(ToFrame(a), 40000.0), first);
    EXPECT_EQ(f.Update(ToFrame(a), -1.0), first);
}

TEST(Frei0rRender, InstancesOnThreadsAtOnce) {
    constexpr int kThreads = 6;
    std::vector<std::vector<uint32_t>> got(kThreads), want(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &got] {
            const unsigned w = 20 + 7 * t, h = 15 + 3 * t;
            simhost::World layer = kevra_support::TranslucentPatternLayer(w, h, simhost::Depth::k8);
            Instance f(w, h);
            Apply(f, Controls{.kevra = 20.0 * t - 50, .stretching = t % 2 == 0});
            for (int i = 0; i < 5; ++i) got[t] = f.Update(ToFrame(layer));
        });
    }
    for (std::thread &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        const unsigned w = 20 + 7 * t, h = 15 + 3 * t;
        simhost::World layer = kevra_support::TranslucentPatternLayer(w, h, simhost::Depth::k8);
        EXPECT_EQ(got[t], Reference(layer, Controls{.kevra = 20.0 * t - 50, .stretching = t % 2 == 0})) << t;
    }
}

TEST(Frei0rInstance, RefusesEmptyFramesAndToleratesNull) {
    EXPECT_EQ(Filter().construct(0, 10), nullptr);
    EXPECT_EQ(Filter().construct(10, 0), nullptr);
    // What a host may pass after a failed construct.
    double v = 0.3;
    Filter().set_param_value(nullptr, &v, kKevra);
    Filter().get_param_value(nullptr, &v, kKevra);
    Filter().update(nullptr, 0, nullptr, nullptr);
    Filter().destruct(nullptr);
    Instance f(4, 4);
    f.Set(kCount, 0.9);  // unknown index
    Filter().set_param_value(f.get(), nullptr, kKevra);
    EXPECT_EQ(f.Get(kKevra), 0.5);
    EXPECT_EQ(v, 0.3);
}

}  // namespace
}  // namespace kevra_test
