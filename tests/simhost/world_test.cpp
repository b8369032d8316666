// Worlds: padded rows with a guard, the record's fields, the way back from a
// record, and fill.
#include "HostFixture.h"

namespace simhost_test {
namespace {

TEST(World, RowsArePaddedWithAGuardAndTheRecordDescribesTheStorage) {
    struct Case {
        Depth depth;
        int padding, rounded;
    };
    // The padding asked for is rounded up to a multiple of 4 bytes, whatever the pixel size: 6
    // becomes 8 and 1 becomes 4, so the 16-bit row is 7 * 8 + 8 = 64 bytes and the float row 7 *
    // 16 + 4 = 116.
    for (const Case &c :
         {Case{Depth::k8, 24, 24}, Case{Depth::k16, 6, 8}, Case{Depth::kFloat, 1, 4}, Case{Depth::k8, 0, 0}}) {
        simhost::WorldOptions options;
        options.row_padding_bytes = c.padding;
        options.origin_x = 3;
        options.origin_y = -2;
        World w(7, 5, c.depth, options);
        const PF_EffectWorld *def = w.def();
        EXPECT_EQ(def->rowbytes, A_long(7 * simhost::PixelBytes(c.depth)) + c.rounded);
        EXPECT_EQ(w.storage_bytes(), std::size_t(def->rowbytes) * 5);
        EXPECT_EQ(def->width, 7);
        EXPECT_EQ(def->height, 5);
        EXPECT_EQ(def->world_flags & PF_WorldFlag_DEEP, c.depth == Depth::k16 ? PF_WorldFlag_DEEP : 0);
        EXPECT_EQ(def->extent_hint.right, 7);
        EXPECT_EQ(def->extent_hint.bottom, 5);
        EXPECT_EQ(def->origin_x, 3);
        EXPECT_EQ(def->origin_y, -2);
        EXPECT_EQ(World::FromDef(def), &w);
        EXPECT_EQ(w.format(), simhost::FormatOf(c.depth));

        // Writing every pixel leaves the guard alone; one byte past a row does not.
        w.FillBytes(0xFF);
        EXPECT_TRUE(w.PaddingIntact());
        if (c.rounded > 0) {
            // The offset is the first byte after row 2's last pixel, and the XOR changes it
            // whatever value the guard holds. Without padding that byte would be the first pixel
            // of row 3, hence the condition.
            w.row_bytes(2)[7 * simhost::PixelBytes(c.depth)] ^= 1;
            EXPECT_FALSE(w.PaddingIntact());
        }
    }
}

TEST(World, CopiesOwnTheirStorageAndRecordCopiesLeadBack) {
    World a(3, 2, Depth::k16);
    a.px16(1, 1) = {1, 2, 3, 4};
    World b(a);
    EXPECT_TRUE(b.SamePixels(a));
    EXPECT_EQ(World::FromDef(b.def()), &b);
    // A copied world needs a record of its own that points at its own pixels; a record copied as
    // it stands would still lead to a's storage.
    EXPECT_NE(b.def()->data, a.def()->data);
    b.px16(1, 1).red = 9;
    EXPECT_FALSE(b.SamePixels(a));
    // The channels are stored alpha first, so {1, 2, 3, 4} has red 2.
    EXPECT_EQ(a.px16(1, 1).red, 2);

    // The lookup has to work from what the record holds, since this copy lives at another address
    // than a's own.
    PF_EffectWorld copy = *a.def();
    EXPECT_EQ(World::FromDef(&copy), &a);
    copy.rowbytes += 8;  // a record that no longer matches the storage
    EXPECT_EQ(World::FromDef(&copy), nullptr);
    PF_EffectWorld zero{};
    EXPECT_EQ(World::FromDef(&zero), nullptr);
    EXPECT_EQ(World::FromDef(nullptr), nullptr);
    EXPECT_THROW(World(-1, 2, Depth::k8), std::invalid_argument);
}

TEST(Fill, ClearsOrPaintsTheClippedRectAtTheWorldsDepth) {
    BareHost h;
    PF_UtilCallbacks *u = h.in().utils;
    World w8(4, 3, Depth::k8), w16(4, 3, Depth::k16), wf(4, 3, Depth::kFloat);
    // Every byte is 0x11, so a pixel the fill leaves alone reads 0x11 at 8 bits and 0x1111 at 16.
    for (World *w : {&w8, &w16, &wf}) w->FillBytes(0x11);
    const PF_Pixel red{255, 255, 0, 51};
    // The right and bottom edges are exclusive: right = 2 leaves column 2 untouched, and bottom =
    // 99 is cut to the height, 3.
    const PF_LRect rect{-5, 1, 2, 99};  // clipped to columns 0..1, rows 1..2

    ASSERT_EQ(u->fill(h.ref(), &red, &rect, w8.def()), PF_Err_NONE);
    EXPECT_EQ(w8.px8(1, 2).red, 255);
    EXPECT_EQ(w8.px8(0, 1).blue, 51);
    EXPECT_EQ(w8.px8(2, 1).red, 0x11);
    EXPECT_EQ(w8.px8(0, 0).red, 0x11);

    ASSERT_EQ(u->fill(h.ref(), &red, &rect, w16.def()), PF_Err_NONE);
    EXPECT_EQ(w16.px16(1, 1).alpha, 32768);
    EXPECT_EQ(w16.px16(1, 1).blue, 6554);  // 51 / 255 of 32768, rounded
    EXPECT_EQ(w16.px16(2, 1).alpha, 0x1111);

    ASSERT_EQ(u->fill(h.ref(), &red, &rect, wf.def()), PF_Err_NONE);
    EXPECT_FLOAT_EQ(wf.pxf(0, 2).red, 1.0f);
    EXPECT_FLOAT_EQ(wf.pxf(0, 2).blue, 0.2f);

    // No colour and no rect: the whole world, transparent black.
    for (World *w : {&w8, &w16, &wf}) {
        ASSERT_EQ(u->fill(h.ref(), nullptr, nullptr, w->def()), PF_Err_NONE);
        World zero(w->width(), w->height(), w->depth());
        EXPECT_TRUE(w->SamePixels(zero));
        EXPECT_TRUE(w->PaddingIntact());
    }
    // Three painting fills and three clearing ones. The count is read before the rejected call
    // below, so it says nothing about whether that one is counted.
    EXPECT_EQ(h.host.record().fill_calls, 6);
    PF_EffectWorld foreign{};
    EXPECT_EQ(u->fill(h.ref(), nullptr, nullptr, &foreign), PF_Err_BAD_CALLBACK_PARAM);
}

TEST(Fill, AForcedErrorIsReturnedWithoutFilling) {
    simhost::HostOptions options;
    options.fill_error = PF_Err_OUT_OF_MEMORY;
    BareHost h(options);
    World w(2, 2, Depth::k8);
    // A new world is already transparent black, so without this pattern a clearing fill that went
    // ahead would leave no trace.
    w.FillBytes(0x33);
    const World before(w);
    EXPECT_EQ(h.in().utils->fill(h.ref(), nullptr, nullptr, w.def()), PF_Err_OUT_OF_MEMORY);
    EXPECT_TRUE(w.SamePixels(before));
    // The call is counted even though it fails.
    EXPECT_EQ(h.host.record().fill_calls, 1);
}

}  // namespace
}  // namespace simhost_test
