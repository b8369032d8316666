// The colour spaces kevra names itself, for kevra and the image module; with
// an OpenColorIO config they are found by their roles and usual names (see
// media/oiio/ColorLibrary.cpp).
#pragma once

namespace kevra {

inline constexpr const char *kLinearSpace = "linear";
inline constexpr const char *kSrgbSpace = "sRGB";
inline constexpr const char *kRec709Space = "Rec709";

}  // namespace kevra
