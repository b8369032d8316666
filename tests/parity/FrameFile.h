// The parity-frame file: a sequence of rendered frames, each a text line
//   label setup_err render_err width height origin_h origin_v pixel_bytes byte_count
// followed by byte_count bytes of pixels, row by row without padding. The
// same renders give the same file, byte for byte, on every platform.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace parity {

struct Frame {
    std::string label;  // no spaces
    int32_t setup_err = 0;
    int32_t render_err = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t origin_h = 0;
    int32_t origin_v = 0;
    int32_t pixel_bytes = 0;
    std::vector<uint8_t> pixels;
};

void Write(std::ostream &out, const Frame &frame);
// False at the end of the stream; throws std::runtime_error on a malformed record.
bool Read(std::istream &in, Frame *frame);
std::vector<Frame> ReadFile(const std::string &path);

// Empty when both lists are identical; otherwise, for each frame that
// differs, its label and the first difference, as lines of text.
std::string Compare(const std::vector<Frame> &expected, const std::vector<Frame> &actual);

}  // namespace parity
