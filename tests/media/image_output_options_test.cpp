// --quality, --exr-compression and --bits reach the file (as another reader
// sees it), and every wrong value, or an output the option is not for, is a
// usage error naming the option before anything is written.
#include <OpenImageIO/imageio.h>

#include "CliFixture.h"

namespace kevra_cli_test {
namespace {

using ImageOutputOptionsTest = CliTest;

// A file that won't open gives an empty spec, whose attributes read as an empty string or 0. The
// comparisons then fail with a message instead of following a null pointer.
OIIO::ImageSpec Header(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    return in ? in->spec() : OIIO::ImageSpec();
}

TEST_F(ImageOutputOptionsTest, EachOptionReachesTheFile) {
    RunOk({"card", "-o", "card.png"});
    for (const char *ext : {"jpg", "webp"}) {
        SCOPED_TRACE(ext);
        const std::string low = std::string("low.") + ext, high = std::string("high.") + ext;
        RunOk({"render", "card.png", "-o", low, "--quality", "10", "-q"});
        RunOk({"render", "card.png", "-o", high, "--quality", "90", "-q"});
        // Asks for more than a twofold difference in size, so that a quality setting with little
        // or no effect can't pass by chance.
        EXPECT_LT(fs::file_size(Path(low)) * 2, fs::file_size(Path(high)));
    }
    for (const char *compression : {"none", "piz", "dwaa", "b44a"}) {
        // Each pass overwrites the same c.exr, so the attribute read next has to come from the
        // newest render.
        RunOk({"render", "card.png", "-o", "c.exr", "--exr-compression", compression, "-q"});
        EXPECT_EQ(Header(Path("c.exr")).get_string_attribute("compression"), compression);
    }
    for (const char *bits : {"10", "12", "16", "8"}) {
        // The bit depth is read back from the header by the library, not inferred from the pixels.
        RunOk({"render", "card.png", "-o", "d.dpx", "--bits", bits, "-q"});
        EXPECT_EQ(Header(Path("d.dpx")).get_int_attribute("oiio:BitsPerSample"), std::atoi(bits));
    }
    // --format decides as the name does.
    RunOk({"render", "card.png", "-o", "plate", "--format", "dpx", "--bits", "10", "-q"});
    EXPECT_EQ(Header(Path("plate")).get_int_attribute("oiio:BitsPerSample"), 10);
}

TEST_F(ImageOutputOptionsTest, WrongValuesAndOutputsAreUsageErrors) {
    RunOk({"card", "-o", "card.png"});
    // The args follow "render card.png". Some messages are just the beginning of the text, enough
    // to show which option is blamed.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-o", "out.jpg", "--quality", "0"}, "--quality: '0' is outside 1 to 100"},
        {{"-o", "out.jpg", "--quality", "101"}, "--quality:"},
        {{"-o", "out.jpg", "--quality", "high"}, "--quality:"},
        {{"-o", "out.png", "--quality", "50"}, "--quality is for JPEG and WebP outputs, and out.png is PNG"},
        {{"-o", "out.exr", "--exr-compression", "lzw"}, "--exr-compression: 'lzw' is not one of none, rle"},
        {{"-o", "out.tif", "--exr-compression", "zip"}, "--exr-compression is for EXR outputs"},
        {{"-o", "out.dpx", "--bits", "9"}, "--bits: '9' is not 8, 10, 12 or 16"},
        {{"-o", "out.mov", "--bits", "10"}, "--bits is for DPX outputs, and out.mov is not one"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"render", "card.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(args.back());
        const RunResult r = Run(args);
        // Status 2 is the code these tests expect for usage errors.
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        // The directory must hold the input card and nothing else: neither an output nor a
        // leftover partial file. This is checked after each case, so one stray file shows up at
        // once.
        EXPECT_EQ(Files(), std::vector<std::string>{"card.png"});
    }
}

}  // namespace
}  // namespace kevra_cli_test
