// Files kevra writes through OpenImageIO open again: inputs carrying Exif
// metadata give TIFFs another reader opens, with the metadata kept, and the
// check made on every encoded file refuses bytes that do not read back as
// the image meant.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "CliFixture.h"
#include "media/oiio/EncodedImage.h"

namespace kevra_cli_test {
namespace {

using EncodedImageTest = CliTest;

// Runs a command in the scratch directory; true when it succeeds.
bool Shell(const fs::path &dir, const std::string &command) {
    return std::system(("cd " + Quote(dir.string()) + " && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(EncodedImageTest, InputsWithExifRenderToTiffsAnotherReaderOpens) {
    RunOk({"card", "-o", "card.png"});
    ASSERT_TRUE(Shell(dir_, "oiiotool card.png -d uint16 -o c16.tif"));
    ASSERT_TRUE(Shell(dir_, "oiiotool card.png --ch R,G,B -o photo.jpg"));
    ASSERT_TRUE(Shell(dir_, "oiiotool card.png -d float --attrib:type=int Exif:ColorSpace 1 -o card.exr"));
    for (const char *input : {"c16.tif", "photo.jpg", "card.exr"}) {
        SCOPED_TRACE(input);
        RunOk({"render", input, "-o", "out.tif", "--kevra", "10", "-q"});
        auto in = OIIO::ImageInput::open(Path("out.tif"));
        ASSERT_TRUE(in) << OIIO::geterror();
        EXPECT_GT(in->spec().width, 320);
        EXPECT_EQ(in->spec().height, 240);
        EXPECT_EQ(in->spec().get_int_attribute("Exif:ColorSpace"), 1);  // carried, not dropped
        in->close();
        EXPECT_TRUE(Shell(dir_, "identify out.tif"));
    }
}

// An encoded file's bytes as the writer leaves them in a vector proxy.
std::vector<unsigned char> ProxyWritten(const char *format, const OIIO::ImageSpec &desc) {
    std::vector<float> pixels(desc.image_pixels() * desc.nchannels, 0.5f);
    OIIO::Filesystem::IOVecOutput memory;
    auto out = OIIO::ImageOutput::create(format);
    out->set_ioproxy(&memory);
    EXPECT_TRUE(out->open("in-memory", desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
    return memory.buffer();
}

TEST_F(EncodedImageTest, TheReadBackCheckRefusesWhatDoesNotOpenAsTheImageMeant) {
    const kevra::FileFormat &tiff = *kevra::FindWrittenFormat("tif");
    OIIO::ImageSpec desc(16, 8, 4, OIIO::TypeDesc::UINT16);
    desc.alpha_channel = 3;
    const std::vector<unsigned char> good = ProxyWritten("tiff", desc);
    EXPECT_NO_THROW(kevra::CheckEncodedImage(good, "out.tif", tiff, desc));

    // The library's TIFF writer, given Exif through a proxy, reports success
    // for a file whose main directory holds two fields.
    OIIO::ImageSpec with_exif = desc;
    with_exif.attribute("Exif:ColorSpace", 1);
    const std::vector<unsigned char> broken = ProxyWritten("tiff", with_exif);
    OIIO::ImageSpec wider = desc, eight = desc, rgb = desc;
    wider.width = 17;
    eight.set_format(OIIO::TypeDesc::UINT8);
    rgb.nchannels = 3;
    struct Case {
        const char *what;
        const std::vector<unsigned char> &bytes;
        const OIIO::ImageSpec &meant;
        const kevra::FileFormat &format;
    } cases[] = {
        {"unreadable", broken, desc, tiff},
        {"other width", good, wider, tiff},
        {"other depth", good, eight, tiff},
        {"other channels", good, rgb, tiff},
        {"other format", good, desc, *kevra::FindWrittenFormat("exr")},
        {"empty", {}, desc, tiff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        try {
            kevra::CheckEncodedImage(c.bytes, "out/f.tif", c.format, c.meant);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()).rfind("cannot write out/f.tif: the ", 0), 0u) << e.what();
        }
    }
    // Written by name, the same picture with its Exif opens.
    const std::vector<unsigned char> encoded =
        kevra::EncodeImageBytes("out.tif", tiff, with_exif, std::vector<float>(16 * 8 * 4, 0.5f).data());
    EXPECT_NO_THROW(kevra::CheckEncodedImage(encoded, "out.tif", tiff, with_exif));
}

TEST_F(EncodedImageTest, EveryFormatTakesPicturesOfEverySampleType) {
    // Each sample type goes out as one the format's writer really stores, or
    // the read-back check refuses the file (the TIFF writer stores half as float).
    for (const kevra::FileFormat &format : kevra::FileFormats()) {
        if (!format.written()) continue;
        for (kevra::SampleType type :
             {kevra::SampleType::k8, kevra::SampleType::k16, kevra::SampleType::kHalf, kevra::SampleType::kFloat}) {
            SCOPED_TRACE(std::string(format.name) + " type " + std::to_string(static_cast<int>(type)));
            kevra::Picture picture = kevra::MakePicture(6, 4, type);
            const std::string file = Path(std::string("out.") + format.name);
            EXPECT_NO_THROW(kevra::WriteImageFile(file, picture, format));
            EXPECT_TRUE(fs::exists(file));
        }
    }
}

}  // namespace
}  // namespace kevra_cli_test
