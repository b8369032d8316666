// Which colour space a frame's pixels are in on the way from its file to
// the host's world and from the world to the output file, and the
// conversions between them. Formats follow the field's convention: EXR and
// float TIFF hold scene-linear light, PNG, JPEG, integer TIFF, DPX, Targa
// and video hold display-encoded values. Crossing between the two converts
// (through OpenColorIO, in the media module); within one kind nothing is
// converted, so identity renders stay exact. The effect never sees a
// conversion: it renders whatever the world holds.
#pragma once

#include <string>

#include "media/ColorSpaceNames.h"
#include "pixels/Image.h"
#include "pixels/Picture.h"
#include "simhost/World.h"

namespace kevra {

struct ColorSettings {
    std::string config;         // --ocio FILE; empty: $OCIO, else the built-in spaces
    std::string input;          // --colorspace IN:; empty: what the file says or its format implies
    std::string output;         // --colorspace :OUT; empty: what the output's format holds
    bool raw = false;           // --raw: convert nothing, label what the data is
    bool linear_light = false;  // --linear-light: the effect renders linearized values

    // Whether anything beyond the format's convention was asked for.
    bool operator==(const ColorSettings &) const = default;
};

// Parses --colorspace's IN:OUT (either side may be empty, but not both);
// throws UsageError.
void ParseColorspaceOption(const std::string &text, ColorSettings *settings);

// Whether kevra takes the space for one holding linear light: its own
// "linear", and the usual names of linear spaces in studio configs.
bool IsLinearSpace(const std::string &space);

// The space the file says its pixels are in: the reader's statement
// (ColorDescription::space), else a PNG's gAMA of 1.0 for linear, else sRGB.
std::string StatedSpace(const ColorDescription &color);
// The space the input's pixels are taken to be in: --colorspace IN, else
// the file's statement.
std::string InputSpace(const ColorSettings &settings, const ColorDescription &color);
// The space the host's world holds: linear with --linear-light, else the
// input's own.
std::string WorldSpace(const ColorSettings &settings, const ColorDescription &color);
// The space the output file holds, for a format that stores linear light
// (EXR, float TIFF) or display-encoded values, given the world's space.
std::string OutputSpace(const ColorSettings &settings, const std::string &world_space, bool linear_format);

// The colour description an output carries when its pixels are in `space`:
// the input's own when nothing was converted (a profile travels with the
// values it describes, and a statement is added where the input's format
// implied it), else one that states the new space and carries no profile.
ColorDescription DescriptionFor(const ColorDescription &input, const std::string &space, bool converted);

// Converts the picture's colours (straight RGB; alpha untouched) from one
// space to the other through the media module. 8- and 16-bit pictures
// become floats when the result is linear (half precision suffices), and
// stay at their bits otherwise.
void ConvertPicture(Picture &picture, const std::string &from, const std::string &to, const std::string &config);

// The input's colours in the world's space (a conversion only with
// --linear-light or a stated input space that the world does not keep).
bool InputNeedsConversion(const ColorSettings &settings, const ColorDescription &color);
void ConvertInput(Picture &picture, const ColorSettings &settings);

// The space a video output holds: display-encoded (Rec709 for linear
// light, the input's own space with --linear-light), --colorspace's OUT, or
// with --raw the world's.
std::string VideoSpace(const ColorSettings &settings, const ColorDescription &input);
// Converts a rendered world in place from the world's space into the video
// output's, where they differ.
void ConvertWorldForVideo(simhost::World &world, const ColorDescription &input, const ColorSettings &settings);

// Checks, before anything renders, that the config can be read and names
// the spaces asked for; throws UsageError naming the option.
void CheckColorSettings(const ColorSettings &settings);

}  // namespace kevra
