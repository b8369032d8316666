#include "media/oiio/ColorLibrary.h"

#include <OpenImageIO/color.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "media/ColorSpaceNames.h"
#include "pixels/PixelAspect.h"

namespace kevra {
namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char matters: std::tolower is undefined for a negative char, which a
    // UTF-8 byte can be.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The readers' names for the spaces kevra knows, and kevra's name of each.
std::string KnownSpace(const std::string &stated) {
    // An empty result means "not recognised", and callers test for it. Folding case lets the
    // "Linear" that LabelColors writes come back as kLinearSpace.
    const std::string s = Lower(stated);
    if (s == "linear" || s == "scene_linear") return kLinearSpace;
    if (s == "srgb") return kSrgbSpace;
    if (s == "rec709") return kRec709Space;
    return "";
}

// The attribute naming an EXR's colour space when it is not linear.
constexpr const char *kExrSpaceAttribute = "colorSpace";

// A config, read once for the run; the built-in one when neither --ocio
// nor $OCIO names a file.
struct Config {
    std::unique_ptr<OIIO::ColorConfig> config;
    std::string name;   // for messages
    std::string error;  // why it cannot be used; empty: it can
    // Keyed by the (from, to) names as the caller gave them, before Resolve, so a repeated
    // conversion skips the name search too.
    std::map<std::pair<std::string, std::string>, OIIO::ColorProcessorHandle> processors;
};

// Guards g_configs and the contents of each Config. ConfigFor and Resolve take no lock themselves:
// ProcessorFor and LibraryCheckColorSpace hold it around them.
std::mutex g_mutex;
std::map<std::string, std::unique_ptr<Config>> g_configs;

// The caller must hold g_mutex. A config that cannot be read is cached with its error, so later
// calls get the same answer without reading the file again. Entries are never erased, so the
// reference stays good after the lock is released.
Config &ConfigFor(const std::string &path) {
    std::unique_ptr<Config> &slot = g_configs[path];
    if (slot) return *slot;
    slot = std::make_unique<Config>();
    const char *env = std::getenv("OCIO");
    // An $OCIO that is set but empty counts as unset.
    const bool named = !path.empty() || (env != nullptr && *env != '\0');
    slot->name = !path.empty() ? "the OpenColorIO config " + path
                 : named       ? "the OpenColorIO config " + std::string(env) + " (from $OCIO)"
                               : "kevra's built-in set of colour spaces";
    slot->config = std::make_unique<OIIO::ColorConfig>(path);
    // Without a file the library reports the missing path: the built-in
    // spaces are what kevra asked for then.
    const std::string error = slot->config->geterror();
    // A named config must load without a message and hold at least one space; for the built-in one
    // the message is dropped.
    if (named && (!error.empty() || slot->config->getNumColorSpaces() == 0)) {
        slot->error = "cannot read " + slot->name + " (fix it, or name another with --ocio)";
    }
    return *slot;
}

// The config's own name for a space: the name itself, a role, any case, and
// for kevra's own names the usual names studio configs give them.
std::string Resolve(const Config &c, const std::string &space) {
    // Tries each candidate in turn and returns the first the config has, so the order of the lists
    // below is the order of preference. Throws when none matches; it never returns an empty name.
    const std::vector<std::string> names = c.config->getColorSpaceNames();
    auto find = [&](const std::string &want) -> std::string {
        for (const std::string &n : names) {
            // Exact spelling goes first over the whole list, so a config with both "rec709" and
            // "Rec709" gives the one asked for rather than whichever it lists first.
            if (n == want) return n;
        }
        for (const std::string &n : names) {
            if (Lower(n) == Lower(want)) return n;
        }
        // Roles come last: a space bearing the wanted name wins over a role of that name.
        if (const char *role = c.config->getColorSpaceNameByRole(want); role != nullptr && *role != '\0') return role;
        return "";
    };
    std::vector<std::string> candidates = {space};
    // For kevra's own names the list replaces the plain name. With a config that has "sRGB -
    // Texture" and "sRGB - Display" but neither "sRGB" nor "srgb_tx" as a space or role,
    // kSrgbSpace resolves to "sRGB - Texture".
    if (space == kLinearSpace)
        candidates = {"linear", "scene_linear", "lin_srgb", "Linear Rec.709 (sRGB)", "Utility - Linear - sRGB"};
    if (space == kSrgbSpace)
        candidates = {"sRGB", "srgb_tx", "sRGB - Texture", "Utility - sRGB - Texture", "sRGB - Display"};
    if (space == kRec709Space)
        candidates = {"Rec709", "rec709", "Rec.1886 Rec.709 - Display", "Utility - Rec.709 - Camera"};
    for (const std::string &candidate : candidates) {
        std::string found = find(candidate);
        if (!found.empty()) return found;
    }
    std::string list;
    for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
    throw std::runtime_error(c.name + " has no colour space '" + space + "' (it has " + list +
                             "): name the input's and the output's with --colorspace IN:OUT");
}

OIIO::ColorProcessorHandle ProcessorFor(const std::string &path, const std::string &from, const std::string &to) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Config &c = ConfigFor(path);
    if (!c.error.empty()) throw std::runtime_error(c.error);
    // This inserts an empty handle for a new pair. If Resolve throws or no processor can be made,
    // the handle stays empty and the next call tries again.
    OIIO::ColorProcessorHandle &processor = c.processors[{from, to}];
    if (!processor) {
        processor = c.config->createColorProcessor(Resolve(c, from), Resolve(c, to));
        // Takes the library's message off the config so that it does not linger; the exception
        // below words the failure in kevra's terms.
        c.config->geterror();
        if (!processor) {
            throw std::runtime_error(c.name + " has no conversion from " + from + " to " + to +
                                     " (choose others with --colorspace IN:OUT, or --raw)");
        }
    }
    // The handle is a shared pointer, so the caller can go on using the processor once the lock is
    // gone.
    return processor;
}

// Frame rates a file may state, as --fps takes them.
bool IsFrameRate(double fps) { return fps >= 0.001 && fps <= 1000.0; }

// The rate a DPX states as a float: within 0.02% of an NTSC rate (23.976,
// 23.98, 29.97, 59.94) the rate it stands for (24000/1001, ...), else the
// simplest fraction near it (25, 12.5 as 25/2). False for none (an
// undefined field is all ones, a NaN).
bool DpxFrameRate(float stated, int rate[2]) {
    const double fps = stated;
    if (!IsFrameRate(fps)) return false;
    if (const double ntsc = std::round(fps * 1.001); std::fabs(fps * 1.001 - ntsc) <= 2e-4 * ntsc) {
        rate[0] = static_cast<int>(ntsc) * 1000, rate[1] = 1001;
        return true;
    }
    const std::optional<PixelAspect> near = PixelAspectNear(fps);
    if (!near) return false;
    rate[0] = static_cast<int>(near->num), rate[1] = static_cast<int>(near->den);
    return true;
}

}  // namespace

// EXR's framesPerSecond; DPX's film header's rate, else its television header's.
void ReadFrameRate(const OIIO::ImageSpec &desc, const std::string &format, int rate[2]) {
    if (const OIIO::ParamValue *fps = desc.find_attribute("FramesPerSecond", OIIO::TypeRational);
        fps != nullptr && format == "openexr") {
        const int *stated = static_cast<const int *>(fps->data());
        if (stated[0] > 0 && stated[1] > 0 && IsFrameRate(static_cast<double>(stated[0]) / stated[1])) {
            const int g = std::gcd(stated[0], stated[1]);
            rate[0] = stated[0] / g, rate[1] = stated[1] / g;
        }
    }
    if (format != "dpx") return;
    for (const char *name : {"dpx:FrameRate", "dpx:TemporalFrameRate"}) {
        const OIIO::ParamValue *fps = desc.find_attribute(name, OIIO::TypeFloat);
        if (fps != nullptr && DpxFrameRate(*static_cast<const float *>(fps->data()), rate)) return;
    }
}

ColorDescription FileColorDescription(const OIIO::ImageSpec &desc, const std::string &format, SampleType type) {
    ColorDescription color;
    if (const OIIO::ParamValue *icc = desc.find_attribute("ICCProfile");
        icc != nullptr && icc->type().basetype == OIIO::TypeDesc::UINT8 && icc->datasize() > 0) {
        const auto *bytes = static_cast<const uint8_t *>(icc->data());
        color.icc_profile.assign(bytes, bytes + icc->datasize());
    }
    // A pixel aspect other than square (EXR's PixelAspectRatio, DPX's, TIFF's resolutions).
    if (const std::optional<PixelAspect> aspect = PixelAspectNear(desc.get_float_attribute("PixelAspectRatio", 1.0f));
        aspect && aspect->num != aspect->den) {
        SetPixelAspect(&color, *aspect);
    }
    // Windows: an EXR's always, another format's when its pixels are offset.
    if (format == "openexr" || desc.x != 0 || desc.y != 0 || desc.full_x != 0 || desc.full_y != 0 ||
        desc.full_width != desc.width || desc.full_height != desc.height) {
        color.has_window = true;
        color.data_x = desc.x, color.data_y = desc.y;
        color.display_x = desc.full_x, color.display_y = desc.full_y;
        color.display_width = desc.full_width, color.display_height = desc.full_height;
    }
    color.orientation = desc.get_int_attribute("Orientation", 1);
    if (const OIIO::ParamValue *timecode = desc.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode)) {
        color.has_timecode = true;
        std::memcpy(color.timecode, timecode->data(), sizeof color.timecode);
    }
    ReadFrameRate(desc, format, color.frames_per_second);
    color.space = KnownSpace(desc.get_string_attribute("oiio:ColorSpace"));
    if (const std::string named = desc.get_string_attribute(kExrSpaceAttribute);
        format == "openexr" && !named.empty()) {
        color.space = KnownSpace(named).empty() ? named : KnownSpace(named);
    }
    if (format == "dpx" && Lower(desc.get_string_attribute("dpx:Transfer")) == "linear") color.space = kLinearSpace;
    if (color.space.empty()) {
        const bool floats = type == SampleType::kHalf || type == SampleType::kFloat;
        const bool linear = format == "openexr" || format == "hdr" || (format == "tiff" && floats);
        color.space = linear ? kLinearSpace : kSrgbSpace;
    }
    return color;
}

void LabelColors(OIIO::ImageSpec &desc, const ColorDescription &color, const std::string &format) {
    desc.erase_attribute("ICCProfile");
    if (!color.icc_profile.empty()) {
        desc.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(color.icc_profile.size())),
                       color.icc_profile.data());
    }
    if (const std::optional<PixelAspect> aspect = PixelAspectOf(color)) {
        desc.attribute("PixelAspectRatio", static_cast<float>(aspect->value()));
    }
    if (format == "openexr" && color.has_window && color.display_width > 0 && color.display_height > 0) {
        desc.x = color.data_x, desc.y = color.data_y;
        desc.full_x = color.display_x, desc.full_y = color.display_y;
        desc.full_width = color.display_width, desc.full_height = color.display_height;
    }
    // The input's orientation, or 1 once applied (--auto-orient).
    if (desc.find_attribute("Orientation") != nullptr || color.orientation != 1) {
        desc.attribute("Orientation", color.orientation);
    }
    // EXR's timeCode and DPX's, from the input or a video's frame.
    if (color.has_timecode) desc.attribute("smpte:TimeCode", OIIO::TypeTimeCode, color.timecode);
    if (const int *rate = color.frames_per_second; rate[0] > 0 && rate[1] > 0) {
        if (format == "openexr") desc.attribute("FramesPerSecond", OIIO::TypeRational, rate);
        if (format == "dpx") {
            const float fps = static_cast<float>(rate[0]) / static_cast<float>(rate[1]);
            desc.attribute("dpx:FrameRate", fps);
            desc.attribute("dpx:TemporalFrameRate", fps);
        }
    }
    desc.erase_attribute(kExrSpaceAttribute);
    if (color.space.empty()) return;
    // OpenImageIO's readers and writers know linear data as "Linear".
    desc.attribute("oiio:ColorSpace", color.space == kLinearSpace ? std::string("Linear") : color.space);
    // EXR has no word for a transfer, and its reader takes every file for
    // linear: any other space is named in an attribute of its own.
    if (format == "openexr" && color.space != kLinearSpace) desc.attribute(kExrSpaceAttribute, color.space);
}

namespace {

// The space a DPX transfer implies: linear light, else display-encoded values.
const char *DpxTransferSpace(const std::string &transfer) {
    return Lower(transfer) == "linear" ? kLinearSpace : kSrgbSpace;
}

}  // namespace

// The encoder leaves these attributes out when it copies the input's, so they are fetched here
// from the original list. It applies the write options afterwards, which lets --bits replace the
// depth kept here.
void KeepDpxEncoding(OIIO::ImageSpec &desc, const OIIO::ParamValueList &input, const std::string &input_format,
                     const ColorDescription &color, const std::string &format) {
    if (format != "dpx" || input_format != "dpx") return;
    auto find = [&](const char *name) -> const OIIO::ParamValue * {
        for (const OIIO::ParamValue &p : input) {
            if (p.name() == name) return &p;
        }
        return nullptr;
    };
    // The type is checked before the cast because data() is an untyped pointer.
    if (const OIIO::ParamValue *bits = find("oiio:BitsPerSample"); bits != nullptr && bits->type() == OIIO::TypeInt) {
        const int b = *static_cast<const int *>(bits->data());
        // A 10-bit input written as 8-bit samples fails the format test and does not keep its 10.
        if ((b == 10 || b == 12) && desc.format == OIIO::TypeDesc::UINT16) desc.attribute("oiio:BitsPerSample", b);
    }
    if (const OIIO::ParamValue *transfer = find("dpx:Transfer");
        transfer != nullptr && transfer->type() == OIIO::TypeString) {
        // A string attribute's data is a pointer to the characters' pointer, hence the double
        // indirection.
        const std::string t = *static_cast<const char *const *>(transfer->data());
        // A linear DPX converted to sRGB drops its "linear" transfer, which would no longer
        // describe the values.
        if (color.space.empty() || color.space == DpxTransferSpace(t)) desc.attribute("dpx:Transfer", t);
    }
}

void LibraryConvertColors(const std::string &config, const std::string &from, const std::string &to, float *rgba,
                          std::size_t pixels) {
    const OIIO::ColorProcessorHandle processor = ProcessorFor(config, from, to);
    constexpr std::size_t kRun = 1 << 20;  // pixels the library takes in one call
    for (std::size_t first = 0; first < pixels; first += kRun) {
        // Runs keep the count within an int: 2,500,000 pixels go as 1,048,576, 1,048,576 and
        // 402,848.
        const int count = static_cast<int>(std::min(kRun, pixels - first));
        // Each run is passed as an image one row high. Strides are in bytes, while the offset into
        // rgba counts floats, four to a pixel.
        processor->apply(rgba + first * 4, count, 1, 4, sizeof(float), 4 * sizeof(float),
                         static_cast<OIIO::stride_t>(count) * 4 * sizeof(float));
    }
}

// Only whether Resolve throws matters here, so its result is dropped and no processor is built.
void LibraryCheckColorSpace(const std::string &config, const std::string &space) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Config &c = ConfigFor(config);
    if (!c.error.empty()) throw std::runtime_error(c.error);
    Resolve(c, space);
}

}  // namespace kevra
