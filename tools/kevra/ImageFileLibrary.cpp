/*
 * Reads pictures through OpenImageIO into RGBA samples with straight colour, and encodes such
 * pictures back to a stream. Reading opens the file, maps its channels to R, G, B and A, checks
 * the size against the limits, then decodes bands of rows into either the float or the integer
 * store of a Picture. Writing turns either store into floats, premultiplies or composites them as
 * the format needs, and has the library encode into memory before the bytes reach the stream. The
 * library keeps pending errors of its own, so the functions clear these before they return or
 * report a failure. Failures surface as std::runtime_error naming the path.
 */
#include "ImageFile.h"
#include "ImageFileLibrary.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "ColorLibrary.h"
#include "ImageMetadata.h"
#include "LibraryLog.h"

namespace kevra {
namespace {

constexpr int kMaxSide = 30000;  // the host's largest layer side
constexpr int kBandRows = 64;    // rows decoded at once

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Reading failed: the file's own problem (missing, unreadable) when the
// system can tell it, else what kevra can say about its content.
[[noreturn]] void FailRead(const std::string &path, const std::string &otherwise) {
    // Comes first because each way out of this function throws, and the library's pending error
    // would otherwise stay behind.
    ClearImageLibraryErrors();
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
    // A directory passes stat and can pass the access test too, so it needs its own check to get
    // the system's wording.
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(EISDIR));
    if (access(path.c_str(), R_OK) != 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
    // The text is appended straight to the path, so callers begin it with a space or punctuation.
    throw std::runtime_error(path + otherwise);
}

std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string &path) {
    SilenceImageLibrary();
    // Straight colour stays straight: the reader reports which it found.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::open(path, &config);
    // FailRead does not return, so callers of OpenInput never see a null reader.
    if (!in) FailRead(path, " is not an image kevra can read (it reads " + FileFormatList() + " and more)");
    return in;
}

// Signed and unsigned integers of one width share a type. Whatever is not listed, such as 32-bit
// integers or doubles, falls through to float.
SampleType TypeOf(const OIIO::ImageSpec &desc) {
    const OIIO::TypeDesc t = desc.format;
    if (t == OIIO::TypeDesc::UINT8 || t == OIIO::TypeDesc::INT8) return SampleType::k8;
    if (t == OIIO::TypeDesc::HALF) return SampleType::kHalf;
    if (t == OIIO::TypeDesc::UINT16 || t == OIIO::TypeDesc::INT16) return SampleType::k16;
    return SampleType::kFloat;
}

// Where R, G, B and A come from among the file's channels; -1 for none.
struct ChannelMap {
    int rgb[3] = {0, 0, 0};
    int alpha = -1;
};

// The defaults carry the grey case: with rgb left at {0, 0, 0}, channel 0 supplies all three
// colours. The declared alpha index is used only if it lies within the channel count, since it
// later indexes the decoded samples.
ChannelMap MapChannels(const OIIO::ImageSpec &desc) {
    ChannelMap map;
    const int n = desc.nchannels;
    map.alpha = desc.alpha_channel >= 0 && desc.alpha_channel < n ? desc.alpha_channel : -1;
    if (map.alpha < 0 && n == 2) map.alpha = 1;  // grey + alpha
    if (n >= 3 && map.alpha != 0 && map.alpha != 1 && map.alpha != 2) {
        map.rgb[0] = 0, map.rgb[1] = 1, map.rgb[2] = 2;
    } else if (n >= 4 && map.alpha >= 0 && map.alpha < 3) {
        // Alpha among the first three: colour from the others, in order.
        int c = 0;
        // With four channels and alpha at 0, index 0 is skipped and rgb becomes {1, 2, 3}. With
        // alpha at 1 it becomes {0, 2, 3}. The c < 3 test keeps further channels from writing past
        // the array.
        for (int i = 0; i < n && c < 3; ++i) {
            if (i != map.alpha) map.rgb[c++] = i;
        }
    }
    // One or two channels: grey in every colour.
    return map;
}

std::unique_ptr<ImageMetadata> MetadataOf(const OIIO::ImageSpec &desc, const char *format) {
    auto metadata = std::make_unique<ImageMetadata>();
    // Assigning a null pointer to a std::string is undefined, so a missing name becomes an empty
    // one.
    metadata->format = format != nullptr ? format : "";
    metadata->attributes = desc.extra_attribs;
    return metadata;
}

// Attributes that describe how the input file was laid out rather than what
// its pixels mean: the output decides these for itself.
bool IsLayoutAttribute(const std::string &name) {
    // Names are compared whole and case-sensitively. LibraryEncodeImage copies across whatever is
    // not listed here, so an attribute that would contradict the new file's layout belongs in this
    // list.
    static const char *const kLayout[] = {
        "oiio:BitsPerSample", "oiio:UnassociatedAlpha", "oiio:subimages", "oiio:Movie", "tiff:RowsPerStrip",
        "tiff:PhotometricInterpretation", "tiff:PlanarConfiguration", "tiff:Compression", "planarconfig",
        "openexr:chunkCount", "openexr:lineOrder", "compression", "dpx:Packing", "dpx:Encoding",
        "dpx:ImageDescriptor", "dpx:Transfer", "jpeg:subsampling", "png:compressionLevel", "Orientation",
        "targa:alpha_type", "tiff:ExtraSamples"};
    for (const char *layout : kLayout) {
        if (name == layout) return true;
    }
    return false;
}

}  // namespace

// Decodes no pixels and applies no size limit, so a header can be returned for a picture that
// LibraryReadImage then refuses. The fields are copied out before close because desc refers into
// the reader.
ImageHeader LibraryReadHeader(const std::string &path) {
    std::unique_ptr<OIIO::ImageInput> in = OpenInput(path);
    const OIIO::ImageSpec &desc = in->spec();
    ImageHeader header;
    header.width = desc.width;
    header.height = desc.height;
    header.type = TypeOf(desc);
    header.alpha = MapChannels(desc).alpha >= 0;
    in->close();
    ClearImageLibraryErrors();
    return header;
}

// The size checks run before any pixel storage is allocated. The result is four samples a pixel
// with straight colour, whatever channels the file had.
Picture LibraryReadImage(const std::string &path, std::size_t memory_budget) {
    std::unique_ptr<OIIO::ImageInput> in = OpenInput(path);
    const OIIO::ImageSpec desc = in->spec();
    const int w = desc.width, h = desc.height, n = desc.nchannels;
    // Guards the arithmetic below, which needs positive sizes, and turns away volumes (depth above
    // 1). FailRead still reports a problem with the file itself first, if there is one.
    if (w <= 0 || h <= 0 || n <= 0 || desc.depth > 1) FailRead(path, " holds no picture kevra can render");
    if (w > kMaxSide || h > kMaxSide) {
        throw std::runtime_error(path + " is " + std::to_string(w) + " x " + std::to_string(h) +
                                 ", larger than the host's largest layer (" + std::to_string(kMaxSide) +
                                 " pixels a side)");
    }
    const SampleType type = TypeOf(desc);
    // The factors are widened before multiplying: 30000 x 30000 is 900 million pixels, and at 8
    // bytes each the product no longer fits in 32 bits. A need equal to the budget is accepted.
    const std::size_t need = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * PictureBytesPerPixel(type);
    if (need > memory_budget) {
        throw std::runtime_error(path + " is " + std::to_string(w) + " x " + std::to_string(h) + " and needs " +
                                 std::to_string(need >> 20) + " MiB, beyond the memory budget of " +
                                 std::to_string(memory_budget >> 20) + " MiB (--memory sets it)");
    }
    const ChannelMap map = MapChannels(desc);
    // EXR always stores colour premultiplied, TIFF unless it says otherwise
    // (the reader reports which); the other formats store it straight.
    const std::string library = in->format_name();
    // Without alpha there is nothing to divide by, so the colour counts as straight. A missing
    // attribute reads as 0, which means premultiplied for these two formats.
    const bool premultiplied = map.alpha >= 0 && (library == "openexr" || library == "tiff") &&
                               desc.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

    Picture picture;
    picture.type = type;
    picture.width = w;
    picture.height = h;
    picture.had_alpha = map.alpha >= 0;
    picture.metadata = MetadataOf(desc, in->format_name());
    // The colour description lives in ints even when the samples go to floats, and
    // LibraryEncodeImage reads it from there for both kinds.
    picture.ints.color = FileColorDescription(desc, library, type);
    const bool floats = picture.is_float();
    const int bits = type == SampleType::k16 ? 16 : 8;
    picture.ints.width = w;
    picture.ints.height = h;
    picture.ints.bits = bits;
    const OIIO::TypeDesc band_type = floats ? OIIO::TypeDesc::FLOAT
                                     : bits == 16 ? OIIO::TypeDesc::UINT16
                                                  : OIIO::TypeDesc::UINT8;
    const float full = bits == 16 ? 65535.0f : 255.0f;
    const std::size_t row_samples = static_cast<std::size_t>(w) * 4;
    // Sized for a full band of all n file channels, not just the four kept, because read_scanlines
    // below asks for channels 0 to n. A row of 1000 pixels with 4 one-byte channels gives 1000 x 4
    // x 1 x 64 = 256000 bytes.
    std::vector<unsigned char> band(static_cast<std::size_t>(w) * n * band_type.size() * kBandRows);

    for (int y0 = 0; y0 < h; y0 += kBandRows) {
        // The last band may be shorter: 150 rows are read as 64, 64 and 22.
        const int rows = std::min(kBandRows, h - y0);
        // Some readers note a short read without failing the call: either is an error.
        if (!in->read_scanlines(0, 0, desc.y + y0, desc.y + y0 + rows, 0, 0, n, band_type, band.data()) ||
            !in->geterror().empty()) {
            // The row named is the first of the failed band, so the damage may lie up to 63 rows
            // further on.
            FailRead(path, " is damaged or cut short: its pixels cannot be decoded past row " + std::to_string(y0));
        }
        // Storage follows the rows decoded, never the header's size alone.
        const std::size_t end = row_samples * static_cast<std::size_t>(y0 + rows);
        if (floats) picture.floats.resize(end);
        else picture.ints.rgba.resize(end);
        for (int r = 0; r < rows; ++r) {
            const std::size_t out_row = row_samples * static_cast<std::size_t>(y0 + r);
            for (int x = 0; x < w; ++x) {
                // Index of the pixel's first sample within the band. With w = 100 and n = 3, row 2
                // and x = 5 give (200 + 5) x 3 = 615. The output index counts rows from the top of
                // the picture instead, at four samples a pixel.
                const std::size_t in_px = (static_cast<std::size_t>(r) * w + x) * n;
                // Reads the band as the type it was decoded to. A float holds 8-bit and 16-bit
                // integers exactly, so nothing is lost on the way through px.
                auto sample = [&](int c) -> float {
                    if (band_type == OIIO::TypeDesc::FLOAT) return reinterpret_cast<const float *>(band.data())[in_px + c];
                    if (band_type == OIIO::TypeDesc::UINT16) return reinterpret_cast<const uint16_t *>(band.data())[in_px + c];
                    return band[in_px + c];
                };
                // A file without alpha becomes opaque: 1.0 for floats, 255 or 65535 for integers.
                float px[4] = {sample(map.rgb[0]), sample(map.rgb[1]), sample(map.rgb[2]),
                               map.alpha >= 0 ? sample(map.alpha) : (floats ? 1.0f : full)};
                const std::size_t o = out_row + static_cast<std::size_t>(x) * 4;
                // Floats are stored as decoded, even when premultiplied. UnpremultiplyFloats
                // divides them in one pass after the last band.
                if (floats) {
                    std::copy(px, px + 4, picture.floats.begin() + static_cast<std::ptrdiff_t>(o));
                    continue;
                }
                if (premultiplied) {
                    // Straight colour from premultiplied integers, rounded, within range.
                    for (int c = 0; c < 3; ++c) {
                        // In 8 bits, colour 64 at alpha 128 gives 64 x 255 / 128 = 127.5, rounded
                        // to 128. Colour 200 at the same alpha would give 398, so it is held at
                        // 255. At alpha 0 the colour is kept, which avoids dividing by zero.
                        px[c] = px[3] > 0 ? std::min(full, std::round(px[c] * full / px[3])) : px[c];
                    }
                }
                // The cast drops fractions, but the values are whole by now: either integers from
                // the file or results of the rounding above.
                for (int c = 0; c < 4; ++c) picture.ints.rgba[o + c] = static_cast<uint16_t>(px[c]);
            }
        }
    }
    in->close();
    ClearImageLibraryErrors();
    if (floats && premultiplied) UnpremultiplyFloats(picture.floats);
    return picture;
}

// The encoded bytes go to stream, which the caller owns and which is neither flushed nor closed
// here. A picture the encoder refuses leaves the stream untouched, whereas a failed fwrite may
// leave part of the data in it.
void LibraryEncodeImage(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                     const WriteOptions &options) {
    SilenceImageLibrary();
    const SampleType out_type = WrittenSampleType(format, picture.type);
    const OIIO::TypeDesc out_desc = out_type == SampleType::k8    ? OIIO::TypeDesc::UINT8
                                    : out_type == SampleType::k16 ? OIIO::TypeDesc::UINT16
                                    : out_type == SampleType::kHalf ? OIIO::TypeDesc::HALF
                                                                    : OIIO::TypeDesc::FLOAT;
    const int channels = format.alpha ? 4 : 3;
    OIIO::ImageSpec desc(picture.width, picture.height, channels, out_desc);
    if (channels == 4) desc.alpha_channel = 3;
    if (picture.metadata) {
        for (const OIIO::ParamValue &p : picture.metadata->attributes) {
            // The picture's own attributes go in first, because setting an attribute again
            // replaces it: the colour labels and the alpha flag below then win over values carried
            // from the input.
            if (!IsLayoutAttribute(p.name().string())) desc.attribute(p.name(), p.type(), p.data());
        }
    }
    LabelColors(desc, picture.ints.color);
    // Tells the writer the colour is straight. Without it the library assumes premultiplied colour
    // and would divide by alpha for formats that store it straight.
    if (!format.premultiplied) desc.attribute("oiio:UnassociatedAlpha", 1);

    // The pixels as floats, straight or premultiplied as the format stores
    // them, or composited over the background when it keeps no alpha.
    std::vector<float> rgba;
    if (picture.is_float()) {
        rgba = picture.floats;
    } else {
        const float full = static_cast<float>(picture.ints.max_value());
        rgba.resize(picture.ints.rgba.size());
        for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = picture.ints.rgba[i] / full;
    }
    if (format.premultiplied) PremultiplyFloats(rgba);
    std::vector<float> pixels;
    if (channels == 4) {
        // rgba is not used again, so moving it avoids a second copy of the whole frame.
        pixels = std::move(rgba);
    } else {
        pixels.resize(rgba.size() / 4 * 3);
        for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
            const float a = std::clamp(rgba[i + 3], 0.0f, 1.0f);
            // Colour 0.8 at alpha 0.25 over a background of 1.0 gives 0.2 + 0.75 = 0.95. The clamp
            // on alpha keeps both weights between 0 and 1.
            for (int c = 0; c < 3; ++c) pixels[o + c] = rgba[i + c] * a + options.background[c] * (1.0f - a);
        }
    }

    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(format.library);
    if (!out) throw std::runtime_error("cannot write " + path + ": this build has no " + format.name + " writer");
    OIIO::Filesystem::IOVecOutput memory;
    out->set_ioproxy(&memory);
    OIIO::ImageSpec config_spec = desc;
    // The pixels are handed over as floats and the library converts them to out_desc. The first
    // failing step skips the rest, and close counts as a step because a writer may complete its
    // output only there.
    const bool ok = out->open(path, config_spec) && out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) &&
                    out->close();
    // The writer holds a pointer to memory, which is declared after it and so would be destroyed
    // before it. Resetting here ends the writer while the proxy still exists.
    out.reset();
    ClearImageLibraryErrors();
    if (!ok) throw std::runtime_error("cannot write " + path + ": the " + std::string(format.name) +
                                      " writer refused this picture");
    // Encoded in memory first: the writers seek, and standard output and FIFOs cannot.
    const std::vector<unsigned char> &bytes = memory.buffer();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        throw std::runtime_error("cannot write " + path + ": " + ErrnoText(errno));
    }
}

}  // namespace kevra
