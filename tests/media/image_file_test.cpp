// The image layer: every format kevra writes round-trips its pixels at the
// depths it holds; premultiplied files come in straight and go out
// premultiplied exactly; files without alpha come in opaque; metadata is
// kept; hostile and broken files fail fast with kevra's own words.
#include <OpenImageIO/imageio.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "MediaFixture.h"
#include "media/FileFormats.h"
#include "media/ImageFile.h"
#include "pixels/PixelAspect.h"
#include "pixels/PictureWorld.h"

namespace kevra_media_test {
namespace {

using kevra::Picture;
using kevra::SampleType;

// One GiB, handed to ReadImageFile as its size limit. The pictures here are at most 97 x 61, far
// below it, so a refusal in these tests comes from the file itself.
constexpr std::size_t kBudget = std::size_t{1} << 30;

// A picture of the pattern at any sample type.
Picture PatternPicture(int w, int h, SampleType type) {
    // 8-bit pictures take the pattern at 8 bits. 16-bit, half and float pictures all start from
    // its 16-bit form, which the loop below turns into floats for the last two.
    const kevra::Image ints = MovingPattern(w, h, type == SampleType::k8 ? 8 : 16, 3);
    Picture picture = kevra::MakePicture(w, h, type);
    if (!picture.is_float()) {
        picture.ints = ints;
        return picture;
    }
    for (std::size_t i = 0; i < ints.rgba.size(); ++i) {
        // Values off the 16-bit grid, some beyond 1 as scene-linear files hold.
        picture.floats[i] = ints.rgba[i] / 65535.0f * (i % 4 == 3 ? 1.0f : 1.7f) + (i % 4 == 3 ? 0.0f : 1e-4f);
    }
    return picture;
}

// Puts integer and float pictures on one scale, so that a picture can be compared with what was
// read back. The index counts samples, four to a pixel with alpha last. Integers are divided by
// the image's own maximum; floats pass through unclamped and may exceed 1.
float Sample(const Picture &p, std::size_t i) {
    if (p.is_float()) return p.floats[i];
    return p.ints.rgba[i] / static_cast<float>(p.ints.max_value());
}

struct FormatCase {
    const char *file;
    SampleType type;
    // A tolerance of 0 demands equal samples. Above 1 the error is relative to the expected value,
    // as the loop in the test works out.
    float tolerance;  // per straight sample, the worst one (the mean for lossy formats)
    // Also the value that had_alpha must have after the read, so a format without alpha has to say
    // so as well as come in opaque.
    bool alpha;       // the format keeps alpha
    bool lossy = false;
};

TEST_F(MediaTest, EveryFormatRoundTripsAtItsDepths) {
    const FormatCase cases[] = {
        {"half.exr", SampleType::kHalf, 2e-3f, true},
        {"float.exr", SampleType::kFloat, 1e-6f, true},
        {"8.tif", SampleType::k8, 0, true},
        {"16.tif", SampleType::k16, 0, true},
        {"float.tif", SampleType::kFloat, 0, true},
        {"8.dpx", SampleType::k8, 0, true},
        {"16.dpx", SampleType::k16, 0, true},
        {"8.png", SampleType::k8, 0, true},
        {"16.png", SampleType::k16, 0, true},
        {"8.tga", SampleType::k8, 0, true},
        {"8.jpg", SampleType::k8, 0.06f, false, true},
    };
    for (const FormatCase &c : cases) {
        SCOPED_TRACE(c.file);
        const Picture in = PatternPicture(40, 24, c.type);
        // The format is looked up from the file name. The writer takes it by reference, so the
        // null check has to stop the test before the pointer is followed.
        const kevra::FileFormat *format = kevra::FindWrittenFormat(c.file);
        ASSERT_NE(format, nullptr);
        // Made anew for each case and before the write, so it catches whatever the write or the
        // read prints. Both must be silent.
        StderrCapture quiet;
        kevra::WriteImageFile(Path(c.file), in, *format);
        const Picture out = kevra::ReadImageFile(Path(c.file), kBudget);
        EXPECT_EQ(quiet.Text(), "");
        EXPECT_EQ(out.type, c.type);
        EXPECT_EQ(out.had_alpha, c.alpha);
        ASSERT_EQ(out.width, 40);
        ASSERT_EQ(out.height, 24);
        float worst = 0, sum = 0;
        // A picture keeps its samples in floats or in ints, so adding the two sizes gives the
        // sample count whichever one is filled.
        for (std::size_t i = 0; i < in.floats.size() + in.ints.rgba.size(); ++i) {
            // Index of the pixel's first sample: for i = 6 the division gives 1 and px is 4, so
            // the pixel's alpha is at 7.
            const std::size_t px = i / 4 * 4;
            const float a = Sample(in, px + 3);
            float expected = Sample(in, i);
            // A format without alpha must give opaque pixels whose colour was composited over
            // black: 0.8 at alpha 0.5 is expected back as 0.4.
            if (!c.alpha) expected = i % 4 == 3 ? 1.0f : expected * std::min(a, 1.0f);   // over black
            // A premultiplied file stores colour times alpha, which is 0 where alpha is 0. The
            // straight colour can't be recovered there, so black is the right answer.
            if (c.alpha && format->premultiplied && a == 0 && i % 4 != 3) expected = 0;  // no colour without alpha
            // Keeps the error absolute up to 1 and makes it relative beyond, since float steps
            // grow with the value. Reading 1.503 for an expected 1.5 counts as 0.002.
            const float scale = std::max(1.0f, std::fabs(expected));
            const float error = std::fabs(Sample(out, i) - expected) / scale;
            worst = std::max(worst, error);
            sum += error;
        }
        // The lossy case is judged by its mean, because JPEG can miss single samples near edges by
        // far more than the average. Other formats must keep even their worst sample within the
        // tolerance.
        EXPECT_LE(c.lossy ? sum / static_cast<float>(in.floats.size() + in.ints.rgba.size()) : worst, c.tolerance);
    }
}

// A premultiplied float EXR of awkward values, written by the library itself.
void WritePremultipliedExr(const std::string &path, std::vector<float> &pixels, int w, int h) {
    // The vector is an output: the caller gets the exact floats handed to the library and later
    // compares the rewritten file with them.
    pixels.resize(static_cast<std::size_t>(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
        // Each seventh pixel, starting with pixel 0, is fully transparent; the others run through
        // many uneven alphas. Colour is made by multiplying with this alpha, so transparent pixels
        // hold 0 and lose nothing when the reader divides. Pixel 5 has alpha 0.0695 and red 0.0695
        // * 0.655, about 0.0455.
        const float a = i % 7 == 0 ? 0.0f : std::fmod(i * 0.0137f + 0.001f, 1.0f);
        for (int c = 0; c < 3; ++c) pixels[i * 4 + c] = a * std::fmod(i * 0.731f + c * 0.37f, 3.0f);
        pixels[i * 4 + 3] = a;
    }
    OIIO::ImageSpec desc(w, h, 4, OIIO::TypeDesc::FLOAT);
    auto out = OIIO::ImageOutput::create(path);
    // A failed ASSERT returns from this helper alone, not from the test that called it; GoogleTest
    // also requires a void function for it.
    ASSERT_TRUE(out && out->open(path, desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close());
}

// Gives the numbers as the library reads them, without kevra's division by alpha, so premultiplied
// EXR files can be compared directly.
std::vector<float> ReadRawFloats(const std::string &path) {
    auto in = OIIO::ImageInput::open(path);
    std::vector<float> pixels(static_cast<std::size_t>(in->spec().image_pixels()) * in->spec().nchannels);
    // The arguments are subimage 0, mip level 0 and channels 0 to -1, which the library takes as
    // all channels. The buffer above is sized by nchannels to match.
    in->read_image(0, 0, 0, -1, OIIO::TypeDesc::FLOAT, pixels.data());
    return pixels;
}

TEST_F(MediaTest, PremultipliedExrRoundTripsExactlyThroughAStraightFloatWorld) {
    std::vector<float> original;
    WritePremultipliedExr(Path("in.exr"), original, 97, 61);
    const Picture in = kevra::ReadImageFile(Path("in.exr"), kBudget);
    // Straight in the picture: colour divided by alpha.
    EXPECT_NEAR(in.floats[4 * 5 + 0] * in.floats[4 * 5 + 3], original[4 * 5 + 0], 1e-6f);
    // The picture passes through a float world and back, so the comparison at the end covers the
    // division on reading, both conversions and the multiplication on writing.
    simhost::World world = kevra::PictureToWorld(in, simhost::Depth::kFloat);
    const Picture out = kevra::PictureFromWorld(world, 0, 0, world.width(), world.height());
    kevra::WriteImageFile(Path("out.exr"), out, *kevra::FindWrittenFormat("exr"));
    // Compares floats for equality with no tolerance: one sample off in its last bit anywhere on
    // the way fails the test.
    EXPECT_EQ(ReadRawFloats(Path("out.exr")), original);
}

TEST_F(MediaTest, PremultiplyUndoesUnpremultiplyBitForBit) {
    // Every value that a straight float times alpha gives, as a renderer
    // premultiplies, comes back bit for bit; any other within one step.
    std::vector<float> made, other;
    // Covers alphas from 0.001 to 1 with 43 colour values each, from 0 to 294 / 97, about 3.03.
    // Colours beyond 1 are included on purpose, since scene-linear files hold them.
    for (int a = 1; a <= 1000; ++a) {
        const float alpha = a / 1000.0f;
        for (int v = 0; v <= 300; v += 7) {
            const float c = v / 97.0f;
            // One RGBA pixel whose colours are each a straight float times alpha, including one
            // scaled down by 100000. These must survive exactly.
            made.insert(made.end(), {c * alpha, (c + 0.1f) * alpha, c * 1e-5f * alpha, alpha});
            // The first sample is worked out left to right as (alpha * v) / 333, so it need not be
            // the product of any float with alpha. That is why this set is granted one step of
            // error.
            other.insert(other.end(), {alpha * v / 333.0f, alpha, alpha * 1.5f, alpha});
        }
    }
    std::vector<float> round = made;
    // Both functions change the vector in place, so round starts as a copy and the original stays
    // to compare with.
    kevra::UnpremultiplyFloats(round);
    kevra::PremultiplyFloats(round);
    EXPECT_EQ(round, made);
    round = other;
    kevra::UnpremultiplyFloats(round);
    kevra::PremultiplyFloats(round);
    for (std::size_t i = 0; i < round.size(); ++i) {
        // The allowed error is the gap from the value to the next float above it: about 1.2e-7 at
        // 1.0, and the smallest subnormal at 0.
        ASSERT_LE(std::fabs(round[i] - other[i]), std::fabs(std::nextafter(other[i], INFINITY) - other[i])) << i;
    }
}

TEST_F(MediaTest, InputsWithoutAlphaComeInOpaqueAndGreyFillsEveryChannel) {
    struct Case {
        const char *file;
        int channels;
    } cases[] = {{"rgb.tif", 3}, {"grey.png", 1}, {"grey.jpg", 1}, {"rgb.exr", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        // Mid grey in each sample. In an 8-bit file 0.5 falls between two codes, 127 and 128 of
        // 255, which is why the colour check below allows 0.01.
        std::vector<float> pixels(8 * 4 * c.channels, 0.5f);
        OIIO::ImageSpec desc(8, 4, c.channels, c.channels == 3 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
        auto out = OIIO::ImageOutput::create(Path(c.file));
        ASSERT_TRUE(out->open(Path(c.file), desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                    out->close());
        const Picture in = kevra::ReadImageFile(Path(c.file), kBudget);
        EXPECT_FALSE(in.had_alpha);
        for (int i = 0; i < 8 * 4; ++i) {
            // Compared with a tolerance of 0: a missing alpha must become exactly 1, not nearly
            // so.
            EXPECT_NEAR(Sample(in, i * 4 + 3), 1.0f, 0);
            // Index 2 is blue. A one-channel file has no such sample, so this holds only if the
            // reader spread the grey over the colour channels.
            EXPECT_NEAR(Sample(in, i * 4 + 2), 0.5f, 0.01f);
            EXPECT_EQ(Sample(in, i * 4 + 0), Sample(in, i * 4 + 2));
        }
    }
}

TEST_F(MediaTest, MetadataTravelsFromInputToOutput) {
    // The profile's bytes are filler. The check further down compares its length, so nothing here
    // needs a valid ICC profile.
    const std::vector<unsigned char> icc(300, 7);
    const unsigned int timecode[2] = {0x01020304, 0};
    const float chromaticities[8] = {0.713f, 0.293f, 0.165f, 0.830f, 0.128f, 0.044f, 0.32168f, 0.33767f};
    for (const char *file : {"in.exr", "in.tif"}) {
        SCOPED_TRACE(file);
        // Each format gets the attributes tested for it: timecode and chromaticities in the EXR,
        // an ICC profile in the TIFF. Aspect, artist and resolution go into both.
        const bool exr = std::string(file) == "in.exr";
        OIIO::ImageSpec desc(8, 8, 4, exr ? OIIO::TypeDesc::HALF : OIIO::TypeDesc::UINT16);
        desc.attribute("PixelAspectRatio", 2.0f);
        desc.attribute("Artist", "kevra test");
        desc.attribute("XResolution", 300.0f);
        if (exr) {
            desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, timecode);
            desc.attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8), chromaticities);
        } else {
            desc.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, icc.size()), icc.data());
        }
        std::vector<float> pixels(8 * 8 * 4, 0.25f);
        // The library picks the writer from the extension, so the bare name is enough here; open
        // needs the full path.
        auto out = OIIO::ImageOutput::create(file);
        ASSERT_TRUE(out->open(Path(file), desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                    out->close());

        const Picture in = kevra::ReadImageFile(Path(file), kBudget);
        const std::string target = Path(exr ? "out.exr" : "out.tif");
        // Nothing but the picture joins the read and the write, so whatever metadata reaches the
        // output was carried by it.
        kevra::WriteImageFile(target, in, *kevra::FindWrittenFormat(target));
        // The library reads the result directly, so a mistake that kevra's reader and writer
        // shared could not hide.
        auto check = OIIO::ImageInput::open(target);
        ASSERT_TRUE(check);
        const OIIO::ImageSpec &got = check->spec();
        EXPECT_EQ(got.get_float_attribute("PixelAspectRatio"), 2.0f);
        EXPECT_EQ(got.get_string_attribute("Artist"), "kevra test");
        EXPECT_EQ(got.get_float_attribute("XResolution"), 300.0f);
        if (exr) {
            const OIIO::ParamValue *tc = got.find_attribute("smpte:TimeCode");
            ASSERT_NE(tc, nullptr);
            // Compares the first of the two timecode words, the one that was set to something
            // other than 0.
            EXPECT_EQ(static_cast<const unsigned int *>(tc->data())[0], timecode[0]);
            const OIIO::ParamValue *chroma = got.find_attribute("chromaticities");
            ASSERT_NE(chroma, nullptr);
            EXPECT_EQ(static_cast<const float *>(chroma->data())[0], chromaticities[0]);
        } else {
            const OIIO::ParamValue *profile = got.find_attribute("ICCProfile");
            ASSERT_NE(profile, nullptr);
            EXPECT_EQ(profile->type().numelements(), static_cast<int>(icc.size()));
        }
    }
}

// A float aspect (EXR's pixelAspectRatio) becomes the fraction it was
// written from, as a video's sample aspect ratio states it.
TEST(PixelAspect, AFloatAspectIsTheSimplestFractionNearIt) {
    // The floats are rounded forms of the fractions. 1.33333f is closer to 133333/100000 than to
    // 4/3, yet 4/3 is wanted, so the search must prefer small terms over the last digit of
    // accuracy.
    struct Case {
        float value;
        int64_t num, den;
    } cases[] = {{2.0f, 2, 1},      {0.9f, 9, 10},        {1.33333f, 4, 3},
                 {0.888889f, 8, 9}, {10.0f / 11, 10, 11}, {64.0f / 45, 64, 45}};
    for (const Case &c : cases) {
        const std::optional<kevra::PixelAspect> aspect = kevra::PixelAspectNear(c.value);
        ASSERT_TRUE(aspect) << c.value;
        EXPECT_EQ(aspect->num, c.num) << c.value;
        EXPECT_EQ(aspect->den, c.den) << c.value;
    }
    // Zero and NaN describe no pixel shape and must give an empty optional rather than a fraction.
    EXPECT_FALSE(kevra::PixelAspectNear(0.0));
    EXPECT_FALSE(kevra::PixelAspectNear(std::nan("")));
}

// A real DPX whose header is edited to claim a giant picture.
void WriteGiantDpxHeader(const std::string &path) {
    OIIO::ImageSpec desc(8, 8, 4, OIIO::TypeDesc::UINT16);
    std::vector<uint16_t> pixels(8 * 8 * 4, 1000);
    auto out = OIIO::ImageOutput::create("dpx");
    ASSERT_TRUE(out->open(path, desc) && out->write_image(OIIO::TypeDesc::UINT16, pixels.data()) && out->close());
    // Opening for both input and output keeps the existing contents; output mode alone would empty
    // the file and leave no DPX to edit.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Low byte first, 0x4e20 is 20000.
    const unsigned char big[4] = {0x20, 0x4e, 0, 0};  // 20000, as the writer's little-endian header
    f.seekp(772);
    // Two adjacent writes set both picture dimensions. The file keeps its 8 x 8 pixel data, while
    // the header now asks for 20000 * 20000 * 4 channels * 2 bytes = 3200000000 bytes, the number
    // the expected message names.
    f.write(reinterpret_cast<const char *>(big), 4);
    f.write(reinterpret_cast<const char *>(big), 4);
}

TEST_F(MediaTest, BadFilesFailFastInKevrasOwnWords) {
    WriteGiantDpxHeader(Path("giant.dpx"));
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before anything reads it.
        std::ofstream(Path("text.exr")) << "not an image at all";
        const Picture card = PatternPicture(64, 64, SampleType::k16);
        kevra::WriteImageFile(Path("whole.tif"), card, *kevra::FindWrittenFormat("tif"));
        const auto size = fs::file_size(Path("whole.tif"));
        fs::copy_file(Path("whole.tif"), Path("cut.tif"));
        // Keeps the first third of a valid TIFF, so the file still begins like an image and fails
        // later than the plain text does.
        fs::resize_file(Path("cut.tif"), size / 3);
    }
    struct Case {
        const char *file;
        std::size_t budget;
        const char *message;
    } cases[] = {
        {"giant.dpx", std::size_t{256} << 20,
         "giant.dpx is a damaged DPX file: it is cut short: its image needs 3200000000 bytes"},
        {"text.exr", kBudget, "text.exr is not an image kevra can read"},
        {"cut.tif", kBudget, "cut.tif is a damaged or truncated TIFF file"},
        {"missing.png", kBudget, "missing.png: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        StderrCapture quiet;
        const auto start = std::chrono::steady_clock::now();
        try {
            // The result is dropped because each case has to throw; reaching the next line is the
            // failure. An exception that isn't a runtime_error isn't caught here and fails the
            // test too.
            kevra::ReadImageFile(Path(c.file), c.budget);
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error &e) {
            // A substring search, so the directory before the file name in the message doesn't
            // matter.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // Bounds the time as well as the outcome: a reader that tried to work through the claimed
        // 3.2 GB before noticing would be likely to break it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_EQ(quiet.Text(), "");
    }
}

TEST_F(MediaTest, FormatsComeFromTheExtensionOrTheirName) {
    // Capitals in an extension must not matter.
    EXPECT_STREQ(kevra::FindWrittenFormat("a/b.EXR")->name, "exr");
    EXPECT_STREQ(kevra::FindWrittenFormat("x.tiff")->name, "tiff");
    EXPECT_STREQ(kevra::FindWrittenFormat("x.jpeg")->name, "jpeg");
    EXPECT_STREQ(kevra::FindWrittenFormat("targa")->name, "targa");
    // The last extension decides, and GIF isn't written. In the next case the dot belongs to a
    // directory, so the file has no extension at all.
    EXPECT_EQ(kevra::FindWrittenFormat("x.png.gif"), nullptr);
    EXPECT_EQ(kevra::FindWrittenFormat("dir.exr/file"), nullptr);
    // Formats kevra only reads are never chosen for an output.
    EXPECT_EQ(kevra::FindWrittenFormat("x.bmp"), nullptr);
    EXPECT_EQ(kevra::FindWrittenFormat("cineon"), nullptr);
    EXPECT_EQ(kevra::WrittenFormatWithExtension("hdr"), nullptr);
    // Every list a message or the help shows comes from the one table, in its order.
    EXPECT_EQ(kevra::WrittenFormatNames(), "png, exr, tiff, dpx, jpeg, targa, webp");
    EXPECT_EQ(kevra::WrittenFormatExtensions(),
              "PNG (.png), EXR (.exr), TIFF (.tif, .tiff), DPX (.dpx), JPEG (.jpg, .jpeg), Targa (.tga), WebP (.webp)");
    EXPECT_EQ(kevra::ReadFormatList(), "PNG, EXR, TIFF, DPX, Cineon, JPEG, Targa, BMP, Radiance HDR, WebP");
}

// The README's table of formats says what the one format table holds: a row
// a format, in its order, with its extensions and who reads and writes it;
// any other row is a format refused.
TEST(FormatTable, TheReadmesTableIsTheFormatTable) {
    std::ifstream readme(std::string(KEVRA_SOURCE_DIR) + "/README.md");
    std::vector<std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(readme, line);) {
        // Rows are collected between the table's header and the first later line that doesn't
        // start with a bar, leaving out the dashed separator. If the header is changed in the
        // README, no rows are found and the size check below fails.
        if (line.rfind("| Format | Extensions | Read by | Written by |", 0) == 0)
            in_table = true;
        else if (in_table && line.rfind("|", 0) != 0)
            break;
        else if (in_table && line.rfind("|---", 0) != 0)
            rows.push_back(line);
    }
    auto coder = [](kevra::FormatCoder c) {
        return c == kevra::FormatCoder::kKevraPng ? std::string("kevra")
               : c == kevra::FormatCoder::kNone   ? std::string("-")
                                                  : std::string("OpenImageIO");
    };
    const std::vector<kevra::FileFormat> &formats = kevra::FileFormats();
    // Has to stop the test, since the loop after it indexes rows by format number.
    ASSERT_GE(rows.size(), formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const kevra::FileFormat &f = formats[i];
        std::string extensions;
        // Spaces separate the extensions in the table, so a value such as "tif tiff" becomes "tif
        // .tiff"; the row text below supplies the first dot.
        for (const char *p = f.extensions; *p != '\0'; ++p)
            extensions += *p == ' ' ? std::string(" .") : std::string(1, *p);
        const std::string read = coder(f.reader) + (f.reader == kevra::FormatCoder::kKevraPng ? " (libpng)" : "");
        // The whole row is compared as text, so spacing and column order in the README count too.
        EXPECT_EQ(rows[i],
                  "| " + std::string(f.title) + " | ." + extensions + " | " + read + " | " + coder(f.writer) + " |");
    }
    for (std::size_t i = formats.size(); i < rows.size(); ++i)
        EXPECT_NE(rows[i].find("| refused"), std::string::npos) << rows[i];
}

}  // namespace
}  // namespace kevra_media_test
