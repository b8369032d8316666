// The band encoder's Adler-32 against zlib's own, over lengths around the
// vector width and the run after which the sums are reduced, from unaligned
// starts, continued from a previous checksum, and on all-0xFF bytes (the
// largest sums, where an overflow would show first).
#include <zlib.h>

#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "png/Adler32.h"

namespace {

TEST(Adler32, MatchesZlib) {
    std::mt19937 random(5);
    std::vector<uint8_t> noise(40000), ones(40000, 0xFF);
    for (uint8_t &v : noise) v = static_cast<uint8_t>(random());
    const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 5552 + 16, 11104, 11105, 39000};
    for (const std::vector<uint8_t> *bytes : {&noise, &ones}) {
        for (std::size_t offset : {0, 1, 7}) {
            for (std::size_t n : lengths) {
                for (uLong start_adler : {1ul, adler32_z(1, noise.data(), 1000)}) {
                    const uLong want = adler32_z(start_adler, bytes->data() + offset, n);
                    EXPECT_EQ(kevra::Adler32(static_cast<uint32_t>(start_adler), bytes->data() + offset, n), want)
                        << (bytes == &ones ? "0xFF" : "noise") << ", offset " << offset << ", " << n << " bytes";
                }
            }
        }
    }
}

}  // namespace
