/*
 * Turns a command line into one run of the effect and an exit status. RunCli first picks the
 * module path out of the raw arguments and loads the module, because the controls it declares
 * become options, and then parses what stands before "--". Option values stay text in
 * RenderOptions until BuildSettings, BuildRequest and the video functions turn them into settings,
 * a frame request or a VideoRun. RunRender then sends the run down the image path or the video
 * path, while RunPlan plans the same image run and renders nothing. Errors travel as exceptions to
 * RunCli, which prints one line and picks the status.
 */
#include "cli/Cli.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "cli/HugePageMalloc.h"
#include "cli/ImageOutputOptions.h"
#include "media/ColorSpaces.h"
#include "media/MediaModule.h"
#include "pixels/Orientation.h"
#include "settings/Controls.h"
#include "base/Errors.h"
#include "base/Interrupt.h"
#include "base/MadeFolders.h"
#include "settings/FramePattern.h"
#include "frames/FrameFiles.h"
#include "frames/StreamInput.h"
#include "media/ImageFile.h"
#include "pixels/Picture.h"
#include "media/Video.h"
#include "run/VideoRender.h"
#include "cli/Info.h"
#include "cli/Plan.h"
#include "run/CgroupLimits.h"
#include "run/MemoryBudget.h"
#include "frames/OutputClash.h"
#include "cli/OptionSpelling.h"
#include "png/Png.h"
#include "run/Renderer.h"
#include "settings/Sequence.h"
#include "frames/TestCard.h"
#include "settings/Values.h"
#include "cli/Version.h"
#include "simhost/SimHost.h"

namespace kevra {
namespace {

// --module is needed before the options exist, since the controls come from
// the module: it is picked out of the arguments first.
std::string ModuleArgument(int argc, char **argv) {
    // The scan stops at "--", where ArgumentsAfterDashes also ends the options, so an input named
    // --module after it is left alone. The first match decides which module is loaded;
    // CheckOptionValues later refuses a second one. A --module that ends the line has no value to
    // take, so the default path is used until the parser reports the missing value.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") break;
        if (arg == "--module" && i + 1 < argc) return argv[i + 1];
        // The prefix is nine characters long, so substr(9) is what follows the equals sign:
        // "--module=/a/Kevra.so" gives "/a/Kevra.so".
        if (arg.rfind("--module=", 0) == 0) return arg.substr(9);
    }
    return simhost::DefaultModulePath();
}

// The module, and the controls it declares for a 100 x 100 layer (so that a
// point's default in pixels reads as percent of the layer).
struct Effect {
    // LoadEffect leaves either a module and an empty load_error, or no module and the reason in
    // load_error. RunCommand relies on this when it throws load_error because module is null.
    std::unique_ptr<simhost::Module> module;
    std::string load_error;
    // Stays empty when the module did not load, and then no control options are declared.
    std::vector<ControlSpec> controls;
};

// Why the module at path could not be loaded, in kevra's words: the system
// loader's own message names its internals (a missing ELF header, a symbol
// version), not what the user can do about it.
std::string ModuleLoadError(const std::string &path) {
    const std::string what = "cannot load the effect module " + path + ": ";
    const std::string fix = " (reinstall kevra, or give --module the path of a Kevra.so)";
    struct stat st;
    // errno is read right after the call that failed. Both message parts are built before the
    // calls, so no string work comes between and changes it.
    if (stat(path.c_str(), &st) != 0) return what + ErrnoText(errno) + fix;
    if (S_ISDIR(st.st_mode)) return what + "it is a folder" + fix;
    if (access(path.c_str(), R_OK) != 0) return what + ErrnoText(errno) + fix;
    // Reached when the file exists, is no folder and can be read, yet the loader refused it.
    return what + "it is not an effect module this system can load" + fix;
}

// A failure is returned inside the Effect instead of thrown, so that help, --version and the card
// command still work without a module.
Effect LoadEffect(const std::string &path) {
    Effect effect;
    // The reason is found again in kevra's own words, never the loader's.
    effect.module = simhost::Module::Load(path, nullptr);
    if (!effect.module) {
        effect.load_error = ModuleLoadError(path);
        return effect;
    }
    simhost::Host host(*effect.module);
    if (host.GlobalSetup() != PF_Err_NONE || host.ParamsSetup(100, 100) != PF_Err_NONE) {
        effect.load_error = path + ": the effect failed to declare its controls";
        // Drops a module that loaded but could not be set up, so that a null module and a filled
        // load_error keep going together.
        effect.module.reset();
        return effect;
    }
    effect.controls = ControlsFromDeclared(host.declared());
    return effect;
}

// The options render and demo share. Values stay text until checked, so
// that every message names its option.
struct RenderOptions {
    // Stays empty for demo, which declares no input. For render and plan it may be filled after
    // parsing, by TakeArgumentsAfterDashes.
    std::string input;
    std::string output;
    // The defaults for fps and size are text as well and go through the same parsers as typed
    // values. An empty text does not prove that an option was left out; where that matters, Given
    // tells.
    std::string depth, pixel_aspect, downsample, fps = "30", jobs, memory, start, end, frames, size = "320x240";
    std::string shot, first_out;
    bool skip_existing = false;
    std::string format, canvas, background, codec, crf, bitrate, profile, pix_fmt,
        audio;  // outputs: see AddOutputOptions
    std::string compression = "default";
    ImageOutputOptions image;      // --quality, --exr-compression, --bits
    std::string colorspace, ocio;  // colour: see AddColorOptions
    std::string layer;             // --layer
    bool auto_orient = false;
    bool raw = false, linear_light = false;
    bool keep_size = false;
    bool quiet = false;
    CLI::Option *fps_option = nullptr;
    // CLI11 is handed references to the values in this map and writes to them while it parses. A
    // std::map keeps its elements in place as others are added; a container that moves them would
    // leave those references dangling.
    std::map<std::string, std::string> controls;  // by option name
    std::map<std::string, CLI::Option *> control_options;
    // Set by AddRenderOptions, and Given needs it. A copy of the struct, as RunPlan makes, points
    // to the same command and still answers for the parsed line.
    CLI::App *command = nullptr;  // render or demo

    // Whether the option was on the command line (an empty value counts).
    bool Given(const std::string &name) const {
        // An option this command does not declare gives null and counts as not given. That lets
        // shared code ask about --start or --shot for demo, which has neither.
        const CLI::Option *opt = command->get_option_no_throw(name);
        return opt != nullptr && opt->count() > 0;
    }
};

// The default of a point is printed with percent signs although the module declares pixels: on the
// 100 x 100 layer used by LoadEffect, pixel 50 is 50%.
std::string ControlHelp(const ControlSpec &c) {
    const std::string keys = c.can_vary ? "; or keys VALUE@TIME,..." : "";
    switch (c.kind) {
        case ControlKind::kFixedSlider:
            return c.name + ", " + FormatNumber(c.valid_min) + " to " + FormatNumber(c.valid_max) + " (default " +
                   FormatNumber(c.default_value) + ")" + keys;
        case ControlKind::kCheckbox:
            return c.name + ", on or off (default " + (c.default_on ? "on" : "off") + ")" + keys;
        case ControlKind::kPoint:
            return c.name + ", X,Y in layer pixels or percent (default " + FormatNumber(c.default_x) + "%," +
                   FormatNumber(c.default_y) + "%)" + keys;
        case ControlKind::kColor: return c.name + ", '#RRGGBB', '#RGB' or a CSS name like tomato" + keys;
    }
    return c.name;
}

std::string ControlValueName(const ControlSpec &c) {
    switch (c.kind) {
        case ControlKind::kFixedSlider: return "N";
        case ControlKind::kCheckbox: return "on|off";
        case ControlKind::kPoint: return "X,Y";
        case ControlKind::kColor: return "'#RRGGBB'";
    }
    return "VALUE";
}

// The formats, codecs and canvas of the output.
void AddOutputOptions(CLI::App *sub, RenderOptions &o) {
    sub->add_option("--format", o.format,
                    "Image format, whatever the output's name (" + WrittenFormatNames() +
                        "), or a video container for -o - (nut, y4m, mkv)")
        ->type_name("NAME")
        ->group("Output");
    sub->add_option("--canvas", o.canvas,
                    "Place every frame in this rectangle of layer pixels (default for sequences and video: one "
                    "holding every frame's output)")
        ->type_name("WxH[+X+Y]")
        ->group("Output");
    sub->add_option("--codec", o.codec,
                    "Video codec: prores, ffv1, vp9, png, h264, h265, dnxhr, rawvideo, y4m (default: the container's)")
        ->type_name("NAME")
        ->group("Output");
    sub->add_option("--profile", o.profile,
                    "Profile of prores (4444, 4444xq, hq, standard, lt, proxy) or dnxhr (hq, lb, sq, hqx, 444)")
        ->type_name("NAME")
        ->group("Output");
    sub->add_option("--pix-fmt", o.pix_fmt, "Video pixel format, as FFmpeg names it (yuv420p, yuv422p10le, ...)")
        ->type_name("NAME")
        ->group("Output");
    sub->add_option("--crf", o.crf, "Constant quality for h264, h265 and vp9 (lower is better)")
        ->type_name("N")
        ->group("Output");
    sub->add_option("--bitrate", o.bitrate, "Video bit rate, like 8M or 2500k")->type_name("RATE")->group("Output");
    sub->add_option("--audio", o.audio,
                    "A video input's audio: copy, aac (transcoded) or none (default: copied where the container "
                    "takes it, else transcoded to AAC)")
        ->type_name("copy|aac|none")
        ->group("Output");
    sub->add_option("--background", o.background,
                    "Colour alpha is composited over where the output keeps none, JPEG, h264, h265 (default black)")
        ->type_name("'#RRGGBB'")
        ->group("Output");
}

// How colours are converted between the files and the effect.
void AddColorOptions(CLI::App *sub, RenderOptions &o) {
    sub->add_option("--colorspace", o.colorspace,
                    "Colour spaces of the input and the output, either left out for the default (EXR and float "
                    "TIFF linear, other formats sRGB), like sRGB:linear or :ACEScg")
        ->type_name("IN:OUT")
        ->group("Colour");
    sub->add_option("--ocio", o.ocio,
                    "OpenColorIO config whose spaces --colorspace names (default: $OCIO, else "
                    "built-in linear, sRGB and Rec709)")
        ->type_name("FILE")
        ->group("Colour");
    sub->add_option("--layer", o.layer,
                    "The layer of an EXR whose channels NAME.R, NAME.G, NAME.B (and NAME.A, else A) are rendered "
                    "(default: R, G, B, A; the other channels are named in a note)")
        ->type_name("NAME");
    sub->add_flag("--auto-orient", o.auto_orient,
                  "Turn a still image as its EXIF orientation says before rendering (default: render it as stored "
                  "and keep the orientation in the output)");
    sub->add_flag("--raw", o.raw, "Convert no colours: the output holds the input's values, labelled as what they are")
        ->group("Colour");
    sub->add_flag("--linear-light", o.linear_light,
                  "Render on linearized values and encode the result again, so that the effect's filtering averages "
                  "light (renders at float bits unless --depth says otherwise)")
        ->group("Colour");
}

// Binds the options of one command to o. CLI11 keeps references to the fields, so o must stay
// where it is until the command has run, and each command needs a RenderOptions of its own. When
// plan is set it decides the input and output options, and -o is then optional.
void AddRenderOptions(CLI::App *sub, RenderOptions &o, const std::vector<ControlSpec> &controls, bool demo,
                      bool plan = false) {
    o.command = sub;
    if (plan) {
        sub->add_option("input", o.input, "Input image or a pattern like frames/in_%04d.exr")->type_name("INPUT");
        sub->add_option("-o,--output", o.output,
                        "The output render would write, when its format or --skip-existing matters (default: PNG)")
            ->type_name("OUTPUT");
    } else if (demo) {
        sub->add_option("-o,--output", o.output, "Output PNG or pattern (default kevra-demo.png)")->type_name("PATH");
        sub->add_option("--size", o.size, "Size of the test card (default 320x240)")->type_name("WxH");
    } else {
        // Required, but checked by RunCli: it may also follow "--".
        sub->add_option("input", o.input,
                        "Input image or video, a pattern like frames/in_%04d.exr, or - for a PNG on standard input")
            ->type_name("INPUT");
        // Because this option is required, a line without it fails in the parser with a
        // RequiredError, which ParseErrorMessage puts into words.
        sub->add_option("-o,--output", o.output,
                        "Output image or video (by its extension), or a pattern like out/out_%04d.png")
            ->required()
            ->type_name("OUTPUT");
    }
    sub->add_option("--depth", o.depth, "Render at 8, 16 or float bits (default: the input's)")
        ->type_name("8|16|float");
    sub->add_option("--pixel-aspect", o.pixel_aspect,
                    "Pixel aspect ratio handed to the effect (default: the input's, else 1/1)")
        ->type_name("N/D");
    sub->add_option("--downsample", o.downsample,
                    "Downsampling factors in x and y, as at draft resolution (default 1/1)")
        ->type_name("X/Y");
    sub->add_flag("--keep-size", o.keep_size,
                  "Place the result in a canvas of the input's size at the layer's position");
    // The demo draws its single picture itself, so there are no input frames to pick a first or
    // last one from.
    if (!demo) {
        sub->add_option("--start", o.start,
                        "First frame: an input pattern's frame number, or a video's frame from 0 or its timecode "
                        "HH:MM:SS:FF (default: the first)")
            ->type_name("N|TIMECODE");
        sub->add_option("--end", o.end, "Last frame, as --start counts it (default: the last)")
            ->type_name("N|TIMECODE");
    }
    sub->add_option("--frames", o.frames,
                    "Number of frames (a still is rendered this many times), or the frames to render: 1001-1100, "
                    "1001-1100x2 (every second), 1001,1005,1010-1020")
        ->type_name("N|RANGE");
    if (!demo) {
        sub->add_option("--shot", o.shot,
                        "The whole shot the frames belong to, when this run sees only part of it (default: the files "
                        "present; a still's --frames)")
            ->type_name("FIRST-LAST");
        sub->add_option("--first-out", o.first_out, "Output frame number of the shot's first frame (default: its own)")
            ->type_name("N");
        sub->add_flag("--skip-existing", o.skip_existing, "Keep frames whose output file exists; render the others");
    }
    // The option is kept because its text cannot tell a typed "--fps 30" from the default "30".
    // Its count can, and that decides what RunFps and VideoRun are told about the rate being
    // given.
    o.fps_option = sub->add_option("--fps", o.fps,
                                   "Frame rate, for times given in seconds (default 30; a video's own, or the rate "
                                   "EXR/DPX frames state)")
                       ->type_name("R");
    sub->add_option("-j,--jobs", o.jobs,
                    "Frames rendered at once (default: the CPUs this process may run on, within its cgroup's quota)")
        ->type_name("N");
    sub->add_option("--memory", o.memory,
                    "Memory the frames rendered at once may take together, like 4G (default: half the machine's)")
        ->type_name("BYTES");
    sub->add_option("--compression", o.compression,
                    "PNG compression: fast, default (about as small as libpng's default) or small")
        ->type_name("fast|default|small");
    sub->add_flag("-q,--quiet", o.quiet, "No progress bar");
    AddOutputOptions(sub, o);
    AddImageOutputOptions(sub, o.image);
    AddColorOptions(sub, o);
    for (const ControlSpec &c : controls) {
        // The index creates the map entry that the option then writes to. ControlSettings looks up
        // the same keys with at(), so each control needs an entry in both maps.
        CLI::Option *opt = sub->add_option("--" + c.option, o.controls[c.option], ControlHelp(c));
        opt->type_name(ControlValueName(c))->group("Controls (as the effect declares them)");
        o.control_options[c.option] = opt;
    }
}

simhost::Depth ParseDepth(const std::string &text) {
    if (text == "8") return simhost::Depth::k8;
    if (text == "16") return simhost::Depth::k16;
    // "32" is taken as another spelling of float, though the help and the error message name just
    // the three main ones.
    if (text == "float" || text == "32") return simhost::Depth::kFloat;
    throw UsageError("--depth: '" + text + "' is not 8, 16 or float");
}

// Runs a parser on an option's text; its ValueError becomes a usage error
// that names the option.
template <typename Parse>
auto Checked(const char *option, Parse parse) -> decltype(parse()) {
    // For --canvas 10x10+5 the user reads "--canvas: '10x10+5' is not WxH or WxH+X+Y". Exceptions
    // other than ValueError pass through unchanged, so a failure that is not about the text keeps
    // its own kind.
    try {
        return parse();
    } catch (const ValueError &e) {
        throw UsageError(std::string(option) + ": " + e.what());
    }
}

// WxH[+X+Y]: a size, and where its top-left corner lies in layer pixels
// (either offset may be negative, as -X or +-X).
Canvas ParseCanvas(const std::string &text) {
    // The first sign ends the size. "640x480+10-20" splits into the size 640x480 and the rest
    // "+10-20", which gives left 10 and top -20. Without a sign, substr takes the whole text and
    // the canvas starts at 0,0.
    const std::size_t sign = text.find_first_of("+-");
    const Size size = ParseSize(text.substr(0, sign), kMaxLayerSide * 4);
    Canvas canvas{0, 0, size.width, size.height};
    if (sign == std::string::npos) return canvas;
    std::string rest = text.substr(sign);
    // The search for the second offset has to skip the signs of the first. In "+-10+5" the second
    // character is a sign too, so the search starts at 2 and finds the plus at 4, giving -10 and
    // 5. In "+10+5" it starts at 1 and finds the plus at 3. For a rest of just "+", rest[1] is the
    // string's terminating null, which may be read.
    const std::size_t second = rest.find_first_of("+-", rest[1] == '-' || rest[1] == '+' ? 2 : 1);
    if (second == std::string::npos) throw ValueError("'" + text + "' is not WxH or WxH+X+Y");
    auto offset = [&](std::string part) {
        // A minus among the leading signs makes the offset negative, so "-10" and "+-10" mean the
        // same. The signs are then cut off and the bare number is checked, which gives both
        // directions the same limit.
        const bool negative = part.find('-') != std::string::npos;
        part.erase(0, part.find_first_not_of("+-"));
        const int64_t v = ParseInteger(part, 0, kMaxLayerSide * 4);
        return static_cast<int>(negative ? -v : v);
    };
    canvas.left = offset(rest.substr(0, second));
    canvas.top = offset(rest.substr(second));
    return canvas;
}

// A colour given while Set Color stays off paints nothing: said once, as a
// warning, since the render itself is what was asked for.
void WarnAboutUnusedColor(const std::vector<ControlSetting> &controls) {
    const ControlSetting *color = nullptr;
    bool set_color_on = false;
    for (const ControlSetting &s : controls) {
        if (s.control->kind == ControlKind::kColor) color = &s;
        if (s.control->option == "set-color") {
            // One key that turns Set Color on is enough to keep the warning away: with off@0,on@2
            // the colour is used for part of the shot.
            for (const ControlKey &k : s.keys) set_color_on = set_color_on || k.on;
        }
    }
    if (color != nullptr && !set_color_on) {
        std::fprintf(stderr, "kevra: warning: --%s has no effect unless --set-color is on\n",
                     color->control->option.c_str());
    }
}

// --format naming a video container for standard output (-o - --format nut).
bool IsVideoFormat(const RenderOptions &o) {
    // VideoContainerFor takes a file name, so the format is dressed up as one: nut becomes
    // "-.nut". This holds just for standard output; with a named file, --format is checked as an
    // image format.
    return IsStdStream(o.output) && !o.format.empty() && VideoContainerFor("-." + o.format) != nullptr;
}

// .mov, .mp4 and .mxf seek back to finish their index, which a pipe cannot:
// refused before anything renders (standard output redirected to a file seeks).
void RefuseSeekingContainerOnPipe(const std::string &format) {
    // Call this after IsVideoFormat has said yes for the same format. VideoContainerFor then
    // returned a container, whereas a std::string must not be built from null.
    const std::string muxer = VideoContainerFor("-." + format);
    if (muxer != "mov" && muxer != "mp4" && muxer != "mxf") return;
    struct stat st {};
    // A regular file behind standard output can seek, so "> out.mov" goes on. A pipe, a terminal
    // or a failed fstat ends in the refusal below.
    if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) return;
    throw UsageError("--format " + format + ": ." + format +
                     " files seek back to finish and standard output here cannot: give --format nut, y4m or mkv "
                     "for a pipe, or -o FILE");
}

// --depth, --pixel-aspect, --downsample, --keep-size and --canvas: what the
// host gives the effect and the output's size.
void SetFrameGeometry(const RenderOptions &o, RenderSettings *settings) {
    // Without --depth the setting stays unset, and BuildSettings tests exactly that before it
    // picks float for --linear-light.
    if (o.Given("--depth")) settings->depth = ParseDepth(o.depth);
    if (o.Given("--pixel-aspect")) {
        // The ratio goes three ways: to the effect, as a mark that the user chose it, and to the
        // options the output is written with. They must change together, or the file would state
        // another shape than the one rendered.
        const Ratio r = Checked("--pixel-aspect", [&] { return ParseRatio(o.pixel_aspect, 1000000); });
        settings->pixel_aspect = PF_RationalScale{static_cast<A_long>(r.num), static_cast<A_u_long>(r.den)};
        settings->pixel_aspect_given = true;
        settings->output.pixel_aspect = PixelAspect{static_cast<int64_t>(r.num), static_cast<int64_t>(r.den)};
    }
    if (o.Given("--downsample")) {
        const Ratio r = Checked("--downsample", [&] { return ParseRatio(o.downsample, 1000); });
        // The slash here separates two factors and is no fraction. "2/3" means 1/2 in x and 1/3 in
        // y, while a lone "2" means 1/2 in both, so y must then take the numerator.
        const bool one = o.downsample.find('/') == std::string::npos;
        settings->downsample_x = PF_RationalScale{1, static_cast<A_u_long>(r.num)};
        settings->downsample_y = PF_RationalScale{1, static_cast<A_u_long>(one ? r.num : r.den)};
    }
    settings->keep_size = o.keep_size;
    // An empty --canvas text counts as not given here, unlike the options tested with Given.
    if (!o.canvas.empty()) {
        if (o.keep_size) throw UsageError("--canvas and --keep-size each choose the output's size: give one");
        const Canvas canvas = Checked("--canvas", [&] { return ParseCanvas(o.canvas); });
        settings->canvas = canvas;
    }
}

// --format, --background, the encoders' options and the colour options.
void SetFrameWriting(const RenderOptions &o, FrameWriteOptions *output) {
    // A video container such as nut is no image format and would not belong in output->format.
    // RunVideoRender puts it in the VideoRun instead.
    if (!o.format.empty() && !IsVideoFormat(o)) {
        try {
            // The plain runtime_error is turned into a UsageError because RunCli gives the two
            // different exit statuses, and a wrong format name is a usage error.
            CheckFrameFormat(o.format);
        } catch (const std::runtime_error &e) {
            throw UsageError(e.what());
        }
        output->format = o.format;
    }
    if (!o.background.empty()) {
        // The 8-bit channels are scaled to 0 to 1 by dividing by 255: tomato, which is #FF6347,
        // becomes about 1, 0.388 and 0.278.
        const PF_Pixel bg = Checked("--background", [&] { return ParseColor(o.background); });
        output->background[0] = bg.red / 255.0f;
        output->background[1] = bg.green / 255.0f;
        output->background[2] = bg.blue / 255.0f;
    }
    output->encoding = CheckImageOutputOptions(o.image, o.output, o.format);
    ColorSettings &color = output->color;
    if (o.Given("--colorspace")) ParseColorspaceOption(o.colorspace, &color);
    color.config = o.ocio;
    color.raw = o.raw;
    color.linear_light = o.linear_light;
    // Checked last, when the spaces, the config and both flags are in place, so that the check
    // sees them in combination.
    CheckColorSettings(color);
}

// --auto-orient and --layer: how the input is read.
void SetInputReading(const RenderOptions &o, bool demo, RenderSettings *settings) {
    settings->auto_orient = o.auto_orient;
    // The demo has no input text to parse, so the pattern test is left out for it.
    if (o.auto_orient && !demo && FramePattern::Parse(o.input)) {
        throw UsageError("--auto-orient applies to a still image, not to a sequence");
    }
    if (o.Given("--layer")) {
        // The dot separates layer and channel in an EXR channel name, so "diffuse.R" names a
        // channel and is refused, while "diffuse" is taken.
        if (o.layer.empty() || o.layer.find('.') != std::string::npos) {
            throw UsageError("--layer: '" + o.layer + "' is not a layer's name (like diffuse, for diffuse.R)");
        }
        // The layer is set on the shared image reader and not in settings, so it must happen
        // before an input image is opened. BuildSettings runs ahead of the reading in both
        // RunRender and RunPlan.
        ImageMedia().set_layer(o.layer);
    }
}

// --fps, --jobs, --compression, --quiet and --memory: how the run goes.
void SetRunning(const RenderOptions &o, RenderSettings *settings) {
    // Parsed whether given or not, since the default is text too. For an image run,
    // PrepareImageRun may replace the result with the rate the frames state.
    settings->fps = Checked("--fps", [&] { return ParseFps(o.fps); });
    // A typed value must lie between 1 and 4096. Without one, as many frames run at once as this
    // process has CPUs, the same number that cores records.
    settings->jobs = !o.Given("--jobs")
                         ? AvailableCpus()
                         : static_cast<int>(Checked("--jobs", [&] { return ParseInteger(o.jobs, 1, 4096); }));
    settings->cores = AvailableCpus();
    // Until a run shares them out: the image library's threads follow the
    // CPUs this process may use, not the machine's.
    SetImageLibraryThreads(settings->cores);
    if (!ParsePngCompression(o.compression, &settings->output.png_compression)) {
        throw UsageError("--compression: '" + o.compression + "' is not fast, default or small");
    }
    // The bar needs a terminal on standard error; redirected to a log file it stays off even
    // without --quiet.
    settings->progress = !o.quiet && isatty(STDERR_FILENO) != 0;
    settings->memory_budget =
        !o.Given("--memory") ? DefaultMemoryBudget() : Checked("--memory", [&] { return ParseMemory(o.memory); });
}

// The controls given, in the module's order; the demo's lean unless given.
std::vector<ControlSetting> ControlSettings(const RenderOptions &o, const Effect &effect, bool demo) {
    std::vector<ControlSetting> settings;
    for (const ControlSpec &c : effect.controls) {
        // at() throws for a control without an option, so effect must be the one whose controls
        // DeclareCommands was given.
        const CLI::Option *opt = o.control_options.at(c.option);
        std::string text;
        // A typed control wins over the demo's own values, and a control that is neither typed nor
        // set by the demo gets no entry in the result.
        if (opt->count() > 0) {
            text = o.controls.at(c.option);
        } else if (demo && c.option == "kevra") {
            text = "30";  // the demo leans, and tilts since Stretching is off
        } else if (demo && c.option == "stretching") {
            text = "off";
        } else {
            continue;
        }
        try {
            // ParseSetting sees the text alone. What depends on the layer's size or the frame rate
            // is checked later by CheckSetting in PrepareImageRun.
            settings.push_back(ParseSetting(c, text));
        } catch (const std::runtime_error &e) {
            throw UsageError(e.what());
        }
    }
    return settings;
}

RenderSettings BuildSettings(const RenderOptions &o, const Effect &effect, bool demo) {
    RenderSettings settings;
    // A bare pointer: the Effect keeps owning the module and must outlive these settings. RunCli
    // holds it for the whole run.
    settings.module = effect.module.get();
    SetFrameGeometry(o, &settings);
    SetFrameWriting(o, &settings.output);
    SetInputReading(o, demo, &settings);
    // Must follow SetFrameGeometry and SetFrameWriting, which fill in the two values tested. An
    // explicit --depth 8 is kept even with --linear-light.
    if (settings.output.color.linear_light && !settings.depth) settings.depth = simhost::Depth::kFloat;
    SetRunning(o, &settings);
    settings.controls = ControlSettings(o, effect, demo);
    WarnAboutUnusedColor(settings.controls);
    return settings;
}

SequenceRequest BuildRequest(const RenderOptions &o) {
    SequenceRequest request;
    request.input = o.input;
    request.output = o.output;
    // Fields are set just for options that were given, so that PlanSequence can tell "from the
    // first frame" from a typed number.
    if (o.Given("--start"))
        request.start = Checked("--start", [&] { return ParseInteger(o.start, 0, kMaxFrameNumber); });
    if (o.Given("--end")) request.end = Checked("--end", [&] { return ParseInteger(o.end, 0, kMaxFrameNumber); });
    if (o.Given("--frames")) {
        // The one option has two meanings: "--frames 24" is a count and sets frames, while
        // "--frames 1001-1100x2" lists the frames and sets range. One of the two fields is filled,
        // not both.
        if (IsFrameRangeList(o.frames)) {
            request.range = Checked("--frames", [&] { return ParseFrameRangeList(o.frames); });
        } else {
            request.frames = Checked("--frames", [&] { return ParseInteger(o.frames, 1, kMaxRangeFrames); });
        }
    }
    if (o.Given("--shot")) request.shot = Checked("--shot", [&] { return ParseFrameSpan(o.shot); });
    if (o.Given("--first-out")) {
        request.first_out = Checked("--first-out", [&] { return ParseInteger(o.first_out, 0, kMaxFrameNumber); });
    }
    request.skip_existing = o.skip_existing;
    return request;
}

// Refuses outputs that are inputs of the run (see OutputClash.h).
void CheckNotInputs(const std::vector<FrameJob> &jobs) {
    // The lists cover the whole run instead of comparing each job with itself, so that a frame
    // written over the input of another frame is seen too, such as job 1 writing the f_2.png that
    // job 2 reads.
    std::vector<std::string> inputs, outputs;
    for (const FrameJob &job : jobs) {
        inputs.push_back(job.input);
        outputs.push_back(job.output);
    }
    RefuseOutputsThatAreInputs(inputs, outputs);
}

// The encoder's options, for an output that is no video.
void RefuseVideoOptions(const RenderOptions &o) {
    // Being on the command line is what counts, so one of these options is refused even when its
    // value is empty.
    for (const char *option : {"--codec", "--crf", "--bitrate", "--profile", "--pix-fmt", "--audio"}) {
        if (o.Given(option)) {
            throw UsageError(std::string(option) +
                             " applies to video outputs (.mov, .mp4, .mkv, .webm, .mxf, .nut, .y4m)");
        }
    }
}

AudioMode ParseAudioMode(const std::string &text) {
    if (text == "copy") return AudioMode::kCopy;
    if (text == "aac") return AudioMode::kAac;
    if (text == "none") return AudioMode::kNone;
    throw UsageError("--audio: '" + text + "' is not copy, aac or none");
}

// The encoder's options and what a video output carries over.
void SetVideoEncoding(const RenderOptions &o, const RenderSettings &settings, VideoRun *run) {
    run->fps_given = o.fps_option != nullptr && o.fps_option->count() > 0;
    run->video.codec = o.codec;
    run->video.crf = o.crf;
    run->video.bitrate = o.bitrate;
    run->video.profile = o.profile;
    run->video.pix_fmt = o.pix_fmt;
    if (o.Given("--audio")) run->video.audio.mode = ParseAudioMode(o.audio);
    std::copy(settings.output.background, settings.output.background + 3, run->video.background);
    // Notes go to standard error because with "-o -" standard output carries the video itself, and
    // a line of text would corrupt it.
    run->video.note = [](const std::string &text) { std::fprintf(stderr, "kevra: note: %s\n", text.c_str()); };
}

// A video input and the frames of it the run renders.
void SetVideoInput(const RenderOptions &o, VideoRun *run) {
    // Refused here instead of ignored, since the user would otherwise get a video without the
    // filtering asked for.
    if (o.linear_light) {
        throw UsageError("--linear-light applies to image inputs: a video's frames render as they are decoded");
    }
    if (o.Given("--shot")) throw UsageError("--shot applies to images: a video input is its own shot");
    run->input_video = o.input;
    // IsVideoInput has already read the first bytes of the stream to recognise it, and a pipe does
    // not give them twice. They are taken over here along with the stream; a later step tells a
    // stream from a file by its descriptor not being negative.
    if (IsStreamInput(o.input)) run->input_stream = TakeStreamInputHead(o.input);
    // These stay text, unlike in BuildRequest, because they may be timecodes, and a timecode names
    // a frame just at a known rate: 00:00:02:00 is frame 48 at 24 frames a second.
    run->start = o.start;
    run->end = o.end;
    run->frames = o.frames;
    if (o.Given("--first-out")) {
        run->first_out = Checked("--first-out", [&] { return ParseInteger(o.first_out, 0, kMaxFrameNumber); });
    }
    run->skip_existing = o.skip_existing;
}

// The video or the frame pattern the run writes, checked before anything
// is read or rendered.
void SetVideoRunOutput(const RenderOptions &o, bool video_out, VideoRun *run) {
    // A video is written as one file, so there are no separate frames to keep or to number. If
    // both options are given, the message names --skip-existing.
    if (video_out && (o.skip_existing || o.Given("--first-out"))) {
        throw UsageError(std::string(o.skip_existing ? "--skip-existing" : "--first-out") +
                         " applies to image outputs, not to a video");
    }
    if (video_out) {
        run->output_video = o.output;
        // Every encoder setting, before anything is read or rendered.
        try {
            // Called for its errors alone, and the choice it returns is dropped. A bad codec or
            // profile then ends the run as a usage error instead of failing midway. run->video
            // must be filled first, which SetVideoEncoding does.
            ChooseVideoEncoding(o.output, run->video, 8);
        } catch (const std::runtime_error &e) {
            throw UsageError(e.what());
        }
        return;
    }
    const std::optional<FramePattern> pattern = Checked("--output", [&] { return FramePattern::Parse(o.output); });
    if (!pattern) {
        throw UsageError("--output " + o.output +
                         ": a video's frames go to a video file (.mov, .mp4, .mkv, "
                         ".webm) or to a pattern like out/f_%04d.png");
    }
    run->output_pattern = o.output;
    // The name of frame 0 stands for the whole pattern: out/f_%04d.png is tried as out/f_0000.png,
    // so a folder that cannot be written shows before the decoding starts.
    CheckFirstOutputWritable(pattern->Format(0));
}

// Never over an input: the video in, or any image frame in; a video's
// frames out are as many as its packets at most.
void RefuseVideoRunOverInputs(const RenderOptions &o, bool video_in, bool video_out, VideoRun *run) {
    std::vector<std::string> inputs, outputs;
    // A stream is no file an output could be, and is read once.
    if (video_in && run->input_stream.fd < 0) {
        // The times are stored in the run as well as counted below. They are read for a file
        // alone: for a stream both they and the inputs stay empty, so there is nothing to clash
        // with.
        run->input_times = ScanVideoTimes(o.input);
        inputs.push_back(o.input);
    }
    for (const FrameJob &job : run->jobs) inputs.push_back(job.input);
    if (video_out) {
        outputs.push_back(o.output);
    } else {
        // The pattern is taken without a test because SetVideoRunOutput has parsed the same text
        // and refused it otherwise. That call must come first.
        const FramePattern pattern = *FramePattern::Parse(run->output_pattern);
        for (std::size_t i = 0; i < run->input_times.size(); ++i)
            outputs.push_back(pattern.Format(static_cast<int64_t>(i)));
    }
    RefuseOutputsThatAreInputs(inputs, outputs);
}

// A video file by its name, or a stream whose first bytes show one.
bool IsVideoInput(const std::string &input) {
    // The name is tried first, and the content is looked at just for a stream, whose name tells
    // nothing.
    return IsVideoPath(input) || (IsStreamInput(input) && StreamInputVideo(input) != nullptr);
}

// A run with a video at either end (see VideoRender.h).
void RunVideoRender(const RenderOptions &o, const RenderSettings &settings, const std::optional<Picture> &still,
                    bool video_in) {
    // The order below matters: the encoder options and the container must be in the run before
    // SetVideoRunOutput checks them, and the input, the jobs and the output pattern must be known
    // before RefuseVideoRunOverInputs compares names. Rendering comes last, so a refused run has
    // written no frame.
    VideoRun run;
    SetVideoEncoding(o, settings, &run);
    const bool video_out = VideoContainerFor(o.output) != nullptr || IsVideoFormat(o);
    if (IsVideoFormat(o)) {
        RefuseSeekingContainerOnPipe(o.format);
        run.video.container = o.format;
    }
    if (video_in) SetVideoInput(o, &run);
    SetVideoRunOutput(o, video_out, &run);
    if (!video_in && o.Given("--audio")) throw UsageError("--audio applies to a video input, whose audio it carries");
    if (!video_in) {
        // The frames an image sequence or a held still gives, whatever the output's name.
        SequenceRequest request = BuildRequest(o);
        // PlanSequence plans image files, one name per frame. "%d" gives each frame a name of its
        // own, where out.mov would repeat. Just the inputs, numbers and shot of this plan matter
        // here; the real output is already in the run.
        request.output = "%d";
        SequencePlan plan = PlanSequence(request);
        run.jobs = std::move(plan.jobs);
        run.shot = plan.shot;
        // A pointer into the caller's picture, which therefore has to live until RenderVideo
        // returns.
        if (still) run.still = &*still;
    }
    RefuseVideoRunOverInputs(o, video_in, video_out, &run);
    // The frames of a video written as images need no encoder, so its options are refused for
    // them. For a video output they were checked above.
    if (!video_out) RefuseVideoOptions(o);
    try {
        RenderVideo(settings, run);
    } catch (const std::runtime_error &e) {
        const std::string message = e.what();
        // An error whose text begins with an option's name is about the command line, so it
        // becomes a usage error. The rest are passed on as failures of the run. Rewording such a
        // message so that it no longer starts with "--" would change the exit status.
        if (message.rfind("--", 0) == 0) throw UsageError(message);
        throw;
    }
}

// An image run's frames and its still, checked as far as the layer tells
// before anything renders.
struct ImageRun {
    // Empty when --skip-existing finds nothing left to do, which the callers test before they
    // render.
    SequencePlan plan;
    // Set for the demo and for a single input image; for a sequence it stays empty and the frames
    // are read from their own files.
    std::optional<Still> still;
};
// Besides returning the run, this changes settings: the shot and the frame rate are known just
// here, and rendering must use the changed values. With writes false, as for plan, nothing is
// checked about the output files, since none will be made.
ImageRun PrepareImageRun(const RenderOptions &o, RenderSettings &settings, bool demo, bool writes = true) {
    const SequenceRequest request = BuildRequest(o);
    ImageRun run;
    if (demo) {
        const Size size = Checked("--size", [&] { return ParseSize(o.size, kMaxLayerSide); });
        run.still = StillFromImage(settings, DrawTestCard(size.width, size.height));
    }
    run.plan = PlanSequence(request);
    settings.shot = run.plan.shot;
    const std::vector<FrameJob> &jobs = run.plan.jobs;
    // Nothing to render means nothing to check, and jobs.front() below would be invalid on an
    // empty list.
    if (jobs.empty()) return run;
    if (writes) {
        CheckNotInputs(jobs);
        if (settings.output.format.empty()) CheckFirstOutputWritable(jobs.front().output);
    }
    // A still rendered once renders while its file decodes.
    if (!demo && !FramePattern::Parse(o.input)) run.still = ReadStill(settings, o.input, writes && jobs.size() == 1);
    // What only the layer's size tells, before anything renders.
    const FrameHeader layer = run.still
                                  ? FrameHeader{run.still->world->width(), run.still->world->height(), run.still->type}
                                  : ReadFrameHeader(jobs.front().input);
    // Times count at the rate the frames state (EXR's, DPX's), as a video of them runs.
    settings.fps = RunFps(settings.fps, o.fps_option != nullptr && o.fps_option->count() > 0,
                          run.still ? run.still->color.frames_per_second : layer.frames_per_second);
    for (const ControlSetting &setting : settings.controls) {
        try {
            CheckSetting(setting, layer.width, layer.height, settings.fps, settings.shot.first);
        } catch (const std::runtime_error &e) {
            // The still may decode while other work goes on, so its file can be the real cause. In
            // that case this call throws that error instead, and the message about the control is
            // not reached.
            ThrowStillsFileError(run.still ? &*run.still : nullptr);
            throw UsageError(e.what());
        }
    }
    return run;
}

void RunRender(const RenderOptions &o, const Effect &effect, bool demo) {
    // Restarted for the codecs' buffers before anything is read or said:
    // the settings' warnings came twice, once from each process.
    if ((!demo && IsVideoPath(o.input)) || VideoContainerFor(o.output) != nullptr || IsVideoFormat(o))
        RestartWithHugePageMalloc();
    RenderSettings settings = BuildSettings(o, effect, demo);
    // The limit has to stand before IsVideoInput, which may be the first to read from the stream,
    // and it needs the memory budget from the settings.
    SetStreamInputLimit(settings.memory_budget);
    const bool video_in = !demo && IsVideoInput(o.input);
    if (video_in || VideoContainerFor(o.output) != nullptr || IsVideoFormat(o)) {
        // Holds the one picture a video repeats, the test card or a still. It stays empty for a
        // video input and for a pattern, whose frames are read during the run.
        std::optional<Picture> picture;
        if (demo) {
            const Size size = Checked("--size", [&] { return ParseSize(o.size, kMaxLayerSide); });
            picture = PictureOf(DrawTestCard(size.width, size.height));
        } else if (!video_in && !FramePattern::Parse(o.input)) {
            picture = ReadFrameFile(o.input, settings.memory_budget);
            // ReadFrameFile is not given the settings, so the turn is made here. The image path
            // hands the settings to ReadStill instead.
            if (settings.auto_orient) picture = Oriented(*picture, picture->ints.color.orientation);
        }
        RunVideoRender(o, settings, picture, video_in);
        return;
    }
    // From here on the output is an image, so the encoder options have nothing to apply to.
    RefuseVideoOptions(o);
    ImageRun run = PrepareImageRun(o, settings, demo);
    if (run.plan.jobs.empty()) return;  // every frame asked for is there (--skip-existing)
    try {
        RenderJobs(settings, run.plan.jobs, run.still ? &*run.still : nullptr);
    } catch (...) {
        // A failed render may come from the still's file instead of the effect. If so this throws
        // the file's error; otherwise the line below passes on the original one unchanged.
        ThrowStillsFileError(run.still ? &*run.still : nullptr);
        throw;
    }
}

// kevra plan: the run render would make, planned through frame setup alone.
void RunPlan(const RenderOptions &o, const Effect &effect, bool json) {
    RenderSettings settings = BuildSettings(o, effect, false);
    if (IsVideoInput(o.input))
        throw UsageError("plan takes an image, a still over frames or an image sequence, not a video");
    // A copy, because the parsed options come in as const and the output may need a name. Given
    // still works on it, since the copy points to the same command.
    RenderOptions options = o;
    if (options.output.empty()) options.output = "%d.png";  // frames as render writes them by default
    // The same preparation as for render, so plan refuses the same frame ranges and control
    // values, but with writes off it does not touch the output.
    ImageRun run = PrepareImageRun(options, settings, false, false);
    RunPlanReport report;
    report.input = o.input;
    report.shot = run.plan.shot;
    report.fps = settings.fps;
    report.keep_size = settings.keep_size;
    report.cores = settings.cores;
    // A budget of zero or less is replaced by the default, so that the plan is worked out and
    // reported with a number that limits something.
    report.budget = settings.memory_budget > 0 ? settings.memory_budget : DefaultMemoryBudget();
    report.skipped = run.plan.skipped;
    for (const FrameJob &job : run.plan.jobs) report.frames.push_back(job.number);
    // With each frame skipped there is no job to measure, and the plan in the report keeps its
    // default state.
    if (!run.plan.jobs.empty())
        report.plan = PlanShot(settings, run.plan.jobs, run.still ? &*run.still : nullptr, report.budget);
    PrintRunPlan(report, json, stdout);
}

// A message as one line: control characters (a newline in a file's name)
// written as escapes, so that the message stays one line of its own.
std::string OneLine(const std::string &message) {
    std::string line;
    for (const char c : message) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters. As unsigned they are kept, so UTF-8 file names print as they are.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) {
            line += c;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            static const char kHex[] = "0123456789abcdef";
            // Two hex digits, high half first: the escape character 27 is 1 * 16 + 11 and becomes
            // \x1b. This also keeps a file name from sending control sequences to the terminal.
            line += "\\x";
            line += kHex[u >> 4];
            line += kHex[u & 15];
        }
    }
    return line;
}

// Options given twice, and options whose value is missing: CLI11 would take
// the next option as the value ("--color --kevra 3").
void CheckOptionValues(const CLI::App &command) {
    for (const CLI::Option *opt : command.get_options()) {
        if (opt->get_lnames().empty() || opt->get_type_size() == 0) continue;  // positionals and flags
        const std::string name = "--" + opt->get_lnames().front();
        // The parser takes the last of several values without complaint, by the policy set in
        // DeclareCommands, so the count is what still shows the repetition.
        if (opt->count() > 1) {
            throw UsageError(name + " is given " + std::to_string(opt->count()) +
                             " times: give it once (keys go in one list, VALUE@TIME,VALUE@TIME)");
        }
        for (const std::string &value : opt->results()) {
            // Just a double dash followed by more text is refused. "-" for a standard stream and
            // negative numbers such as "-10,5" stay valid values.
            if (value.size() > 2 && value.compare(0, 2, "--") == 0) {
                throw UsageError(name + " needs a value (" + opt->get_type_name() + "), not the option " + value);
            }
        }
    }
}

// CLI11's parse errors in kevra's words, naming the option.
std::string ParseErrorMessage(const CLI::ParseError &e, const CLI::App &app) {
    const std::vector<CLI::App *> chosen = app.get_subcommands();
    const CLI::App *command = chosen.empty() ? nullptr : chosen.front();
    // No command was recognised. A leftover word is then reported as the unknown command; with
    // none, the user is asked to give one.
    if (command == nullptr) {
        const std::vector<std::string> extras = app.remaining();
        if (!extras.empty()) {
            return "unknown command '" + extras.front() + "' (commands: render, plan, demo, card, info, about)";
        }
        return "give a command: render, plan, demo, card, info or about (see kevra --help)";
    }
    const std::string name = command->get_name();
    // The input is not marked as required, so this error comes from a missing required option such
    // as -o. When the input is missing as well it is named first: a bare "kevra render" asks for
    // the input.
    if (dynamic_cast<const CLI::RequiredError *>(&e) != nullptr) {
        const CLI::Option *input = command->get_option_no_throw("input");
        if (input != nullptr && input->count() == 0)
            return name + " needs an input: kevra " + name + " INPUT -o OUTPUT";
        return name + " needs -o OUTPUT (a file, a pattern like out_%04d.png, or - for standard output)";
    }
    // An option without its value: CLI11 names it first in its message.
    const std::string what = e.what();
    // find_first_of stops at a colon or a space, whichever comes first, so a message that starts
    // with "--depth: " leaves "--depth". The text may also be some other word, which is why the
    // lookups below ask for a known option and a leading "--".
    const std::string option = what.substr(0, what.find_first_of(": "));
    if (const CLI::Option *opt = command->get_option_no_throw(option); opt != nullptr && option.rfind("--", 0) == 0) {
        return option + " needs a value (" + opt->get_type_name() + ")";
    }
    // --module belongs to the program and not to the command, so the lookup above does not find
    // it.
    if (const CLI::Option *opt = app.get_option_no_throw(option); opt != nullptr && option.rfind("--", 0) == 0) {
        return option + " needs a value (" + opt->get_type_name() + ")";
    }
    return "the command line cannot be read (see kevra " + name + " --help)";
}

constexpr const char *kExitCodes =
    "Exit status: 0 done, 1 a failure while running (a file that cannot be read or written, an effect error), 2 a "
    "usage error (an unknown option, a bad or out-of-range value), 130 interrupted (Ctrl-C: the frames written "
    "stay, no partial file is left).";

// kevra's commands, each with its options bound to where their values go.
struct Commands {
    // The app owns the commands and options, and the pointers below lead into it. The options hold
    // references to the other fields, so a Commands must stay in place once DeclareCommands has
    // bound it.
    CLI::App app{"Applies the QV Kevra effect to images, image sequences and video, through a simulated host.",
                 "kevra"};
    std::string module_option;
    RenderOptions render_options, demo_options, plan_options;
    std::string card_output, card_size = "320x240";
    bool plan_json = false;
    CLI::App *render = nullptr, *demo = nullptr, *card = nullptr, *info = nullptr, *about = nullptr, *plan = nullptr;
};

void DeclareCommands(Commands &c, const Effect &effect) {
    CLI::App &app = c.app;
    app.require_subcommand(1);
    app.allow_extras();  // unknown options are reported by RejectExtras, by name
    app.footer(kExitCodes);
    // Set before the options are added, since CLI11 copies these defaults into options as they are
    // created.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);  // given twice: CheckOptionValues
    app.add_option("--module", c.module_option,
                   "Effect module to load (default: Kevra.so beside kevra, or in ../lib/kevra/ when installed)")
        ->type_name("PATH");
    app.set_version_flag("--version", std::string(), "Print kevra's version and the loaded effect's");

    c.render = app.add_subcommand("render", "Render an image, a sequence of images or a video");
    c.demo =
        app.add_subcommand("demo", "Render the built-in test card with a leaning default (Kevra 30, Stretching off)");
    c.card = app.add_subcommand("card", "Write the built-in test card itself");
    c.info = app.add_subcommand("info", "Print the effect's registration and its controls");
    c.about = app.add_subcommand("about", "Print the effect's about text");
    c.plan = app.add_subcommand(
        "plan",
        "Print the run render would make, before a farm splits it: the shot's frames, its canvas, each "
        "frame's place in it, the memory a frame needs and the --jobs to give");
    // Fallthrough passes an option the command does not know up to the program, so --module may
    // also stand after the command's name, as in "kevra render --module PATH ...". What nobody
    // knows is kept as an extra for RejectExtras.
    for (CLI::App *sub : {c.render, c.demo, c.card, c.info, c.about, c.plan}) {
        sub->fallthrough();
        sub->allow_extras();
        sub->footer(kExitCodes);
    }
    AddRenderOptions(c.render, c.render_options, effect.controls, false);
    AddRenderOptions(c.demo, c.demo_options, effect.controls, true);
    AddRenderOptions(c.plan, c.plan_options, effect.controls, false, true);
    c.plan->add_flag("--json", c.plan_json, "Print the plan as JSON");
    c.card->add_option("-o,--output", c.card_output, "Output PNG")->required()->type_name("PATH");
    c.card->add_option("--size", c.card_size, "Size of the card (default 320x240)")->type_name("WxH");
}

// What follows "--", which ends the options: the input, whatever it looks
// like. *parsed_argc is the count of arguments before it.
std::vector<std::string> ArgumentsAfterDashes(int argc, char **argv, int *parsed_argc) {
    *parsed_argc = argc;
    // For "kevra render -o out.png -- -odd.png" the count becomes 4 and the result is "-odd.png".
    // The parser is given the shorter count, so it sees neither the dashes nor a name that looks
    // like an option.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            *parsed_argc = i;
            return std::vector<std::string>(argv + i + 1, argv + argc);
        }
    }
    return {};
}

// Parses the options; the exit status when that is all the run does (help,
// --version, a command line that cannot be read).
std::optional<int> ParseCommandLine(Commands &c, int argc, char **argv, const Effect &effect) {
    // CLI11's version and help exceptions derive from ParseError, so their handlers must come
    // before the general one, or asking for help would end as a usage error.
    try {
        c.app.parse(argc, argv);
    } catch (const CLI::CallForVersion &) {
        return PrintVersion(effect.module.get(), effect.load_error, stdout, stderr);
    } catch (const CLI::CallForHelp &e) {
        return c.app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return c.app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "kevra: error: %s\n", OneLine(ParseErrorMessage(e, c.app)).c_str());
        return kExitUsage;
    }
    return std::nullopt;
}

// The input of render or plan given after "--"; anything more is refused.
void TakeArgumentsAfterDashes(Commands &c, CLI::App *command, std::vector<std::string> after_dashes) {
    // Taken just when no input stood before the dashes. In "render a.png -o b.png -- c.png" the
    // input is a.png already, so c.png stays in the list and is refused at the end.
    if (command == c.render && c.render->get_option("input")->count() == 0) {
        if (after_dashes.empty()) throw UsageError("render needs an input: kevra render INPUT -o OUTPUT");
        c.render_options.input = after_dashes.front();
        // Removing the word that was used leaves just the surplus for the test below, which also
        // covers the commands that take no input.
        after_dashes.erase(after_dashes.begin());
    }
    if (command == c.plan && c.plan->get_option("input")->count() == 0) {
        if (after_dashes.empty()) throw UsageError("plan needs an input: kevra plan INPUT [options as for render]");
        c.plan_options.input = after_dashes.front();
        after_dashes.erase(after_dashes.begin());
    }
    if (!after_dashes.empty()) {
        throw UsageError("unexpected argument '" + after_dashes.front() + "' (see kevra " + command->get_name() +
                         " --help)");
    }
}

void WriteCard(const Commands &c) {
    const Size size = Checked("--size", [&] { return ParseSize(c.card_size, kMaxLayerSide); });
    // A valid pattern is the refused case here: the test asks whether Parse found a frame number
    // in the name, as in card_%04d.png.
    if (Checked("--output", [&] { return FramePattern::Parse(c.card_output); })) {
        throw UsageError("--output " + c.card_output + ": card writes one image, not a sequence; give a file name");
    }
    // Tested before the card is drawn, so an output that cannot be written fails without that
    // work.
    CheckFirstOutputWritable(c.card_output);
    WriteFrame(c.card_output, PictureOf(DrawTestCard(size.width, size.height)), FrameWriteOptions{});
}

// Runs the command the line names; throws as the command fails.
void RunCommand(Commands &c, const Effect &effect, std::vector<std::string> after_dashes) {
    // There is a front element because require_subcommand(1) made the parser refuse a line without
    // a command.
    CLI::App *command = c.app.get_subcommands().front();
    // The values are checked before the extras. In "--color --kevra 3" the second option is
    // swallowed as a value and 3 is left as a stray word; the missing value is the cause, so it
    // has to be reported first.
    CheckOptionValues(c.app);
    CheckOptionValues(*command);
    RejectExtras(c.app, *command, *c.render, effect.controls);
    TakeArgumentsAfterDashes(c, command, std::move(after_dashes));
    // A CLI11 command converts to true when it was on the line. The card is handled before the
    // module is asked for, since drawing it needs no effect.
    if (*c.card) {
        WriteCard(c);
        return;
    }
    // The commands below all use the module. Its load error surfaces here as a failure of the run,
    // not as a usage error.
    if (!effect.module) throw std::runtime_error(effect.load_error);
    if (*c.render) RunRender(c.render_options, effect, false);
    if (*c.demo) {
        // Filled in here and not as an option default, so the same RenderOptions type can serve
        // commands where an empty output means something else.
        if (c.demo_options.output.empty()) c.demo_options.output = "kevra-demo.png";
        RunRender(c.demo_options, effect, true);
    }
    if (*c.plan) RunPlan(c.plan_options, effect, c.plan_json);
    if (*c.info) PrintInfo(*effect.module, effect.controls, stdout);
    if (*c.about) PrintAbout(*effect.module, stdout);
}

}  // namespace

int RunCli(int argc, char **argv) {
    // Comes first, so that it is in place before a file is written.
    InstallTempFileCleanup();
    const std::string module_path = ModuleArgument(argc, argv);
    // Loaded before the options are declared, because its controls become options. It is also
    // declared ahead of the Commands and so outlives them and the settings that point to its
    // module.
    const Effect effect = LoadEffect(module_path);
    int parsed_argc = argc;
    std::vector<std::string> after_dashes = ArgumentsAfterDashes(argc, argv, &parsed_argc);
    Commands c;
    DeclareCommands(c, effect);
    // Help, the version and a line that cannot be read end here, before a command has run or made
    // a folder.
    if (const std::optional<int> status = ParseCommandLine(c, parsed_argc, argv, effect)) return *status;
    // The handlers run from the particular to the general: bad_alloc is a std::exception too, so
    // it must be caught first to get its own advice. An exception of another kind than these is
    // not caught here.
    try {
        RunCommand(c, effect, std::move(after_dashes));
    } catch (const UsageError &e) {
        // Folders made for the output of a failed run are removed again if they stayed empty,
        // whatever the kind of error. OneLine then keeps the message on one line even when a file
        // name holds a newline.
        RemoveEmptyMadeFolders();
        std::fprintf(stderr, "kevra: error: %s\n", OneLine(e.what()).c_str());
        return kExitUsage;
    } catch (const std::bad_alloc &) {
        RemoveEmptyMadeFolders();
        // --jobs and --memory are advice only where they exist and could help.
        std::fprintf(stderr, "kevra: error: out of memory%s\n",
                     *c.render || *c.demo ? " (lower --jobs or --memory)"
                     : *c.card            ? " (try a smaller --size)"
                                          : "");
        return kExitFailure;
    } catch (const std::exception &e) {
        RemoveEmptyMadeFolders();
        std::fprintf(stderr, "kevra: error: %s\n", OneLine(e.what()).c_str());
        return kExitFailure;
    }
    return 0;
}

}  // namespace kevra
