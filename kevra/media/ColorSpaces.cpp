/*
 * Works out by name which colour space a picture's pixels are in as input, in the world and in the
 * output, and converts them where two names differ. ConvertInput takes a picture into the world's
 * space, and ConvertWorldForVideo takes a world into the video's; both hand their samples to
 * ConvertPicture, which runs the image module over them on several threads. The functions that
 * choose a space depend on their arguments alone, so equal settings and descriptions give equal
 * answers at each stage.
 */
#include "media/ColorSpaces.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <thread>
#include <vector>

#include "base/Errors.h"
#include "media/MediaModule.h"
#include "pixels/Quantize.h"

namespace kevra {
namespace {

std::string Lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char may hold for
    // non-ASCII bytes, hence the cast.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

constexpr uint32_t kLinearGamma = 100000;  // PNG's gAMA of a linear file
constexpr uint32_t kSrgbGamma = 45455;     // the gAMA PNG pairs with its sRGB chunk

}  // namespace

void ParseColorspaceOption(const std::string &text, ColorSettings *settings) {
    const std::size_t colon = text.find(':');
    // The size test refuses a lone ":", where both sides would be empty; an empty text already
    // fails for want of a colon. "acescg:" passes and leaves the output empty.
    if (colon == std::string::npos || text.find(':', colon + 1) != std::string::npos || text.size() == 1) {
        throw UsageError("--colorspace: '" + text + "' is not IN:OUT (either may be left out, as IN: or :OUT)");
    }
    settings->input = text.substr(0, colon);
    settings->output = text.substr(colon + 1);
}

bool IsLinearSpace(const std::string &space) {
    const std::string s = Lower(space);
    return s == "linear" || s == "scene_linear" || s == "acescg" || s == "aces2065-1" || s.rfind("lin_", 0) == 0 ||
           s.find("linear") != std::string::npos;
}

std::string StatedSpace(const ColorDescription &color) {
    if (!color.space.empty()) return color.space;
    if (color.gamma == kLinearGamma && color.srgb_intent < 0) return kLinearSpace;
    return kSrgbSpace;
}

std::string InputSpace(const ColorSettings &settings, const ColorDescription &color) {
    return settings.input.empty() ? StatedSpace(color) : settings.input;
}

std::string WorldSpace(const ColorSettings &settings, const ColorDescription &color) {
    if (settings.linear_light && !settings.raw) return kLinearSpace;
    return InputSpace(settings, color);
}

std::string OutputSpace(const ColorSettings &settings, const std::string &world_space, bool linear_format) {
    if (settings.raw) return world_space;
    if (!settings.output.empty()) return settings.output;
    // A world already of the format's kind keeps its own name: "acescg" goes to EXR as "acescg",
    // while the same world going to PNG becomes sRGB.
    if (IsLinearSpace(world_space) == linear_format) return world_space;
    return linear_format ? kLinearSpace : kSrgbSpace;
}

ColorDescription DescriptionFor(const ColorDescription &input, const std::string &space, bool converted) {
    ColorDescription out;
    if (!converted) {
        out = input;
        out.space = space;
        // The file's own statement travels with the values it describes; a
        // chunk-less PNG said nothing, and neither does its output.
        const bool png_statement = input.gamma != 0 || input.srgb_intent >= 0 || !input.icc_profile.empty();
        // What falls through is a space named by the reader or by --colorspace for an input
        // without PNG chunks; the lines at the end add PNG's values for it.
        if (png_statement || (input.space.empty() && space == StatedSpace(input))) return out;
    } else {
        // Only the pixels' size, place, orientation and timing survive: the
        // profile and chunks described the values before conversion.
        out.has_pixel_size = input.has_pixel_size;
        out.pixels_per_unit_x = input.pixels_per_unit_x;
        out.pixels_per_unit_y = input.pixels_per_unit_y;
        out.pixel_unit = input.pixel_unit;
        out.has_window = input.has_window;
        out.data_x = input.data_x, out.data_y = input.data_y;
        out.display_x = input.display_x, out.display_y = input.display_y;
        out.display_width = input.display_width, out.display_height = input.display_height;
        out.orientation = input.orientation;
        out.has_timecode = input.has_timecode;
        std::copy(input.timecode, input.timecode + 2, out.timecode);
        std::copy(input.frames_per_second, input.frames_per_second + 2, out.frames_per_second);
        out.space = space;
    }
    // PNG's own words for the space, where it has them.
    if (space == kSrgbSpace) {
        out.srgb_intent = 0;  // perceptual
        out.gamma = kSrgbGamma;
    } else if (IsLinearSpace(space)) {
        out.gamma = kLinearGamma;
    }
    return out;
}

void ConvertPicture(Picture &picture, const std::string &from, const std::string &to, const std::string &config) {
    const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    const bool ints = !picture.is_float();
    const float full = ints ? static_cast<float>(picture.ints.max_value()) : 1.0f;
    if (ints) {
        picture.floats.resize(pixels * 4);
        for (std::size_t i = 0; i < pixels * 4; ++i) picture.floats[i] = picture.ints.rgba[i] / full;
    }
    // Bands of pixels on threads: a 4K frame's conversion alone would
    // otherwise take longer than its render. As many as a frame of the run
    // has cores; with one, the calling thread converts them all.
    const std::size_t kBand = 1 << 16;
    // Rounded up, so that the last band may be short: 3840 x 2160 pixels make 127 bands, the last
    // of 36864 pixels.
    const std::size_t bands = (pixels + kBand - 1) / kBand;
    // Capped at the bands, so that no worker is idle. An empty picture has neither bands nor
    // workers, and convert(0) then finds nothing to do.
    const std::size_t workers =
        std::min<std::size_t>(bands, static_cast<std::size_t>(std::max(ImageLibraryThreads(), 1)));
    const MediaApi &media = ImageMedia();
    std::vector<std::exception_ptr> errors(workers);
    auto convert = [&](std::size_t w) {
        try {
            // Worker w steps through the bands by the number of workers: with 8 of them, worker 1
            // takes bands 1, 9, 17 and so on. No two share a band, so the samples need no lock.
            for (std::size_t b = w; b < bands; b += workers) {
                const std::size_t first = b * kBand, count = std::min(kBand, pixels - first);
                media.convert_colors(config, from, to, picture.floats.data() + first * 4, count);
            }
        } catch (...) {
            // An exception leaving a thread's function would end the program, so each worker keeps
            // its own in a slot no other writes.
            errors[w] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(convert, w);
    convert(0);
    // The threads hold errors and picture by reference, so they must end before an error is
    // rethrown.
    for (std::thread &t : threads) t.join();
    for (const std::exception_ptr &e : errors) {
        if (e) std::rethrow_exception(e);
    }
    if (!ints) return;
    if (IsLinearSpace(to)) {
        // The result stays in picture.floats under the type kHalf, and the integer samples are
        // given up. picture.ints.color is not touched here, so it still describes the values
        // before conversion.
        picture.type = SampleType::kHalf;
        picture.ints.rgba.clear();
        picture.ints.rgba.shrink_to_fit();
        return;
    }
    for (std::size_t i = 0; i < pixels * 4; ++i) {
        const float v = picture.floats[i];
        picture.ints.rgba[i] = QuantizeSample(v, full);
    }
    picture.floats.clear();
    picture.floats.shrink_to_fit();
}

bool InputNeedsConversion(const ColorSettings &settings, const ColorDescription &color) {
    // Only names are compared: with linear_light an "acescg" input is converted to "linear",
    // though both count as linear. With raw the two names are the same, so nothing is converted.
    return WorldSpace(settings, color) != InputSpace(settings, color);
}

void ConvertInput(Picture &picture, const ColorSettings &settings) {
    const ColorDescription &color = picture.ints.color;
    if (!InputNeedsConversion(settings, color)) return;
    ConvertPicture(picture, InputSpace(settings, color), WorldSpace(settings, color), settings.config);
}

std::string VideoSpace(const ColorSettings &settings, const ColorDescription &input) {
    std::string world = WorldSpace(settings, input);
    if (settings.raw) return world;
    if (!settings.output.empty()) return settings.output;
    if (!IsLinearSpace(world)) return world;
    const std::string in = InputSpace(settings, input);
    // With linear_light an sRGB input has a linear world and goes back to sRGB; an input already
    // in "linear" has no encoded space to return to and becomes Rec709.
    return settings.linear_light && !IsLinearSpace(in) ? in : kRec709Space;
}

void ConvertWorldForVideo(simhost::World &world, const ColorDescription &input, const ColorSettings &settings) {
    const std::string from = WorldSpace(settings, input), to = VideoSpace(settings, input);
    if (from == to) return;
    // Through a float picture of the world, and back at the world's depth.
    const bool floats = world.depth() == simhost::Depth::kFloat;
    // Full value is 255 in an 8-bit world and 32768, not 65535, in a 16-bit one.
    const float full = world.depth() == simhost::Depth::k8 ? 255.0f : 32768.0f;
    // For a float picture ConvertPicture works in place and returns before its integer steps, so
    // float_at reads the result whatever the target space.
    Picture picture = MakePicture(world.width(), world.height(), SampleType::kFloat);
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            float *p = picture.float_at(x, y);
            if (floats) {
                const PF_PixelFloat &w = world.pxf(x, y);
                p[0] = w.red, p[1] = w.green, p[2] = w.blue, p[3] = w.alpha;
            } else if (world.depth() == simhost::Depth::k8) {
                const PF_Pixel &w = world.px8(x, y);
                p[0] = w.red / full, p[1] = w.green / full, p[2] = w.blue / full, p[3] = w.alpha / full;
            } else {
                const PF_Pixel16 &w = world.px16(x, y);
                p[0] = w.red / full, p[1] = w.green / full, p[2] = w.blue / full, p[3] = w.alpha / full;
            }
        }
    }
    ConvertPicture(picture, from, to, settings.config);
    // The negated test sends NaN to 0 along with negative values, so the casts below stay defined.
    // At 8 bits 0.5 gives 127.5, rounded to 128; at 16 bits it gives 16384.
    auto quantize = [full](float v) { return !(v > 0.0f) ? 0.0f : v >= 1.0f ? full : std::round(v * full); };
    // Alpha filled the picture's fourth sample but is not copied back, so the world keeps its own
    // exactly. Float worlds take the colours unclamped.
    for (A_long y = 0; y < world.height(); ++y) {
        for (A_long x = 0; x < world.width(); ++x) {
            const float *p = picture.float_at(x, y);
            if (floats) {
                PF_PixelFloat &w = world.pxf(x, y);
                w.red = p[0], w.green = p[1], w.blue = p[2];
            } else if (world.depth() == simhost::Depth::k8) {
                PF_Pixel &w = world.px8(x, y);
                w.red = static_cast<A_u_char>(quantize(p[0])), w.green = static_cast<A_u_char>(quantize(p[1]));
                w.blue = static_cast<A_u_char>(quantize(p[2]));
            } else {
                PF_Pixel16 &w = world.px16(x, y);
                w.red = static_cast<A_u_short>(quantize(p[0])), w.green = static_cast<A_u_short>(quantize(p[1]));
                w.blue = static_cast<A_u_short>(quantize(p[2]));
            }
        }
    }
}

void CheckColorSettings(const ColorSettings &settings) {
    if (!settings.config.empty()) {
        std::ifstream probe(settings.config);
        if (!probe) throw UsageError("--ocio: cannot read " + settings.config + " (give the path of a config.ocio)");
    }
    if (settings.raw && (!settings.input.empty() || !settings.output.empty() || settings.linear_light)) {
        throw UsageError("--raw converts nothing: give it without --colorspace and --linear-light");
    }
    for (const std::string *space : {&settings.input, &settings.output}) {
        if (space->empty()) continue;
        try {
            // The module's runtime_error becomes a UsageError that names the option; exceptions of
            // other kinds pass through.
            ImageMedia().check_color_space(settings.config, *space);
        } catch (const std::runtime_error &e) {
            throw UsageError(std::string("--colorspace: ") + e.what());
        }
    }
}

}  // namespace kevra
