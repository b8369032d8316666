/*
 * Stores rendered frames in a file and reports how two lists of them differ. Each frame is one
 * line of text fields ending in a byte count, followed directly by that many raw pixel bytes, so
 * Write and Read must keep the same field order. ReadFile collects frames until the stream ends,
 * and Compare turns two such lists into text that is empty when they match.
 */
#include "FrameFile.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace parity {

// The label is read back with >>, so it must be non-empty and free of whitespace, or the fields
// after it shift.
void Write(std::ostream &out, const Frame &f) {
    out << f.label << ' ' << f.setup_err << ' ' << f.render_err << ' ' << f.width << ' ' << f.height << ' '
        << f.origin_h << ' ' << f.origin_v << ' ' << f.pixel_bytes << ' ' << f.pixels.size() << '\n';
    out.write(reinterpret_cast<const char *>(f.pixels.data()), static_cast<std::streamsize>(f.pixels.size()));
}

bool Read(std::istream &in, Frame *f) {
    std::string line;
    // Running out of input here is the normal end of the file. Anything wrong after this point
    // throws instead.
    if (!std::getline(in, line)) return false;
    std::istringstream header(line);
    std::size_t count = 0;
    header >> f->label >> f->setup_err >> f->render_err >> f->width >> f->height >> f->origin_h >> f->origin_v >>
        f->pixel_bytes >> count;
    if (!header) throw std::runtime_error("malformed frame header: " + line);
    f->pixels.resize(count);
    // Reads by count, so newline bytes among the pixels do no harm and the next header starts
    // right after the last one.
    in.read(reinterpret_cast<char *>(f->pixels.data()), static_cast<std::streamsize>(count));
    if (static_cast<std::size_t>(in.gcount()) != count) throw std::runtime_error("truncated frame " + f->label);
    return true;
}

std::vector<Frame> ReadFile(const std::string &path) {
    // Text mode on Windows would translate line endings inside the pixel data.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<Frame> frames;
    Frame f;
    while (Read(in, &f)) frames.push_back(f);
    return frames;
}

namespace {

// Also serves as the equality test in Compare. Equal texts mean equal pixel byte counts, which
// lets the loop there index both frames with one bound.
std::string Header(const Frame &f) {
    std::ostringstream s;
    s << "errors " << f.setup_err << "/" << f.render_err << ", " << f.width << "x" << f.height << " at origin ("
      << f.origin_h << ", " << f.origin_v << "), " << f.pixel_bytes << " bytes per pixel, " << f.pixels.size()
      << " bytes";
    return s.str();
}

std::string PixelText(const Frame &f, std::size_t first_byte) {
    std::string s;
    char hex[4];
    for (int32_t i = 0; i < f.pixel_bytes && first_byte + i < f.pixels.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02x", f.pixels[first_byte + i]);
        s += hex;
    }
    return s;
}

}  // namespace

std::string Compare(const std::vector<Frame> &expected, const std::vector<Frame> &actual) {
    std::ostringstream report;
    if (expected.size() != actual.size())
        report << expected.size() << " frames expected, " << actual.size() << " found\n";
    const std::size_t n = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Frame &e = expected[i], &a = actual[i];
        if (e.label != a.label) {
            report << "frame " << i << ": " << e.label << " expected, " << a.label << " found\n";
            continue;
        }
        if (Header(e) != Header(a)) {
            report << e.label << ": " << Header(e) << " expected, " << Header(a) << " found\n";
            continue;
        }
        std::size_t differing = 0, first = 0;
        // Falls back to 1, since a step of 0 would keep the loop below from ever ending.
        const std::size_t pb = static_cast<std::size_t>(e.pixel_bytes > 0 ? e.pixel_bytes : 1);
        for (std::size_t p = 0; p * pb < e.pixels.size(); ++p) {
            bool same = true;
            for (std::size_t k = p * pb; k < (p + 1) * pb && k < e.pixels.size(); ++k)
                same = same && e.pixels[k] == a.pixels[k];
            // The old count is tested, so first is set only by the first differing pixel.
            if (!same && differing++ == 0) first = p;
        }
        if (differing == 0) continue;
        const std::size_t w = static_cast<std::size_t>(e.width > 0 ? e.width : 1);
        // With a width of 37, pixel 80 is reported at (6, 2). The position counts from the frame's
        // first pixel, not from its origin, and takes rows as stored without padding.
        report << e.label << ": " << differing << " pixels differ; first at (" << first % w << ", " << first / w
               << "): " << PixelText(e, first * pb) << " expected, " << PixelText(a, first * pb) << " found\n";
    }
    return report.str();
}

}  // namespace parity
