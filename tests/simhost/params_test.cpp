// The parameter store's keyframes and the check-out callbacks that read it.
#include <cstring>
#include <vector>

#include "HostFixture.h"

namespace simhost_test {
namespace {

using simhost::Keyframe;
using simhost::ParamStore;
using simhost::ParamValue;

// Index 0 the layer, then a fixed slider, a checkbox, a point and a colour.
std::vector<PF_ParamDef> Defs() {
    // The vector value-initialises its elements, so fields not set below are zero.
    std::vector<PF_ParamDef> defs(5);
    defs[0].param_type = PF_Param_LAYER;
    defs[1].param_type = PF_Param_FIX_SLIDER;
    defs[1].u.fd.value = Fix(100);
    defs[1].u.fd.valid_max = Fix(1000);
    defs[2].param_type = PF_Param_CHECKBOX;
    defs[2].u.bd.value = 1;
    defs[3].param_type = PF_Param_POINT;
    // Already in pixels: these definitions go straight to the store, without the percent
    // conversion of a parameter setup.
    defs[3].u.td.x_value = Fix(20);
    defs[3].u.td.y_value = Fix(30);
    defs[4].param_type = PF_Param_COLOR;
    defs[4].u.cd.value = PF_Pixel{255, 0, 0, 0};
    std::strcpy(defs[4].name, "Color");
    return defs;
}

// Takes raw 16.16 units, not whole numbers as Fix does, so a test can see rounding in the last
// unit.
ParamValue Fixed(PF_Fixed v) {
    ParamValue p;
    p.fixed = v;
    return p;
}

TEST(ParamStore, HoldsTheDeclaredValuesAndKeepsTheRestOfTheDefinition) {
    ParamStore store;
    store.Declare(Defs());
    EXPECT_EQ(store.count(), 5);
    // With no keys set, any time gives the declared value.
    const PF_ParamDef slider = store.At(1, 12.0);
    EXPECT_EQ(slider.u.fd.value, Fix(100));
    EXPECT_EQ(slider.u.fd.valid_max, Fix(1000));
    EXPECT_EQ(store.At(2, 0).u.bd.value, 1);
    EXPECT_EQ(store.At(3, 0).u.td.y_value, Fix(30));
    EXPECT_STREQ(store.At(4, 0).name, "Color");
    // Index 0 and unknown indices are zeroed.
    for (PF_ParamIndex index : {0, 5, -1}) {
        const PF_ParamDef def = store.At(index, 0);
        EXPECT_EQ(def.param_type, 0);
        EXPECT_EQ(def.u.fd.value, 0);
    }
    // Writing to an unknown index throws, whereas reading one gives a zeroed definition.
    EXPECT_THROW(store.SetFixed(9, 1.0), std::out_of_range);
}

TEST(ParamStore, InterpolatesLinearlyAndHoldsOutsideTheKeys) {
    ParamStore store;
    store.Declare(Defs());
    // Given out of order: sorted on the way in.
    store.SetKeys(1, {Keyframe{3.0, Fixed(300)}, Keyframe{1.0, Fixed(100)}});
    struct Case {
        double seconds;
        PF_Fixed expected;
    };
    // Between the keys the value is 100 + 200 * (t - 1) / 2. At 1 + 1/1024 seconds that is
    // 100.195, which rounds down to 100.
    const Case cases[] = {
        {0.0, 100},
        {1.0, 100},
        {2.0, 200},
        {1.5, 150},
        {1.0 + 1.0 / 128, 101},  // 100.78 rounds up
        {1.0 + 1.0 / 1024, 100},
        {3.0, 300},
        {99.0, 300},
    };
    for (const Case &c : cases) EXPECT_EQ(store.At(1, c.seconds).u.fd.value, c.expected) << c.seconds;

    ParamValue a, b;
    a.x = Fix(0);
    a.y = Fix(10);
    a.color = {255, 0, 100, 10};
    b.x = Fix(10);
    b.y = Fix(-10);
    b.color = {0, 255, 101, 10};
    // The same two keys serve both parameters: the point reads x and y from them, the colour reads
    // color.
    store.SetKeys(3, {Keyframe{0, a}, Keyframe{2, b}});
    store.SetKeys(4, {Keyframe{0, a}, Keyframe{2, b}});
    // A quarter of the way: x is 10 / 4 = 2.5, and y falls from 10 by 20 / 4 to 5.
    const PF_ParamDef point = store.At(3, 0.5);
    EXPECT_EQ(point.u.td.x_value, Fix(2.5));
    EXPECT_EQ(point.u.td.y_value, Fix(5));
    const PF_Pixel c = store.At(4, 1.0).u.cd.value;
    EXPECT_EQ(c.alpha, 128);  // 127.5
    // Red rises while alpha falls, and both meet 127.5: a half rounds up in either direction.
    EXPECT_EQ(c.red, 128);
    EXPECT_EQ(c.green, 101);  // 100.5
    EXPECT_EQ(c.blue, 10);
}

TEST(ParamStore, CheckboxesHoldTheLastKeyAtOrBeforeTheTime) {
    ParamStore store;
    store.Declare(Defs());
    ParamValue off, on;
    on.check = 1;
    store.SetKeys(2, {Keyframe{1, off}, Keyframe{2, on}, Keyframe{2, off}});
    // Before the first key there is none to hold, so the first key's value applies.
    EXPECT_EQ(store.At(2, 0.0).u.bd.value, 0);
    // Just short of the key at 2 there is no blending towards it.
    EXPECT_EQ(store.At(2, 1.99).u.bd.value, 0);
    // Two keys at one time: the later one given wins from then on.
    EXPECT_EQ(store.At(2, 2.0).u.bd.value, 0);
    // Replaces the earlier keys; with a single key at 2 the switch to on becomes visible.
    store.SetKeys(2, {Keyframe{1, off}, Keyframe{2, on}});
    EXPECT_EQ(store.At(2, 1.99).u.bd.value, 0);
    EXPECT_EQ(store.At(2, 2.0).u.bd.value, 1);
    EXPECT_EQ(store.At(2, 50.0).u.bd.value, 1);
}

TEST(CheckoutParam, ReadsTheStoreAtTheRequestedTime) {
    BareHost h;
    h.host.params().Declare(Defs());
    h.host.params().SetKeys(1, {Keyframe{0, Fixed(0)}, Keyframe{2, Fixed(2000)}});
    PF_InteractCallbacks &inter = h.in().inter;
    PF_ParamDef def;
    // 45 / 30 seconds.
    ASSERT_EQ(inter.checkout_param(h.ref(), 1, 45, 1, 30, &def), PF_Err_NONE);
    // At 1.5 of 2 seconds, three quarters of 2000.
    EXPECT_EQ(def.u.fd.value, 1500);
    EXPECT_EQ(def.param_type, PF_Param_FIX_SLIDER);
    ASSERT_EQ(inter.checkout_param(h.ref(), 1, 1, 1, 1000, &def), PF_Err_NONE);
    // A millisecond in, 2000 * 0.001 / 2 = 1: the time is not rounded to a frame.
    EXPECT_EQ(def.u.fd.value, 1);

    // Outside a command index 0 is a layer with no world.
    ASSERT_EQ(inter.checkout_param(h.ref(), 0, 0, 1, 30, &def), PF_Err_NONE);
    EXPECT_EQ(def.param_type, PF_Param_LAYER);
    EXPECT_EQ(def.u.ld.data, nullptr);

    // Filled with a non-zero pattern, so the comparison below can tell a cleared record from an
    // untouched one.
    std::memset(&def, 0x5A, sizeof(def));
    EXPECT_EQ(inter.checkout_param(h.ref(), 5, 0, 1, 30, &def), PF_Err_BAD_CALLBACK_PARAM);
    const PF_ParamDef zero{};
    // The host clears the whole record, padding too: compared byte for byte.
    EXPECT_EQ(std::memcmp(&def, &zero, sizeof(def)), 0);  // NOLINT(bugprone-suspicious-memory-comparison)

    EXPECT_FALSE(h.host.record().Balanced());
    // Four check-ins for four check-outs: the refused one for index 5 counts as well.
    for (int i = 0; i < 4; ++i) inter.checkin_param(h.ref(), &def);
    EXPECT_EQ(h.host.record().checkouts, 4);
    EXPECT_TRUE(h.host.record().Balanced());
}

}  // namespace
}  // namespace simhost_test
