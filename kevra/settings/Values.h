// Parsing the values a user types: numbers, switches, colours, ratios,
// times and keyframe lists. Every parser takes the whole text or throws
// ValueError with a short reason; callers add the option's name.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostApi.h"

namespace kevra {

struct ValueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A finite decimal number ("30", "-12.5", "+1e2").
double ParseNumber(std::string_view text);
// A whole number in [lo, hi].
int64_t ParseInteger(std::string_view text, int64_t lo, int64_t hi);
// on/off, true/false, yes/no, 1/0.
bool ParseSwitch(std::string_view text);
// "#RRGGBB" or "#RGB" (the '#' optional) or a CSS colour name, opaque.
PF_Pixel ParseColor(std::string_view text);

// A positive ratio "N/D", or "N" for N/1; both parts in [1, max].
struct Ratio {
    int64_t num = 1;
    int64_t den = 1;
};
Ratio ParseRatio(std::string_view text, int64_t max);

// Frames per second: "30", "29.97" or "30000/1001", as a reduced ratio.
Ratio ParseFps(std::string_view text);
// A run's frame rate: `fps` where --fps gave it, else the rate the input's
// frames state (`stated`, num and den; 0/0 when they state none), else
// `fps`, the default.
Ratio RunFps(const Ratio &fps, bool given, const int stated[2]);

// "WxH", each side in [1, max].
struct Size {
    int width = 0;
    int height = 0;
};
Size ParseSize(std::string_view text, int max);

// A moment: "2s" or "1.5s" in seconds, "48f" or "48" in frames; never negative.
struct TimeSpec {
    double amount = 0;
    bool frames = false;
    // Seconds from time 0, which is frame number first_frame: a time in
    // frames counts frame numbers, one in seconds counts from there.
    double Seconds(const Ratio &fps, int64_t first_frame = 0) const {
        return frames ? (amount - static_cast<double>(first_frame)) * static_cast<double>(fps.den) /
                            static_cast<double>(fps.num)
                      : amount;
    }
};
TimeSpec ParseTime(std::string_view text);

// One key of a keyframe list, still as text; no time for a constant value.
struct KeyText {
    std::string value;
    std::optional<std::string> time;
};
// "VALUE" or "VALUE@TIME,VALUE@TIME,...". A value may hold commas itself
// (a point "X,Y"): a key runs up to the token that carries its '@'.
std::vector<KeyText> SplitKeys(std::string_view text);

}  // namespace kevra
