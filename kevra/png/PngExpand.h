// A PNG row as stored (unfiltered) made RGBA, as libpng's expansions make it
// for kevra's reader (a palette's colours, a tRNS entry as alpha, grey as
// RGB, opaque alpha added), without them: libpng applies them a pixel at a
// time on the one thread that decodes, here a row is one tight loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kevra {

// What the expansion needs of a file: its colour type and depth, and the
// palette and transparency libpng read (after png_read_info).
struct PngExpansion {
    unsigned color_type = 6;  // PNG's: 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    unsigned depth = 8;       // 8 or 16 (a palette: 8)
    // A tRNS colour (grey in key[0]) that stands for transparency.
    bool keyed = false;
    std::uint16_t key[3] = {};
    // The palette as RGBA, each of its 256 entries: PLTE's colours (black
    // past them) with tRNS's alpha (opaque past it).
    std::uint8_t palette[256][4] = {};

    // Whether the rows as stored already are RGBA.
    bool identity() const { return color_type == 6; }
    // Bytes of a stored pixel.
    unsigned pixel_bytes() const;
};

// `width` pixels as stored into RGBA at the file's depth (16-bit samples
// big-endian, as libpng hands them over): 4 or 8 bytes a pixel in `rgba`.
void ExpandToRgba(const PngExpansion &expansion, const std::uint8_t *stored, std::size_t width, std::uint8_t *rgba);

}  // namespace kevra
