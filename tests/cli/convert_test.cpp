// Samples between PNG files and the host's worlds.
#include <gtest/gtest.h>

#include "CliFixture.h"
#include "kevra/PixelConvert.h"

namespace kevra_cli_test {
namespace {

using kevra::HostToPng16;
using kevra::PngToHost16;
using simhost::Depth;

TEST(SampleConversion, EveryHostLevelSurvivesAPngRoundTrip) {
    for (uint32_t v = 0; v <= 32768; ++v) {
        ASSERT_EQ(PngToHost16(HostToPng16(static_cast<uint16_t>(v))), v) << "host level " << v;
    }
}

// 65536 PNG values cannot all survive 32769 host levels: each comes back as
// its nearest neighbour that does, never further than one step, in order.
TEST(SampleConversion, PngValuesComeBackWithinOneStepAndInOrder) {
    uint32_t previous = 0;
    for (uint32_t p = 0; p <= 65535; ++p) {
        const uint32_t back = HostToPng16(PngToHost16(static_cast<uint16_t>(p)));
        ASSERT_LE(back > p ? back - p : p - back, 1u) << "PNG value " << p;
        ASSERT_GE(back, previous);
        previous = back;
    }
    // Both directions round to nearest, not down.
    EXPECT_EQ(HostToPng16(1), 2);
    EXPECT_EQ(PngToHost16(1), 1);
    EXPECT_EQ(HostToPng16(PngToHost16(0)), 0);
    EXPECT_EQ(HostToPng16(PngToHost16(65535)), 65535);
    EXPECT_EQ(kevra::Png8ToHost16(255), 32768);
    EXPECT_EQ(kevra::Png16To8(65535), 255);
    EXPECT_EQ(HostToPng16(40000), 65535);  // above full scale clamps
}

// An image through a world of each depth and back is unchanged, provided its
// 16-bit samples are levels the host has.
TEST(SampleConversion, WorldsHoldImagesExactly) {
    kevra::Image deep = PatternImage(13, 7, 16);
    for (uint16_t &s : deep.rgba) s = HostToPng16(PngToHost16(s));
    const kevra::Image shallow = PatternImage(13, 7, 8);
    struct Case {
        const kevra::Image &image;
        Depth depth;
    } cases[] = {{shallow, Depth::k8}, {deep, Depth::k16}, {deep, Depth::kFloat}};
    for (const Case &c : cases) {
        const simhost::World world = kevra::ToWorld(c.image, c.depth);
        EXPECT_TRUE(SameImage(kevra::FromWorld(world, 0, 0, world.width(), world.height()), c.image))
            << "depth " << static_cast<int>(c.depth);
    }
    // A rectangle reaching past the world is transparent there.
    const kevra::Image part = kevra::FromWorld(kevra::ToWorld(shallow, Depth::k8), 10, -1, 5, 3);
    EXPECT_EQ(part.at(0, 0)[3], 0);
    EXPECT_EQ(part.at(4, 1)[3], 0);
    EXPECT_EQ(part.at(2, 2)[0], shallow.at(12, 1)[0]);
}

}  // namespace
}  // namespace kevra_cli_test
