// zlib's Adler-32 checksum, as a zlib stream's trailer holds it, sixteen
// bytes at a time where SSE2 serves. The band encoder sums each band's
// filtered bytes once (raw deflate streams carry no checksum of their own).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kevra {

// The checksum of data continued from adler (1 for a fresh one), as zlib's adler32_z gives.
uint32_t Adler32(uint32_t adler, const uint8_t *data, std::size_t size);

}  // namespace kevra
