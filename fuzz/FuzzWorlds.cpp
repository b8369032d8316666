/*
 * Turns the fuzzer's bytes into layer and output sizes, host options, pixels, control values and
 * times. The readers draw from one ByteReader in call order, so adding, dropping or reordering a
 * read changes what an existing input means. Both size functions end in FitRows, which cuts rows
 * to a pixel cap, while times and raw control values keep their full range, extremes included.
 */
#include "FuzzWorlds.h"

#include <algorithm>
#include <string>
#include <utility>

namespace kevra_fuzz {
namespace {

// Pixels of input the sampler may read for one output pixel: a box of at
// most 100 pixels a side touches 101.
constexpr int64_t kMaxBoxPixels = 101 * 101;
// Input pixels read over one render, at most.
constexpr int64_t kReadBudget = int64_t{1} << 20;
// Outputs of more than one row and column stay smaller than the cap: every
// output pixel costs a pixel call and a sample, and a wide output of one row
// already reaches every position a large output would.
constexpr int64_t kMaxAreaPixels = int64_t{1} << 14;

// Cuts the height so that width x height stays within max_pixels: at 65536 pixels a width of 1000
// leaves 65 rows. A width of zero holds no pixels, so its height passes through and the division
// is never by zero.
A_long FitRows(A_long width, A_long height, int64_t max_pixels) {
    if (width <= 0) return height;
    return static_cast<A_long>(std::min<int64_t>(height, max_pixels / width));
}

// Bit i of the withheld byte in ReadHostOptions stands for row i, so reordering rows changes the
// meaning of existing inputs.
const std::pair<const char *, int> kSuites[] = {
    {kPFWorldSuite, kPFWorldSuiteVersion2},
    {kPFIterate8Suite, kPFIterate8SuiteVersion1},
    {kPFIterate16Suite, kPFIterate16SuiteVersion1},
    {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1},
    {kPFSamplingFloatSuite, kPFSamplingFloatSuiteVersion1},
};

PF_RationalScale ReadRational(ByteReader &in) {
    PF_RationalScale r;
    r.num = in.Read<A_long>();
    r.den = in.Read<A_u_long>();
    return r;
}

}  // namespace

// Both numbers are read whatever the shape, so a layer size takes five bytes and the reads after
// it do not shift with the shape. An input that has run out gives shape 0 at its smallest, 16 x
// 12.
Size ReadLayerSize(ByteReader &in) {
    const uint8_t shape = in.Byte() % 8;
    const A_long a = in.Read<uint16_t>();
    const A_long b = in.Read<uint16_t>();
    Size s;
    switch (shape) {
        case 0: s = {16 + a % 112, 12 + b % 84}; break;  // typical
        case 1: s = {0, 0}; break;
        case 2: s = {0, b % 256}; break;
        case 3: s = {a % 256, 0}; break;
        case 4: s = {1, 1 + b}; break;  // one column
        // b reaches 65535, so the added one makes the longest column exactly kMaxPixels and keeps
        // it from being empty.
        case 5: s = {1 + a, 1}; break;  // one row
        case 6: s = {a, b}; break;
        default: s = {static_cast<A_long>(kMaxPixels), 1}; break;
    }
    s.height = FitRows(s.width, s.height, kMaxPixels);
    return s;
}

Size OutputSize(A_long width, A_long height, const simhost::World &input) {
    const int64_t in_pixels = int64_t{input.width()} * input.height();
    // The lower bound of 1 keeps the division below defined for an empty input; the upper one
    // reflects that a sample box reads no more than that, however large the layer.
    const int64_t per_pixel = std::clamp<int64_t>(in_pixels, 1, kMaxBoxPixels);
    const int64_t cap = width > 1 && height > 1 ? kMaxAreaPixels : kMaxPixels;
    const int64_t max_pixels = std::min(cap, kReadBudget / per_pixel);
    // Negative sizes become zero, and the width is cut before the rows so that a positive height
    // keeps at least one. For a 100 x 100 input the budget allows 1048576 / 10000 = 104 output
    // pixels, so a request for 1920 x 1080 becomes 104 x 1.
    Size s{std::clamp<A_long>(width, 0, static_cast<A_long>(max_pixels)), std::max<A_long>(height, 0)};
    s.height = FitRows(s.width, s.height, max_pixels);
    return s;
}

simhost::Depth ReadDepth(ByteReader &in) {
    static constexpr simhost::Depth kDepths[] = {simhost::Depth::k8, simhost::Depth::k16, simhost::Depth::kFloat};
    return kDepths[in.Byte() % 3];
}

PF_PixelFormat ReadFormat(ByteReader &in, simhost::Depth depth) {
    switch (in.Byte() % 8) {
        // Zero is among the classes that report the true format, so an input that has run out gets
        // a matching answer.
        case 0:
        case 1:
        case 2: return simhost::FormatOf(depth);
        case 3: return PF_PixelFormat_ARGB32;
        case 4: return PF_PixelFormat_ARGB64;
        case 5: return PF_PixelFormat_ARGB128;
        case 6: return PF_PixelFormat_INVALID;
        default: return in.Read<PF_PixelFormat>();
    }
}

// Each set bit of the first byte makes its group read more bytes; a clear bit reads none and
// leaves the default.
simhost::HostOptions ReadHostOptions(ByteReader &in) {
    simhost::HostOptions o;
    const uint8_t which = in.Byte();
    // The two low bits 0, 1, 2 and 3 give 1, 2, 3 and 1 threads, so there is always at least one.
    o.threads = 1 + (which & 0x03) % 3;
    // Braced initialisers are evaluated left to right, which fixes the order of the two reads.
    if ((which & 0x04) != 0) o.version = PF_SpecVersion{in.Read<A_short>(), in.Read<A_short>()};
    if ((which & 0x08) != 0) o.pixel_aspect = ReadRational(in);
    if ((which & 0x10) != 0) o.downsample_x = ReadRational(in);
    if ((which & 0x20) != 0) o.downsample_y = ReadRational(in);
    if ((which & 0x40) != 0) {
        const uint8_t withheld = in.Byte();
        for (std::size_t i = 0; i < std::size(kSuites); ++i) {
            if ((withheld >> i & 1) != 0) o.withheld_suites.insert({kSuites[i].first, kSuites[i].second});
        }
    }
    if ((which & 0x80) != 0) {
        const uint8_t more = in.Byte();
        if ((more & 0x01) != 0) {
            o.fail_add_param_at = in.Byte() % 7;
            // Setting the lowest bit turns a zero into 1, so a requested failure is a real error
            // even when the input has run out.
            o.add_param_error = in.Read<PF_Err>() | 1;
        }
        if ((more & 0x02) != 0) o.fill_error = in.Read<PF_Err>() | 1;
        o.get_pixel_format_writes_nothing = (more & 0x04) != 0;
        if ((more & 0x08) != 0) o.color_suite_error = in.Read<PF_Err>() | 1;
        if ((more & 0x10) != 0) o.output_hint_inset = in.Read<int16_t>();
        if ((more & 0x20) != 0) {
            o.world.row_padding_bytes = in.Byte();
            o.world.origin_x = in.Read<A_long>();
            o.world.origin_y = in.Read<A_long>();
        }
    }
    return o;
}

void PaintLayer(simhost::World &world, uint32_t seed) {
    // A xorshift state of zero would stay zero for ever, hence the set bit. Seeds 4 and 5
    // therefore paint the same layer.
    uint32_t state = seed | 1;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            const uint32_t v = next();
            switch (world.depth()) {
                case simhost::Depth::k8:
                    world.px8(x, y) = {static_cast<A_u_char>(v), static_cast<A_u_char>(v >> 8),
                                       static_cast<A_u_char>(v >> 16), static_cast<A_u_char>(v >> 24)};
                    break;
                // The remainder keeps each channel within 0 to 32768, the full 16-bit range of the
                // effect API, with both ends reachable.
                case simhost::Depth::k16:
                    world.px16(x, y) = {static_cast<A_u_short>(v % 32769), static_cast<A_u_short>((v >> 4) % 32769),
                                        static_cast<A_u_short>((v >> 8) % 32769),
                                        static_cast<A_u_short>((v >> 12) % 32769)};
                    break;
                case simhost::Depth::kFloat:
                    world.pxf(x, y) = {(v & 0xFF) / 255.0f, (v >> 8 & 0xFF) / 255.0f, (v >> 16 & 0xFF) / 255.0f,
                                       (v >> 24) / 255.0f};
                    break;
            }
        }
    }
}

simhost::ParamValue ReadParamValue(ByteReader &in) {
    simhost::ParamValue v;
    if (in.Bit()) {
        // As typed: a percentage or position in [-1000, 1000] with a fraction.
        auto typed = [&in] {
            // Builds a 16.16 fixed-point number in 64 bits before narrowing: a draw of 1050 with
            // fraction 32768 gives 50 x 65536 + 32768 = 3309568, which is 50.5. The fraction is
            // always added, so -1000 is the lowest value and the highest lies just under 1001.
            return static_cast<PF_Fixed>((int64_t{in.Below(2001)} - 1000) * 65536 + in.Read<uint16_t>());
        };
        v.fixed = typed();
        v.x = typed();
        v.y = typed();
    } else {
        // An input that has run out lands here, since its Bit is false, and gets zeros.
        v.fixed = in.Read<PF_Fixed>();
        v.x = in.Read<PF_Fixed>();
        v.y = in.Read<PF_Fixed>();
    }
    v.check = in.Read<A_long>();
    v.color = in.Read<PF_Pixel>();
    return v;
}

// Nothing is filtered: the step may be zero or negative and the scale may be zero.
simhost::HostTime ReadTime(ByteReader &in) {
    simhost::HostTime t;
    t.value = in.Read<A_long>();
    t.step = in.Read<A_long>();
    t.scale = in.Read<A_u_long>();
    return t;
}

}  // namespace kevra_fuzz
