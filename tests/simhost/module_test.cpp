// Loading modules by path, and the real effect driven end to end: its
// registration, its controls, and an identity render that must reproduce
// the layer exactly under the host's sampling convention.
#include <string>

#include "HostFixture.h"

namespace simhost_test {
namespace {

TEST(Module, FailsWithAReasonForMissingFilesAndMissingExports) {
    std::string error;
    // The null result is the failure signal; the reason travels separately in the string.
    EXPECT_EQ(simhost::Module::Load("/no/such/dir/Kevra.so", &error), nullptr);
    EXPECT_NE(error.find("/no/such/dir/Kevra.so"), std::string::npos) << error;

    // A library that loads but is no effect.
#ifdef _WIN32
    const char *library = "kernel32.dll";
#else
    // Found by the loader under its bare name, so loading succeeds and the lookup of the export is
    // what fails.
    const char *library = "libm.so.6";
#endif
    // Emptied so that the next search can only match text from the second attempt.
    error.clear();
    EXPECT_EQ(simhost::Module::Load(library, &error), nullptr);
    EXPECT_NE(error.find("does not export MainEntry"), std::string::npos) << error;
}

TEST(Module, DefaultPathIsBesideTheExecutable) {
    const std::string path = simhost::DefaultModulePath();
#ifdef _WIN32
    const std::string name = "Kevra.aex";
#else
    const std::string name = "Kevra.so";
#endif
    // Guards the subtraction below, which would wrap around for a shorter path. Strictly greater,
    // as a directory has to precede the name.
    ASSERT_GT(path.size(), name.size());
    EXPECT_EQ(path.substr(path.size() - name.size()), name);
    EXPECT_TRUE(path.find('/') != std::string::npos || path.find('\\') != std::string::npos) << path;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed load
// therefore comes back as null, and each caller has to assert on it before dereferencing.
std::unique_ptr<simhost::Module> LoadEffect() {
    std::string error;
    auto module = simhost::Module::Load(simhost::DefaultModulePath(), &error);
    EXPECT_NE(module, nullptr) << error;
    return module;
}

TEST(RealModule, RegistersThroughTheCallback) {
    auto module = LoadEffect();
    ASSERT_NE(module, nullptr);
    simhost::Registration reg;
    ASSERT_EQ(simhost::QueryRegistration(*module, &reg), PF_Err_NONE);
    EXPECT_EQ(reg.callback_calls, 1);
    EXPECT_EQ(reg.name, "QV Kevra");
    EXPECT_EQ(reg.match_name, "QV Kevra");
    EXPECT_EQ(reg.entry_point, "MainEntry");
    EXPECT_EQ(reg.kind, 0x65464B54);
    EXPECT_EQ(reg.api_major, 13);
    EXPECT_EQ(reg.api_minor, 28);
}

TEST(RealModule, IdentityRenderReproducesTheLayerAndReturnsEverything) {
    auto module = LoadEffect();
    ASSERT_NE(module, nullptr);
    for (Depth depth : {Depth::k8, Depth::k16}) {
        simhost::HostOptions options;
        options.threads = 3;
        // Padded rows make a confusion of width with row length visible, and give PaddingIntact
        // bytes to check.
        options.world.row_padding_bytes = 20;
        simhost::Host host(*module, options);
        ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
        ASSERT_EQ(host.ParamsSetup(12, 9), PF_Err_NONE);
        // The Floor point's default arrives as the bottom centre, in pixels.
        ASSERT_EQ(host.declared().size(), 7u);
        // Half of the width 12, and the full height 9.
        EXPECT_EQ(host.declared()[4].u.td.x_value, Fix(6));
        EXPECT_EQ(host.declared()[4].u.td.y_value, Fix(9));

        World input(12, 9, depth, options.world);
        for (A_long y = 0; y < 9; ++y) {
            for (A_long x = 0; x < 12; ++x) {
                // The largest values are 11 * 20 + 8 = 228 and 8 * 25 = 200, so neither cast loses
                // anything.
                const A_u_char r = static_cast<A_u_char>(x * 20 + y), g = static_cast<A_u_char>(y * 25);
                if (depth == Depth::k8) {
                    input.px8(x, y) = {255, r, g, 7};
                } else {
                    // The added 1 sets a low bit that a detour through 8 bits would lose. Red
                    // peaks at 228 * 128 + 1 = 29185, below the alpha of 32768.
                    input.px16(x, y) = {32768, static_cast<A_u_short>(r * 128 + 1), static_cast<A_u_short>(g * 99), 3};
                }
            }
        }
        const simhost::FrameResult f = host.RenderFrame(input);
        ASSERT_EQ(f.err, PF_Err_NONE);
        ASSERT_NE(f.output, nullptr);
        EXPECT_TRUE(f.output->PaddingIntact());
        int compared = 0;
        for (A_long y = 0; y < 9; ++y) {
            for (A_long x = 0; x < 12; ++x) {
                // The output may be larger than the layer; the setup origin says where layer pixel
                // (0, 0) lies in it.
                const A_long ox = x + f.setup.origin.h, oy = y + f.setup.origin.v;
                // Checked before the pixel accessors are called with these coordinates.
                ASSERT_TRUE(ox >= 0 && ox < f.output->width() && oy >= 0 && oy < f.output->height());
                if (depth == Depth::k8) {
                    const PF_Pixel a = input.px8(x, y), b = f.output->px8(ox, oy);
                    EXPECT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                        << x << "," << y;
                } else {
                    const PF_Pixel16 a = input.px16(x, y), b = f.output->px16(ox, oy);
                    EXPECT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                        << x << "," << y;
                }
                ++compared;
            }
        }
        // Confirms that the loops covered the whole layer, so the comparison did not pass by
        // comparing nothing.
        EXPECT_EQ(compared, 12 * 9);
        const simhost::CallRecord r = host.record();
        EXPECT_TRUE(r.Balanced());
        EXPECT_GE(r.iterate_calls, 1);
        // One area sample for each output pixel, including those outside the layer.
        EXPECT_EQ(r.area_sample_calls, f.output->width() * f.output->height());
        EXPECT_TRUE(r.acquire_failures.empty());
    }
}

}  // namespace
}  // namespace simhost_test
