// Kevra.aex in a long-running Windows host: loaded and unloaded again and
// again without leaking handles or memory, and answering a host that fails
// everywhere with the documented error codes rather than an exception that
// would cross MainEntry into the host.
#include <windows.h>
#include <psapi.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "params/ParamTable.h"
#include "simhost/SimHost.h"
#include "support/EffectModule.h"

namespace {

using simhost::Depth;
using simhost::World;

struct ProcessUsage {
    DWORD handles = 0;
    SIZE_T private_bytes = 0;
};

// Open handles, counted by asking about every possible handle value: handle
// values are multiples of 4, and GetProcessHandleCount is not implemented
// by every Windows (Wine answers 0).
DWORD OpenHandles() {
    DWORD count = 0;
    for (uintptr_t value = 4; value < 0x40000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
    }
    return count;
}

// Committed private memory (the heap, stacks, allocations), summed over the
// whole address space: the process's private bytes, read the same way on
// every Windows (Wine reports no PrivateUsage in its memory counters).
SIZE_T PrivateBytes() {
    SIZE_T total = 0;
    MEMORY_BASIC_INFORMATION info{};
    const auto *address = static_cast<const char *>(nullptr);
    while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const auto *next = static_cast<const char *>(info.BaseAddress) + info.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}

ProcessUsage Usage() {
    ProcessUsage usage;
    DWORD reported = 0;
    usage.handles = GetProcessHandleCount(GetCurrentProcess(), &reported) && reported != 0 ? reported : OpenHandles();
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    const bool counted = GetProcessMemoryInfo(GetCurrentProcess(),
                                              reinterpret_cast<PROCESS_MEMORY_COUNTERS *>(&counters), sizeof counters);
    usage.private_bytes = counted && counters.PrivateUsage != 0 ? counters.PrivateUsage : PrivateBytes();
    return usage;
}

// One host session with a freshly loaded module: the commands of a frame,
// then the module is unloaded with the host.
void LoadRenderUnload(const std::string &path) {
    std::string error;
    const std::unique_ptr<simhost::Module> module = simhost::Module::Load(path, &error);
    ASSERT_TRUE(module) << error;
    {
        simhost::HostOptions options;
        options.threads = 2;
        simhost::Host host(*module, options);
        ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
        ASSERT_EQ(host.ParamsSetup(24, 16), PF_Err_NONE);
        host.params().SetFixed(PARAM_SHEAR, 35);
        World layer(24, 16, Depth::k16);
        layer.FillBytes(0x40);
        const simhost::FrameResult frame = host.RenderFrame(layer);
        ASSERT_EQ(frame.err, PF_Err_NONE);
        ASSERT_TRUE(host.record().Balanced());
    }
}

TEST(Reliability, LoadingAndUnloadingRepeatedlyLeaksNoHandlesOrMemory) {
    const std::string path = simhost::DefaultModulePath();
    // The first rounds fill the loader's and the allocator's caches.
    for (int i = 0; i < 20; ++i) LoadRenderUnload(path);
    ASSERT_FALSE(HasFatalFailure());
    const ProcessUsage before = Usage();

    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds && !HasFatalFailure(); ++i) LoadRenderUnload(path);
    const ProcessUsage after = Usage();
    std::printf("%d loads and unloads: open handles %lu -> %lu, private bytes %zu -> %zu\n", kRounds,
                static_cast<unsigned long>(before.handles), static_cast<unsigned long>(after.handles),
                static_cast<std::size_t>(before.private_bytes), static_cast<std::size_t>(after.private_bytes));

    // Unloaded means gone: nothing keeps the module mapped.
    EXPECT_EQ(GetModuleHandleA("Kevra.aex"), nullptr);
    // A leak of one handle or one page per round would show as 200 of them.
    EXPECT_LE(after.handles, before.handles + 8) << "handles " << before.handles << " -> " << after.handles;
    EXPECT_LE(after.private_bytes, before.private_bytes + 256 * 1024)
        << "private bytes " << before.private_bytes << " -> " << after.private_bytes;
}

// Host callbacks that fail. The check-out does its work first, so that the
// host's books still balance, then reports an error.
PF_CheckoutParamFunc g_real_checkout = nullptr;
PF_Err FailingCheckout(PF_ProgPtr ref, PF_ParamIndex index, A_long time, A_long step, A_u_long scale,
                       PF_ParamDef *def) {
    g_real_checkout(ref, index, time, step, scale, def);
    return PF_Err_OUT_OF_MEMORY;
}
PF_CheckinParamFunc g_real_checkin = nullptr;
PF_Err FailingCheckin(PF_ProgPtr ref, PF_ParamDef *def) {
    g_real_checkin(ref, def);
    return PF_Err_BAD_CALLBACK_PARAM;
}
constexpr PF_Err kSampleError = 0x5A11;
PF_Err FailingSample8(PF_ProgPtr, PF_Fixed, PF_Fixed, const PF_SampPB *, PF_Pixel *) { return kSampleError; }
PF_Err FailingSample16(PF_ProgPtr, PF_Fixed, PF_Fixed, const PF_SampPB *, PF_Pixel16 *) { return kSampleError; }
A_long FailingSprintf(A_char *, const A_char *, ...) { return -1; }

const std::pair<std::string, int> kAllSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1},
    {kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1},
};

constexpr PF_Err kAddParamError = 0x0ADD;
constexpr PF_Err kFillError = 0x0F11;

// A host whose every suite is withheld and whose callbacks all fail.
struct FailingHost {
    simhost::Host host;

    explicit FailingHost(bool collapse) : host(kevra_support::EffectModule(), Options()) {
        // Declared while add_param still works, so the commands that read
        // the controls have them; a later parameter setup fails at once.
        EXPECT_EQ(host.ParamsSetup(20, 10), PF_Err_NONE);
        host.options().fail_add_param_at = 0;
        // Collapsed (Height 0) the render clears through fill; otherwise it
        // reaches the iterator and the sampler.
        host.params().SetFixed(PARAM_HEIGHT, collapse ? 0 : 100);
        host.params().SetFixed(PARAM_SHEAR, 20);
        PF_InData &in = host.in_data();
        g_real_checkout = in.inter.checkout_param;
        g_real_checkin = in.inter.checkin_param;
        in.inter.checkout_param = FailingCheckout;
        in.inter.checkin_param = FailingCheckin;
        in.utils->area_sample = FailingSample8;
        in.utils->area_sample16 = FailingSample16;
        in.utils->ansi.sprintf = FailingSprintf;
    }

    static simhost::HostOptions Options() {
        simhost::HostOptions options;
        options.threads = 2;
        options.add_param_error = kAddParamError;
        options.fill_error = kFillError;
        for (const auto &suite : kAllSuites) options.withheld_suites.insert(suite);
        return options;
    }
};

TEST(Reliability, AHostThatFailsEverywhereGetsErrorCodesNotExceptions) {
    // The pixel format suite is withheld, so the world's deep flag picks the
    // depth; at 16 bits the colour suite is asked for first.
    struct Case {
        const char *what;
        A_long cmd;
        Depth depth;
        bool collapse;
        PF_Err expected;
    };
    const Case cases[] = {
        {"about", PF_Cmd_ABOUT, Depth::k8, false, PF_Err_NONE},
        {"global setup", PF_Cmd_GLOBAL_SETUP, Depth::k8, false, PF_Err_NONE},
        {"params setup", PF_Cmd_PARAMS_SETUP, Depth::k8, false, kAddParamError},
        {"frame setup", PF_Cmd_FRAME_SETUP, Depth::k8, false, PF_Err_NONE},
        {"render 8, no iterate suite", PF_Cmd_RENDER, Depth::k8, false, PF_Err_BAD_CALLBACK_PARAM},
        {"render 16, no colour suite", PF_Cmd_RENDER, Depth::k16, false, PF_Err_BAD_CALLBACK_PARAM},
        {"render collapsed, fill fails", PF_Cmd_RENDER, Depth::k8, true, kFillError},
        {"user changed param", PF_Cmd_USER_CHANGED_PARAM, Depth::k8, false, PF_Err_BAD_CALLBACK_PARAM},
        {"update params UI", PF_Cmd_UPDATE_PARAMS_UI, Depth::k8, false, PF_Err_BAD_CALLBACK_PARAM},
        {"no action", PF_Cmd_SEQUENCE_SETUP, Depth::k8, false, PF_Err_NONE},
    };
    for (const Case &c : cases) {
        FailingHost fx(c.collapse);
        simhost::Host &host = fx.host;
        World layer(20, 10, c.depth);
        World output(24, 14, c.depth);
        PF_Err err = PF_Err_NONE;
        switch (c.cmd) {
            case PF_Cmd_ABOUT: err = host.About(nullptr); break;
            case PF_Cmd_GLOBAL_SETUP: err = host.GlobalSetup(); break;
            case PF_Cmd_PARAMS_SETUP: err = host.ParamsSetup(20, 10); break;
            case PF_Cmd_FRAME_SETUP: err = host.FrameSetup(layer).err; break;
            case PF_Cmd_RENDER: err = host.Render(layer, output, PF_Point{2, 2}); break;
            case PF_Cmd_USER_CHANGED_PARAM:
            case PF_Cmd_UPDATE_PARAMS_UI: err = host.UpdateParamsUi(c.cmd); break;
            default: err = host.Call(c.cmd, nullptr, nullptr); break;
        }
        EXPECT_EQ(err, c.expected) << c.what;
        EXPECT_TRUE(host.record().Balanced()) << c.what;
        EXPECT_TRUE(output.PaddingIntact()) << c.what;
    }
}

TEST(Reliability, AFailingSamplerIsReturnedFromTheIteratorAtBothDepths) {
    for (Depth depth : {Depth::k8, Depth::k16}) {
        simhost::HostOptions options;
        options.threads = 2;
        simhost::Host host(kevra_support::EffectModule(), options);
        ASSERT_EQ(host.ParamsSetup(20, 10), PF_Err_NONE);
        host.in_data().utils->area_sample = FailingSample8;
        host.in_data().utils->area_sample16 = FailingSample16;
        World layer(20, 10, depth);
        EXPECT_EQ(host.RenderFrame(layer).err, kSampleError);
        EXPECT_TRUE(host.record().Balanced());
    }
}

TEST(Reliability, ANullBasicSuiteFailsWithoutAnException) {
    simhost::Host host(kevra_support::EffectModule());
    ASSERT_EQ(host.ParamsSetup(20, 10), PF_Err_NONE);
    host.in_data().pica_basicP = nullptr;
    World layer(20, 10, Depth::k8);
    World output(24, 14, Depth::k8);
    EXPECT_EQ(host.Render(layer, output, PF_Point{2, 2}), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.UpdateParamsUi(PF_Cmd_USER_CHANGED_PARAM), PF_Err_BAD_CALLBACK_PARAM);
}

}  // namespace
