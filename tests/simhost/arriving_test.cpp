// Worlds whose rows arrive while the host works with them: an input filled
// by a thread of the test's while an effect of the test's own samples it,
// top down or mirrored, and an output whose rows the host announces as its
// iterator finishes them.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "HostFixture.h"
#include "simhost/ArrivingRows.h"

namespace simhost_test {
namespace {

using simhost::ArrivingRows;

constexpr A_long kWidth = 48, kHeight = 96;

// How the test effect renders, and what it saw.
struct Mode {
    bool mirror = false;      // output row y samples input row height - 1 - y
    bool fill_after = false;  // the render fills its output again after iterating
    bool fill_only = false;
    std::atomic<int> early_rows{0};    // rows rendered before the input was all in
    std::atomic<int> unfinished{0};    // rows of output the host announced before they were done
    std::atomic<int> read_missing{0};  // samples made of rows not yet in
};
Mode *g_mode = nullptr;

struct RenderContext {
    PF_InData *in_data;
    PF_SampPB box;
    const World *input;
    const World *output;
};

PF_Err SamplePixel(void *refcon, A_long x, A_long y, PF_Pixel *, PF_Pixel *out) {
    const auto &c = *static_cast<const RenderContext *>(refcon);
    const A_long row = g_mode->mirror ? kHeight - 1 - y : y;
    const ArrivingRows *arriving = c.input->arriving();
    const ArrivingRows *finishing = c.output->finishing();
    if (finishing != nullptr && finishing->arrived() > y) g_mode->unfinished.fetch_add(1);
    const PF_Err err = c.in_data->utils->area_sample(c.in_data->effect_ref, Fix(x), Fix(row), &c.box, out);
    if (err == PF_Err_NONE && arriving != nullptr && arriving->arrived() <= row) g_mode->read_missing.fetch_add(1);
    if (x == 0 && arriving != nullptr && !arriving->complete()) g_mode->early_rows.fetch_add(1);
    return err;
}

PF_Err ArrivalEffect(PF_Cmd cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef **params, PF_LayerDef *output, void *) {
    if (cmd != PF_Cmd_RENDER) return PF_Err_NONE;
    if (g_mode->fill_only) return in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, output);
    RenderContext c{in_data, PF_SampPB{}, World::FromDef(&params[0]->u.ld), World::FromDef(output)};
    c.box.x_radius = c.box.y_radius = Fix(0.5);
    c.box.src = &params[0]->u.ld;
    const void *suite = nullptr;
    if (in_data->pica_basicP->AcquireSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1, &suite) != 0) return 1;
    PF_Err err = static_cast<const PF_Iterate8Suite1 *>(suite)->iterate(in_data, 0, 1, nullptr, nullptr, &c,
                                                                        SamplePixel, output);
    in_data->pica_basicP->ReleaseSuite(kPFIterate8Suite, kPFIterate8SuiteVersion1);
    if (err == PF_Err_NONE && g_mode->fill_after)
        err = in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, output);
    return err;
}

World Pattern() {
    World w(kWidth, kHeight, Depth::k8);
    for (A_long y = 0; y < kHeight; ++y) {
        for (A_long x = 0; x < kWidth; ++x) {
            w.px8(x, y) = PF_Pixel{static_cast<A_u_char>(x * 5 + 1), static_cast<A_u_char>(y * 3),
                                   static_cast<A_u_char>(x ^ y), static_cast<A_u_char>(x * y)};
        }
    }
    return w;
}

struct ArrivalHost {
    std::unique_ptr<simhost::Module> module = simhost::Module::FromEntries(ArrivalEffect, nullptr);
    simhost::Host host{*module, [] {
                           simhost::HostOptions options;
                           options.threads = 4;
                           return options;
                       }()};

    PF_Err Render(World &input, World &output, Mode &mode) {
        g_mode = &mode;
        return host.Render(input, output, PF_Point{0, 0});
    }
};

// Copies rows of `from` into `to` top down, announcing them: the first half,
// then (after `between`, which returns once the test has seen what it waits
// for) the rest, or a failure instead.
std::thread Feed(const World &from, World &to, ArrivingRows &rows, bool fail, std::function<void()> between) {
    return std::thread([&from, &to, &rows, fail, between] {
        auto copy = [&](A_long first, A_long end) {
            for (A_long y = first; y < end; ++y) {
                std::memcpy(to.row_bytes(y), from.row_bytes(y), static_cast<std::size_t>(kWidth) * sizeof(PF_Pixel));
                rows.Arrive(y + 1);
            }
        };
        copy(0, kHeight / 2);
        between();
        if (fail) {
            rows.Fail();
        } else {
            copy(kHeight / 2, kHeight);
        }
    });
}

// Waits (a few seconds at most) until rows have rendered before the input was in.
void UntilEarlyRows(const Mode &mode) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mode.early_rows.load() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(ArrivingRows, TheRenderOfAnArrivingInputIsTheRenderOfTheWholeOne) {
    const World source = Pattern();
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "top down");
        ArrivalHost h;
        Mode whole_mode;
        whole_mode.mirror = mirror;
        World whole_input(source), expected(kWidth, kHeight, Depth::k8);
        ASSERT_EQ(h.Render(whole_input, expected, whole_mode), PF_Err_NONE);

        Mode mode;
        mode.mirror = mirror;
        World input(kWidth, kHeight, Depth::k8), output(kWidth, kHeight, Depth::k8);
        ArrivingRows rows(kHeight);
        input.set_arriving(&rows);
        // The second half arrives only once rows of output have rendered from
        // the first: the iterator must find the rows whose input is in, from
        // the bottom of a mirrored output.
        std::thread feeder = Feed(source, input, rows, false, [&mode] { UntilEarlyRows(mode); });
        const PF_Err err = h.Render(input, output, mode);
        feeder.join();
        ASSERT_EQ(err, PF_Err_NONE);
        EXPECT_TRUE(output.SamePixels(expected));
        EXPECT_GT(mode.early_rows.load(), 0);
        EXPECT_EQ(mode.read_missing.load(), 0);
    }
}

TEST(ArrivingRows, RowsThatNeverArriveFailTheRender) {
    const World source = Pattern();
    for (bool mirror : {false, true}) {
        SCOPED_TRACE(mirror ? "mirrored" : "top down");
        ArrivalHost h;
        Mode mode;
        mode.mirror = mirror;
        World input(kWidth, kHeight, Depth::k8), output(kWidth, kHeight, Depth::k8);
        ArrivingRows rows(kHeight);
        input.set_arriving(&rows);
        std::thread feeder = Feed(source, input, rows, true, [] {});
        const PF_Err err = h.Render(input, output, mode);
        feeder.join();
        EXPECT_NE(err, PF_Err_NONE);
        EXPECT_EQ(mode.read_missing.load(), 0);
    }
}

TEST(ArrivingRows, TheOutputsRowsAreAnnouncedOnceFinalAndWithdrawnWhenWrittenAgain) {
    const World source = Pattern();
    struct Case {
        bool fill_after, fill_only, withdrawn;
    } cases[] = {{false, false, false}, {true, false, true}, {false, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fill_after ? "iterate, then fill" : c.fill_only ? "fill" : "iterate");
        ArrivalHost h;
        Mode mode;
        mode.fill_after = c.fill_after;
        mode.fill_only = c.fill_only;
        World input(source), output(kWidth, kHeight, Depth::k8);
        ArrivingRows finishing(kHeight);
        output.set_finishing(&finishing);
        ASSERT_EQ(h.Render(input, output, mode), PF_Err_NONE);
        EXPECT_EQ(mode.unfinished.load(), 0);
        EXPECT_TRUE(finishing.complete());
        EXPECT_EQ(finishing.withdrawn(), c.withdrawn);
        EXPECT_EQ(finishing.WaitFor(kHeight), !c.withdrawn);
    }
}

}  // namespace
}  // namespace simhost_test
