// kevra card writes every format as a render of the card would: an EXR holds
// the card's colours in scene-linear light, as its format says, not the
// display-encoded values of the PNG.
#include <OpenImageIO/imageio.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using CardTest = CliTest;

std::vector<float> Floats(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) return {};
    std::vector<float> pixels(static_cast<std::size_t>(in->spec().image_pixels()) * in->spec().nchannels);
    in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, pixels.data());
    return pixels;
}

TEST_F(CardTest, EveryFormatHoldsTheCardAsARenderOfItWould) {
    RunOk({"card", "-o", "card.png"});
    for (const char *name : {"card.exr", "card.tif", "card.tga"}) {
        SCOPED_TRACE(name);
        const std::string rendered = std::string("rendered-") + name;
        RunOk({"card", "-o", name});
        RunOk({"render", "card.png", "-o", rendered, "--keep-size", "-q"});
        const std::vector<float> card = Floats(Path(name));
        ASSERT_FALSE(card.empty());
        EXPECT_EQ(card, Floats(Path(rendered)));
    }
}

}  // namespace
}  // namespace kevra_cli_test
