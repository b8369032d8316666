#include "base/Errors.h"
#include "media/ImageFile.h"
#include "media/oiio/ImageFileLibrary.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

#include "media/oiio/ColorLibrary.h"
#include "media/oiio/EncodedImage.h"
#include "media/ImageMetadata.h"
#include "media/oiio/ImageOpen.h"
#include "media/LibraryLog.h"
#include "simhost/Limits.h"

namespace kevra {
namespace {

using simhost::kMaxLayerSide;
constexpr int kBandRows = 64;  // rows decoded at once from a file of scanlines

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

// The layer whose R, G, B and A are rendered (--layer); empty: the
// file's first channels. Set before any file is read.
std::string g_layer;

// The channel of the name, or -1.
int ChannelNamed(const OIIO::ImageSpec &desc, const std::string &name) {
    for (int i = 0; i < desc.nchannels && i < static_cast<int>(desc.channelnames.size()); ++i) {
        if (desc.channelnames[static_cast<std::size_t>(i)] == name) return i;
    }
    return -1;
}

// The layers the file's channel names show ("diffuse" of "diffuse.R").
std::string LayerList(const OIIO::ImageSpec &desc) {
    std::vector<std::string> layers;
    for (const std::string &name : desc.channelnames) {
        const std::size_t dot = name.rfind('.');
        const std::string layer = dot == std::string::npos ? "" : name.substr(0, dot);
        if (!layer.empty() && std::find(layers.begin(), layers.end(), layer) == layers.end()) layers.push_back(layer);
    }
    std::string list;
    for (const std::string &l : layers) list += (list.empty() ? "" : ", ") + l;
    return list.empty() ? "none but its first channels" : list;
}

ChannelMap MapChannels(const OIIO::ImageSpec &desc, const std::string &path = std::string()) {
    ChannelMap map;
    if (!g_layer.empty()) {
        for (int c = 0; c < 3; ++c) map.rgb[c] = ChannelNamed(desc, g_layer + "." + "RGB"[c]);
        map.alpha = ChannelNamed(desc, g_layer + ".A");
        if (map.alpha < 0) map.alpha = ChannelNamed(desc, "A");  // layers often share the file's alpha
        if (map.rgb[0] < 0 || map.rgb[1] < 0 || map.rgb[2] < 0) {
            throw std::runtime_error(path + " has no layer " + g_layer + " with " + g_layer +
                                     ".R, .G and .B (its layers: " + LayerList(desc) + ")");
        }
        return map;
    }
    const int n = desc.nchannels;
    map.alpha = desc.alpha_channel >= 0 && desc.alpha_channel < n ? desc.alpha_channel : -1;
    if (map.alpha < 0 && n == 2) map.alpha = 1;  // grey + alpha
    if (n >= 3 && map.alpha != 0 && map.alpha != 1 && map.alpha != 2) {
        map.rgb[0] = 0, map.rgb[1] = 1, map.rgb[2] = 2;
    } else if (n >= 4 && map.alpha >= 0 && map.alpha < 3) {
        // Alpha among the first three: colour from the others, in order.
        int c = 0;
        for (int i = 0; i < n && c < 3; ++i) {
            if (i != map.alpha) map.rgb[c++] = i;
        }
    }
    // One or two channels: grey in every colour.
    return map;
}

std::unique_ptr<ImageMetadata> MetadataOf(const OIIO::ImageSpec &desc, const char *format) {
    auto metadata = std::make_unique<ImageMetadata>();
    metadata->format = format != nullptr ? format : "";
    metadata->attributes = desc.extra_attribs;
    return metadata;
}

// Attributes that describe how the input file was laid out rather than what
// its pixels mean: the output decides these for itself.
bool IsLayoutAttribute(const std::string &name) {
    static const char *const kLayout[] = {"oiio:BitsPerSample",
                                          "oiio:UnassociatedAlpha",
                                          "oiio:subimages",
                                          "oiio:Movie",
                                          "tiff:RowsPerStrip",
                                          "tiff:PhotometricInterpretation",
                                          "tiff:PlanarConfiguration",
                                          "tiff:Compression",
                                          "planarconfig",
                                          "openexr:chunkCount",
                                          "openexr:lineOrder",
                                          "compression",
                                          "dpx:Packing",
                                          "dpx:Encoding",
                                          "dpx:ImageDescriptor",
                                          "dpx:Transfer",
                                          "jpeg:subsampling",
                                          "png:compressionLevel",
                                          "targa:alpha_type",
                                          "tiff:ExtraSamples"};
    for (const char *layout : kLayout) {
        if (name == layout) return true;
    }
    return false;
}

}  // namespace

namespace {

// Rows [y0, y0 + rows) of channels [0, channels) into band, as `type`: by
// scanlines, or for a tiled file by whole rows of tiles (bands then start
// on a tile row and are a tile row high, or end at the image's bottom).
bool ReadBand(OIIO::ImageInput &in, const OIIO::ImageSpec &desc, int y0, int rows, int channels, OIIO::TypeDesc type,
              void *band) {
    if (desc.tile_width > 0) {
        return in.read_tiles(0, 0, desc.x, desc.x + desc.width, desc.y + y0, desc.y + y0 + rows, desc.z, desc.z + 1, 0,
                             channels, type, band);
    }
    return in.read_scanlines(0, 0, desc.y + y0, desc.y + y0 + rows, desc.z, 0, channels, type, band);
}

// Rows decoded at once: a row of tiles, else kBandRows scanlines.
int BandRows(const OIIO::ImageSpec &desc) { return desc.tile_width > 0 ? desc.tile_height : kBandRows; }

// Refuses, before any pixel is decoded, an image kevra cannot render: no
// picture, larger than the host's layers, tiles far beyond the image, or
// more pixels than the memory budget holds.
void CheckImageSize(const ImageSource &source, const OpenedImage &image, std::size_t memory_budget) {
    const OIIO::ImageSpec &desc = image.input->spec();
    const std::string &path = source.path;
    const int w = desc.width, h = desc.height;
    const bool tiles_ok = desc.tile_width == 0 || (desc.tile_height > 0 && desc.tile_depth <= 1);
    if (w <= 0 || h <= 0 || desc.nchannels <= 0 || desc.depth > 1 || !tiles_ok) {
        FailRead(source, " holds no picture kevra can render");
    }
    if (w > kMaxLayerSide || h > kMaxLayerSide) {
        throw std::runtime_error(path + " is " + std::to_string(w) + " x " + std::to_string(h) +
                                 ", larger than the host's largest layer (" + std::to_string(kMaxLayerSide) +
                                 " pixels a side): scale it down first");
    }
    // A tile may be larger than the image, but not absurdly: the reader
    // allocates a whole tile however few of its pixels the image has.
    constexpr int kLargestTileSide = 2048;
    if (desc.tile_width > std::max(w, kLargestTileSide) || desc.tile_height > std::max(h, kLargestTileSide)) {
        throw std::runtime_error(path + " is a damaged " + image.format->title + " file: its tiles are " +
                                 std::to_string(desc.tile_width) + " x " + std::to_string(desc.tile_height) +
                                 ", for an image of " + std::to_string(w) + " x " + std::to_string(h));
    }
    const std::size_t need =
        static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * PictureBytesPerPixel(TypeOf(desc));
    if (need > memory_budget) {
        throw std::runtime_error(path + " is " + std::to_string(w) + " x " + std::to_string(h) + " and needs " +
                                 std::to_string(need >> 20) + " MiB, beyond the memory budget of " +
                                 std::to_string(memory_budget >> 20) + " MiB (--memory sets it)");
    }
}

// The picture's header, metadata and colour description, with no samples
// yet: storage grows as rows decode.
Picture EmptyPicture(OIIO::ImageInput &in, const ChannelMap &map) {
    const OIIO::ImageSpec &desc = in.spec();
    const SampleType type = TypeOf(desc);
    Picture picture;
    picture.type = type;
    picture.width = desc.width;
    picture.height = desc.height;
    picture.had_alpha = map.alpha >= 0;
    picture.metadata = MetadataOf(desc, in.format_name());
    picture.ints.color = FileColorDescription(desc, in.format_name(), type);
    for (int i = 0; i < desc.nchannels && i < static_cast<int>(desc.channelnames.size()); ++i) {
        if (i != map.rgb[0] && i != map.rgb[1] && i != map.rgb[2] && i != map.alpha) {
            picture.other_channels.push_back(desc.channelnames[static_cast<std::size_t>(i)]);
        }
    }
    picture.ints.width = desc.width;
    picture.ints.height = desc.height;
    picture.ints.bits = type == SampleType::k16 ? 16 : 8;
    return picture;
}

// A band of decoded rows as the file holds them: `channels` samples a pixel
// of `type`, the picture's channels at `map`'s places.
struct DecodedBand {
    const unsigned char *data;
    OIIO::TypeDesc type;
    int channels;
    ChannelMap map;
    bool premultiplied;  // integer colour to be made straight
};

// Stores the band's rows from row y0 on as the picture's straight RGBA
// samples, growing its storage to them. The band comes by value: a local
// copy, which the compiler need not read again after each store.
void StoreBand(DecodedBand band, int y0, int rows, Picture &picture) {
    const int w = picture.width;
    const bool floats = picture.is_float();
    const float full = picture.ints.bits == 16 ? 65535.0f : 255.0f;
    const std::size_t row_samples = static_cast<std::size_t>(w) * 4;
    // Storage follows the rows decoded, never the header's size alone.
    const std::size_t end = row_samples * static_cast<std::size_t>(y0 + rows);
    if (floats)
        picture.floats.resize(end);
    else
        picture.ints.rgba.resize(end);
    const ChannelMap &map = band.map;
    for (int r = 0; r < rows; ++r) {
        const std::size_t out_row = row_samples * static_cast<std::size_t>(y0 + r);
        for (int x = 0; x < w; ++x) {
            const std::size_t in_px =
                (static_cast<std::size_t>(r) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) *
                static_cast<std::size_t>(band.channels);
            auto sample = [&](int c) -> float {
                const unsigned char *at = band.data + (in_px + static_cast<std::size_t>(c)) * band.type.size();
                if (band.type == OIIO::TypeDesc::FLOAT) {
                    float v;
                    std::memcpy(&v, at, sizeof v);
                    return v;
                }
                if (band.type == OIIO::TypeDesc::UINT16) {
                    uint16_t v;
                    std::memcpy(&v, at, sizeof v);
                    return v;
                }
                return *at;
            };
            float px[4] = {sample(map.rgb[0]), sample(map.rgb[1]), sample(map.rgb[2]),
                           map.alpha >= 0 ? sample(map.alpha) : (floats ? 1.0f : full)};
            const std::size_t o = out_row + static_cast<std::size_t>(x) * 4;
            if (floats) {
                std::copy(px, px + 4, picture.floats.begin() + static_cast<std::ptrdiff_t>(o));
                continue;
            }
            if (band.premultiplied) {
                // Straight colour from premultiplied integers, rounded, within range.
                for (int c = 0; c < 3; ++c) {
                    px[c] = px[3] > 0 ? std::min(full, std::round(px[c] * full / px[3])) : px[c];
                }
            }
            for (std::size_t c = 0; c < 4; ++c) picture.ints.rgba[o + c] = static_cast<uint16_t>(px[c]);
        }
    }
}

Picture DecodeImage(const ImageSource &source, std::size_t memory_budget) {
    OpenedImage image = OpenImage(source);
    OIIO::ImageInput &in = *image.input;
    const std::string &path = source.path;
    const OIIO::ImageSpec desc = in.spec();
    CheckImageSize(source, image, memory_budget);
    const int w = desc.width, h = desc.height;
    const ChannelMap map = MapChannels(desc, path);
    // Only the channels the picture takes are decoded, however many the file has.
    const int n = std::max({map.rgb[0], map.rgb[1], map.rgb[2], map.alpha}) + 1;
    // EXR always stores colour premultiplied, TIFF unless it says otherwise
    // (the reader reports which); the other formats store it straight.
    const std::string library = in.format_name();
    const bool premultiplied = map.alpha >= 0 && (library == "openexr" || library == "tiff") &&
                               desc.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;

    Picture picture = EmptyPicture(in, map);
    const bool floats = picture.is_float();
    const OIIO::TypeDesc band_type = floats                    ? OIIO::TypeDesc::FLOAT
                                     : picture.ints.bits == 16 ? OIIO::TypeDesc::UINT16
                                                               : OIIO::TypeDesc::UINT8;
    const int band_rows = BandRows(desc);
    const std::size_t band_bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(n) * band_type.size() *
                                   static_cast<std::size_t>(std::min(band_rows, h));
    if (band_bytes > memory_budget) {
        throw std::runtime_error(path + "'s tiles are " + std::to_string(desc.tile_width) + " x " +
                                 std::to_string(desc.tile_height) +
                                 ", a row of which needs more than the memory budget of " +
                                 std::to_string(memory_budget >> 20) + " MiB (--memory sets it)");
    }
    std::vector<unsigned char> band(band_bytes);
    const DecodedBand decoded{band.data(), band_type, n, map, premultiplied};
    for (int y0 = 0; y0 < h; y0 += band_rows) {
        const int rows = std::min(band_rows, h - y0);
        // Some readers note a short read without failing the call: either is an error.
        if (!ReadBand(in, desc, y0, rows, n, band_type, band.data()) || !in.geterror().empty()) {
            FailRead(source, " is a damaged or truncated " + std::string(image.format->title) +
                                 " file: its pixels cannot be decoded past row " + std::to_string(y0));
        }
        StoreBand(decoded, y0, rows, picture);
    }
    in.close();
    ClearImageLibraryErrors();
    if (floats && premultiplied) UnpremultiplyFloats(picture.floats);
    return picture;
}

// --quality, --exr-compression and --bits, for the formats they are for.
void ApplyEncodeOptions(OIIO::ImageSpec &desc, const FileFormat &format, const WriteOptions &options) {
    const std::string library = format.library;
    if (options.quality > 0 && (library == "jpeg" || library == "webp")) {
        desc.attribute("Compression", library + ":" + std::to_string(options.quality));
        desc.attribute("CompressionQuality", options.quality);
    }
    if (!options.exr_compression.empty() && library == "openexr")
        desc.attribute("compression", options.exr_compression);
    if (options.bits > 0 && library == "dpx") {
        // 8 bits in bytes, the others in 16-bit samples packed as DPX packs them.
        desc.set_format(options.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
        desc.attribute("oiio:BitsPerSample", options.bits);
    }
}

}  // namespace

ImageHeader LibraryReadHeader(const std::string &path) {
    OpenedImage image = OpenImage(ImageSource{path});
    const OIIO::ImageSpec &desc = image.input->spec();
    ImageHeader header;
    header.width = desc.width;
    header.height = desc.height;
    header.type = TypeOf(desc);
    header.alpha = MapChannels(desc, path).alpha >= 0;
    ReadFrameRate(desc, image.input->format_name(), header.frames_per_second);
    image.input->close();
    ClearImageLibraryErrors();
    return header;
}

void LibrarySetLayer(const std::string &layer) { g_layer = layer; }

Picture LibraryReadImage(const std::string &path, std::size_t memory_budget) {
    return DecodeImage(ImageSource{path}, memory_budget);
}

Picture LibraryReadImageBytes(const std::string &name, const unsigned char *data, std::size_t size,
                              std::size_t memory_budget) {
    return DecodeImage(ImageSource{name, data, size}, memory_budget);
}

void LibraryEncodeImage(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                        const WriteOptions &options) {
    SilenceImageLibrary();
    const SampleType out_type = WrittenSampleType(format, picture.type);
    const OIIO::TypeDesc out_desc = out_type == SampleType::k8      ? OIIO::TypeDesc::UINT8
                                    : out_type == SampleType::k16   ? OIIO::TypeDesc::UINT16
                                    : out_type == SampleType::kHalf ? OIIO::TypeDesc::HALF
                                                                    : OIIO::TypeDesc::FLOAT;
    const int channels = format.alpha ? 4 : 3;
    OIIO::ImageSpec desc(picture.width, picture.height, channels, out_desc);
    if (channels == 4) desc.alpha_channel = 3;
    if (picture.metadata) {
        for (const OIIO::ParamValue &p : picture.metadata->attributes) {
            if (!IsLayoutAttribute(p.name().string())) desc.attribute(p.name(), p.type(), p.data());
        }
    }
    LabelColors(desc, picture.ints.color, format.library);
    if (picture.metadata) {
        KeepDpxEncoding(desc, picture.metadata->attributes, picture.metadata->format, picture.ints.color,
                        format.library);
    }
    if (!format.premultiplied) desc.attribute("oiio:UnassociatedAlpha", 1);
    ApplyEncodeOptions(desc, format, options);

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
        pixels = std::move(rgba);
    } else {
        pixels.resize(rgba.size() / 4 * 3);
        for (std::size_t i = 0, o = 0; i < rgba.size(); i += 4, o += 3) {
            const float a = std::clamp(rgba[i + 3], 0.0f, 1.0f);
            for (std::size_t c = 0; c < 3; ++c) pixels[o + c] = rgba[i + c] * a + options.background[c] * (1.0f - a);
        }
    }

    // Encoded in memory first: the writers seek, and standard output and
    // FIFOs cannot; and checked there, so that a file no reader opens is
    // never written.
    const std::vector<unsigned char> bytes = EncodeImageBytes(path, format, desc, pixels.data());
    CheckEncodedImage(bytes, path, format, desc);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) {
        throw std::runtime_error("cannot write " + path + ": " + ErrnoText(errno));
    }
}

}  // namespace kevra
