// An identity render of a premultiplied EXR through the host's straight
// float worlds: half files come back bit for bit; float files bit for bit
// wherever some float colour times the pixel's alpha gives the stored value,
// and the other values (which no straight float can hold) one float step off.
#include <OpenImageIO/imageio.h>

#include <cmath>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using ExrIdentityTest = CliTest;

std::vector<float> Samples(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    std::vector<float> v(static_cast<std::size_t>(in->spec().image_pixels()) * in->spec().nchannels);
    in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, v.data());
    return v;
}

// Whether a straight float colour times alpha, as a float multiply rounds
// it, can give p: the product grows with the colour, so only the floats
// next to p / a can.
bool StraightFloatCanHold(float p, float a) {
    const float s = p / a;
    return s * a == p || std::nextafter(s, INFINITY) * a == p || std::nextafter(s, -INFINITY) * a == p;
}

TEST_F(ExrIdentityTest, ValuesAStraightFloatHoldsComeBackBitForBitTheOthersOneStepOff) {
    RunOk({"card", "-o", "card.png"});
    // OpenImageIO premultiplies the PNG's 8-bit colour at 8 bits: values no
    // float colour times alpha gives are among them.
    ASSERT_EQ(std::system(("cd " + Quote(dir_.string()) + " && oiiotool card.png -d float -o float.exr" +
                           " && oiiotool card.png -d half -o half.exr")
                              .c_str()),
              0);
    for (const char *name : {"half", "float"}) {
        SCOPED_TRACE(name);
        const std::string in = std::string(name) + ".exr", out = std::string(name) + "-id.exr";
        RunOk({"render", in, "-o", out, "--kevra", "0", "--keep-size", "-q"});
        const std::vector<float> a = Samples(Path(in)), b = Samples(Path(out));
        ASSERT_EQ(a.size(), b.size());
        ASSERT_EQ(a.size(), 320u * 240 * 4);
        int off = 0, unholdable = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            const float alpha = a[i / 4 * 4 + 3];
            const bool holdable = i % 4 == 3 || alpha == 0 || StraightFloatCanHold(a[i], alpha);
            unholdable += !holdable;
            if (a[i] == b[i]) continue;
            ++off;
            EXPECT_FALSE(holdable) << "sample " << i << ": " << a[i] << " came back " << b[i];
            EXPECT_EQ(b[i], std::nextafter(a[i], b[i])) << "sample " << i;
            if (std::string(name) == "half") ADD_FAILURE() << "half sample " << i << " changed";
        }
        if (std::string(name) == "float") {
            EXPECT_GT(unholdable, 0);  // the case is really there
            EXPECT_LE(off, unholdable);
        }
    }
}

}  // namespace
}  // namespace kevra_cli_test
