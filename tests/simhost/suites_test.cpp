// The basic suite: which suites it serves, how it refuses the others, and
// how it finds its host; and the world, param utils and colour suites.
#include <cstring>
#include <string>

#include "HostFixture.h"

namespace simhost_test {
namespace {

using Key = std::pair<std::string, int>;

// Points at itself, so it is neither null nor a suite: a refusal that leaves the caller's pointer
// unwritten still shows this value, and the checks for null fail.
const void *const kSentinel = &kSentinel;

TEST(Suites, EveryHostSuiteIsServedAndTheBooksBalance) {
    BareHost h;
    const Key served[] = {{kPFWorldSuite, 2},        {kPFIterate8Suite, 1},   {kPFIterate16Suite, 1},
                          {kPFIterateFloatSuite, 1}, {kPFParamUtilsSuite, 2}, {kPFColorParamSuite, 1},
                          {kPFSamplingFloatSuite, 1}};
    for (const Key &k : served) {
        const void *suite = nullptr;
        EXPECT_EQ(h.host.AcquireSuite(k.first.c_str(), k.second, &suite), 0) << k.first;
        // The first slot each suite's user calls is filled in.
        ASSERT_NE(suite, nullptr) << k.first;
    }
    auto *world = h.Acquire<PF_WorldSuite2>(kPFWorldSuite, 2);
    EXPECT_NE(world->PF_GetPixelFormat, nullptr);
    EXPECT_NE(h.Acquire<PF_ParamUtilsSuite1>(kPFParamUtilsSuite, 2)->PF_UpdateParamUI, nullptr);
    EXPECT_NE(h.Acquire<PF_SamplingFloatSuite1>(kPFSamplingFloatSuite, 1)->area_sample_float, nullptr);

    // A copy taken at this moment, so the later checks ask the host for its record again instead
    // of reading r.
    simhost::CallRecord r = h.host.record();
    // One acquisition from the loop and one from the typed call above. Releases do not lower this
    // count; Balanced() is what sets the two against each other.
    EXPECT_EQ(r.acquired.at(Key{kPFWorldSuite, 2}), 2);
    EXPECT_FALSE(r.Balanced());
    // Ten acquisitions are open here: seven from the loop and three typed. This pays back seven,
    // and the books stay unbalanced until the tenth release, that of the sampling suite.
    for (const Key &k : served) EXPECT_EQ(h.host.ReleaseSuite(k.first.c_str(), k.second), 0);
    h.host.ReleaseSuite(kPFWorldSuite, 2);
    h.host.ReleaseSuite(kPFParamUtilsSuite, 2);
    EXPECT_FALSE(h.host.record().Balanced());
    h.host.ReleaseSuite(kPFSamplingFloatSuite, 1);
    EXPECT_TRUE(h.host.record().Balanced());
    // One release too many is unbalanced too.
    h.host.ReleaseSuite(kPFColorParamSuite, 1);
    EXPECT_FALSE(h.host.record().Balanced());
}

TEST(Suites, UnknownAndWithheldSuitesAreRefusedWithAnErrorAndNoSuite) {
    simhost::HostOptions options;
    options.withheld_suites = {{kPFIterate16Suite, 1}};
    BareHost h(options);
    const Key refused[] = {{"PF Sampling Float Suite", 1},  // not the host's name
                           {kPFParamUtilsSuite, 1},         // a version the host does not serve
                           {kPFIterate16Suite, 1},          // withheld
                           {"", 0}};
    for (const Key &k : refused) {
        // Set afresh for each key, so every refusal has to write the null itself and cannot pass
        // on the one before it.
        const void *suite = kSentinel;
        EXPECT_NE(h.host.AcquireSuite(k.first.c_str(), k.second, &suite), 0) << k.first;
        EXPECT_EQ(suite, nullptr) << k.first;
    }
    const simhost::CallRecord r = h.host.record();
    // Compares whole vectors: each refusal is logged once, in call order and with the key exactly
    // as asked for, the empty name included.
    EXPECT_EQ(r.acquire_failures, std::vector<Key>(std::begin(refused), std::end(refused)));
    // A refused request is not counted as acquired, so the caller owes no release for it.
    EXPECT_TRUE(r.acquired.empty());
    EXPECT_TRUE(r.Balanced());
    // Others stay available.
    EXPECT_NE(h.Acquire<PF_iterateFloatSuite1>(kPFIterateFloatSuite, 1), nullptr);
}

// An effect of the test's own: acquires and releases the world suite
// through the basic suite it was handed, and reports what it got.
struct Seen {
    // Starts as an error, so a command that never reached the effect cannot look like a successful
    // acquisition.
    SPErr acquire = -1;
    const void *suite = nullptr;
};
// The effect is a plain function that captures nothing, so it leaves its findings here for the
// test to read after Call returns.
Seen g_seen;

PF_Err AcquiringEffect(PF_Cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef **, PF_LayerDef *, void *) {
    g_seen = Seen{};
    g_seen.acquire = in_data->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &g_seen.suite);
    // Only a successful acquisition is paid back; releasing after a refusal would itself unbalance
    // the record.
    if (g_seen.acquire == 0) in_data->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
    return PF_Err_NONE;
}

// Both hosts run the same module, so the effect cannot tell them apart: the acquisition has to
// land in the record of a, whose command is running, and leave that of b empty.
TEST(Suites, TheBasicSuiteServesTheHostWhoseCommandIsRunning) {
    auto module = simhost::Module::FromEntries(AcquiringEffect, nullptr);
    simhost::Host a(*module), b(*module);
    ASSERT_EQ(a.Call(PF_Cmd_RENDER, nullptr, nullptr), PF_Err_NONE);
    EXPECT_EQ(g_seen.acquire, 0);
    EXPECT_NE(g_seen.suite, nullptr);
    EXPECT_EQ(a.record().acquired.at(Key{kPFWorldSuite, 2}), 1);
    EXPECT_TRUE(a.record().Balanced());
    EXPECT_TRUE(b.record().acquired.empty());

    // Outside any command there is no host to serve anything.
    const void *suite = kSentinel;
    // The pointer comes from a, yet the request is refused: what counts is a command in progress,
    // not whose in_data the suite was reached through. The count for a stays at 1.
    EXPECT_NE(a.in_data().pica_basicP->AcquireSuite(kPFWorldSuite, 2, &suite), 0);
    EXPECT_EQ(suite, nullptr);
    EXPECT_EQ(a.record().acquired.at(Key{kPFWorldSuite, 2}), 1);
}

TEST(WorldSuite, ReportsTheWorldsFormat) {
    BareHost h;
    auto *suite = h.Acquire<PF_WorldSuite2>(kPFWorldSuite, 2);
    World w8(1, 1, Depth::k8), w16(1, 1, Depth::k16), wf(1, 1, Depth::kFloat);
    PF_PixelFormat f = 0;
    EXPECT_EQ(suite->PF_GetPixelFormat(w8.def(), &f), PF_Err_NONE);
    EXPECT_EQ(f, PF_PixelFormat_ARGB32);
    EXPECT_EQ(suite->PF_GetPixelFormat(w16.def(), &f), PF_Err_NONE);
    EXPECT_EQ(f, PF_PixelFormat_ARGB64);
    EXPECT_EQ(suite->PF_GetPixelFormat(wf.def(), &f), PF_Err_NONE);
    EXPECT_EQ(f, PF_PixelFormat_ARGB128);
    // A value that matches none of the three formats above comes back unchanged, so the suite
    // reports what the world has stored and does not work it out from the depth.
    w8.set_format(0x12345678);
    EXPECT_EQ(suite->PF_GetPixelFormat(w8.def(), &f), PF_Err_NONE);
    EXPECT_EQ(f, 0x12345678);
    PF_EffectWorld foreign{};
    EXPECT_EQ(suite->PF_GetPixelFormat(&foreign, &f), PF_Err_BAD_CALLBACK_PARAM);
}

PF_Err FormatAskingEffect(PF_Cmd, PF_InData *in_data, PF_OutData *, PF_ParamDef **, PF_LayerDef *output, void *) {
    const void *suite = nullptr;
    if (in_data->pica_basicP->AcquireSuite(kPFWorldSuite, 2, &suite) != 0) return 1;
    // Must be set before the call: when the host writes nothing, this is the value that reaches
    // the test as the command's result.
    PF_PixelFormat format = PF_PixelFormat_INVALID;
    static_cast<const PF_WorldSuite2 *>(suite)->PF_GetPixelFormat(output, &format);
    in_data->pica_basicP->ReleaseSuite(kPFWorldSuite, 2);
    return format;  // the format as the result, for the test to see
}

TEST(WorldSuite, CanBeToldToWriteNothing) {
    auto module = simhost::Module::FromEntries(FormatAskingEffect, nullptr);
    simhost::HostOptions options;
    options.get_pixel_format_writes_nothing = true;
    // The option belongs to one host, so two hosts sharing a module can answer differently.
    simhost::Host quiet(*module, options), normal(*module);
    World w(2, 2, Depth::k16);
    EXPECT_EQ(quiet.Call(PF_Cmd_RENDER, nullptr, w.def()), PF_PixelFormat_INVALID);
    EXPECT_EQ(normal.Call(PF_Cmd_RENDER, nullptr, w.def()), PF_PixelFormat_ARGB64);
}

TEST(ParamUtilsSuite, UpdateParamUiRecordsTheCallAndStoresTheUiFlags) {
    BareHost h;
    std::vector<PF_ParamDef> defs(3);
    defs[2].param_type = PF_Param_COLOR;
    defs[2].ui_flags = PF_PUI_DISABLED;
    h.host.params().Declare(defs);
    auto *suite = h.Acquire<PF_ParamUtilsSuite1>(kPFParamUtilsSuite, 2);

    // Flags and colour both change in this one copy, so the checks below can tell which of them
    // the host takes over.
    PF_ParamDef def = defs[2];
    def.ui_flags = 0;
    def.u.cd.value = PF_Pixel{1, 2, 3, 4};
    ASSERT_EQ(suite->PF_UpdateParamUI(h.ref(), 2, &def), PF_Err_NONE);
    simhost::CallRecord r = h.host.record();
    EXPECT_EQ(r.update_param_ui_calls, 1);
    EXPECT_EQ(r.last_update_param_index, 2);
    // The record keeps the definition as it was passed, blue 4 included, while the stored
    // parameter keeps its blue of 0.
    EXPECT_EQ(r.last_update_param_def.u.cd.value.blue, 4);
    EXPECT_EQ(h.host.params().Declared(2).ui_flags, 0);
    EXPECT_EQ(h.host.params().At(2, 0).ui_flags, 0);
    // Only the UI state changes, never the stored value.
    EXPECT_EQ(h.host.params().At(2, 0).u.cd.value.blue, 0);

    // Three parameters are declared, so index 7 is out of range. Refused calls are counted too:
    // one accepted and two refused make 3.
    EXPECT_EQ(suite->PF_UpdateParamUI(h.ref(), 7, &def), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(suite->PF_UpdateParamUI(h.ref(), 2, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(h.host.record().update_param_ui_calls, 3);
}

TEST(ColorParamSuite, GivesTheEightBitColourAsFloatsOrTheErrorItIsToldTo) {
    BareHost h;
    auto *suite = h.Acquire<PF_ColorParamSuite1>(kPFColorParamSuite, 1);
    PF_ParamDef def{};
    def.param_type = PF_Param_COLOR;
    def.u.cd.value = PF_Pixel{255, 0, 51, 128};
    PF_PixelFloat c{};
    ASSERT_EQ(suite->PF_GetFloatingPointColorFromColorDef(h.ref(), &def, &c), PF_Err_NONE);
    EXPECT_EQ(c.alpha, 1.0f);
    EXPECT_EQ(c.red, 0.0f);
    // Compared exactly, so the suite's result must match a float division by 255 to the last bit;
    // 51 gives about 0.2.
    EXPECT_EQ(c.green, 51 / 255.0f);
    EXPECT_EQ(c.blue, 128 / 255.0f);

    // Changes a host that is already running; the next call on the suite already acquired returns
    // this error.
    h.host.options().color_suite_error = PF_Err_OUT_OF_MEMORY;
    // No 8-bit channel converts to -1, so finding it afterwards shows that the failed call left
    // red alone.
    PF_PixelFloat untouched{-1, -1, -1, -1};
    EXPECT_EQ(suite->PF_GetFloatingPointColorFromColorDef(h.ref(), &def, &untouched), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(untouched.red, -1.0f);
}

}  // namespace
}  // namespace simhost_test
