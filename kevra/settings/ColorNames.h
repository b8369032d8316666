// The colour names of CSS ("tomato", "rebeccapurple"), for --color.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kevra {

// 0xRRGGBB for a name in lower case; none for a name CSS does not have.
std::optional<uint32_t> NamedColorRgb(std::string_view lower_name);

}  // namespace kevra
