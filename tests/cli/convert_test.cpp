// Samples between PNG files and the host's worlds.
#include <gtest/gtest.h>

#include "CliFixture.h"
#include "pixels/PixelConvert.h"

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

// A world's rows as the PNG writer takes them are FromWorld's pixels in
// PNG's byte order, for rectangles inside the world, across each of its
// edges and wholly outside it.
TEST(SampleConversion, WorldRowsForPngMatchTheImageOfTheWorld) {
    kevra::Image deep = PatternImage(13, 7, 16);
    for (uint16_t &s : deep.rgba) s = HostToPng16(PngToHost16(s));
    struct Rect {
        int left, top, width, height;
    } rects[] = {{0, 0, 13, 7}, {-3, -2, 20, 12}, {4, 1, 5, 3}, {10, 5, 9, 4},
                 {-9, 0, 6, 7}, {13, 0, 4, 2},    {0, 7, 13, 1}};
    for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
        const simhost::World world = kevra::ToWorld(depth == Depth::k8 ? PatternImage(13, 7, 8) : deep, depth);
        for (const Rect &r : rects) {
            const kevra::Image want = kevra::FromWorld(world, r.left, r.top, r.width, r.height);
            const std::size_t sample_bytes = want.bits / 8, samples = static_cast<std::size_t>(r.width) * 4;
            std::vector<uint8_t> row(samples * sample_bytes + 1, 0xAA);
            for (int y = 0; y < r.height; ++y) {
                kevra::WorldRowToPng(world, r.left, r.top, r.width, y, row.data());
                for (std::size_t i = 0; i < samples; ++i) {
                    const uint16_t v = want.at(0, y)[i];
                    const uint16_t got =
                        sample_bytes == 2 ? static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]) : row[i];
                    ASSERT_EQ(got, v) << "depth " << static_cast<int>(depth) << ", rect at " << r.left << "," << r.top
                                      << ", row " << y << ", sample " << i;
                }
                EXPECT_EQ(row.back(), 0xAA) << "wrote past the row";
            }
        }
    }
}

// PNG rows read straight into a world land as ToWorld puts the image's
// pixels, for 8- and 16-bit rows into worlds of every depth.
TEST(SampleConversion, PngRowsIntoWorldsMatchToWorld) {
    for (int bits : {8, 16}) {
        const kevra::Image image = PatternImage(13, 7, bits);
        for (Depth depth : {Depth::k8, Depth::k16, Depth::kFloat}) {
            const simhost::World want = kevra::ToWorld(image, depth);
            simhost::World got(image.width, image.height, depth);
            std::vector<uint8_t> row(static_cast<std::size_t>(image.width) * 4 * (bits / 8));
            for (int y = 0; y < image.height; ++y) {
                for (std::size_t i = 0; i < static_cast<std::size_t>(image.width) * 4; ++i) {
                    const uint16_t v = image.at(0, y)[i];
                    if (bits == 16) {
                        row[2 * i] = static_cast<uint8_t>(v >> 8), row[2 * i + 1] = static_cast<uint8_t>(v);
                    } else {
                        row[i] = static_cast<uint8_t>(v);
                    }
                }
                kevra::PngRowToWorld(row.data(), bits, got, y);
            }
            EXPECT_TRUE(got.SamePixels(want)) << bits << " bits into depth " << static_cast<int>(depth);
            EXPECT_TRUE(got.PaddingIntact()) << bits << " bits into depth " << static_cast<int>(depth);
        }
    }
}

}  // namespace
}  // namespace kevra_cli_test
