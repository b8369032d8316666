// The formats kevra writes through OpenImageIO, and the conversions between
// straight and premultiplied colour; the library's side is in
// ImageFileLibrary.cpp, inside the media module.
#include "media/ImageFile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kevra {
namespace {

// The one table of formats kevra writes through OpenImageIO.
const std::vector<FileFormat> kFormats = {
    {"exr", "openexr", "exr", true, true, {false, false, true, true}},
    {"tiff", "tiff", "tif tiff", true, false, {true, true, false, true}, true},
    {"dpx", "dpx", "dpx", true, false, {true, true, false, false}},
    {"jpeg", "jpeg", "jpg jpeg", false, false, {true, false, false, false}},
    {"png", "png", "png", true, false, {true, true, false, false}},
    {"targa", "targa", "tga", true, false, {true, false, false, false}},
    {"webp", "webp", "webp", true, false, {true, false, false, false}},
};

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool HasWord(const std::string &words, const std::string &word) {
    std::size_t start = 0;
    while (start <= words.size()) {
        const std::size_t end = std::min(words.find(' ', start), words.size());
        if (words.compare(start, end - start, word) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

const std::vector<FileFormat> &FileFormats() { return kFormats; }

const std::vector<std::string> &ExrCompressions() {
    static const std::vector<std::string> names = {"none",  "rle", "zips", "zip",  "piz",
                                                   "pxr24", "b44", "b44a", "dwaa", "dwab"};
    return names;
}

const std::vector<int> &DpxBits() {
    static const std::vector<int> bits = {8, 10, 12, 16};
    return bits;
}

std::string FileFormatList() {
    std::string list;
    for (const FileFormat &f : kFormats) list += (list.empty() ? "" : ", ") + std::string(f.name);
    return list;
}

const FileFormat *FindFileFormat(const std::string &name_or_path) {
    const std::string text = Lower(name_or_path);
    const std::size_t slash = text.find_last_of('/');
    const std::size_t dot = text.find_last_of('.');
    const std::string ext =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? text.substr(dot + 1) : text;
    for (const FileFormat &f : kFormats) {
        if (ext == f.name || HasWord(f.extensions, ext)) return &f;
    }
    return nullptr;
}

SampleType WrittenSampleType(const FileFormat &format, SampleType type) {
    const int t = static_cast<int>(type);
    for (int i = t; i < 4; ++i) {
        if (format.types[i]) return static_cast<SampleType>(i);
    }
    for (int i = t; i >= 0; --i) {
        if (format.types[i]) return static_cast<SampleType>(i);
    }
    return type;
}

void UnpremultiplyFloats(std::vector<float> &rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float a = rgba[i + 3];
        if (!(a > 0.0f) || a == 1.0f || !std::isfinite(a)) continue;
        for (int c = 0; c < 3; ++c) {
            const float p = rgba[i + c];
            float s = p / a;
            // The quotient rounded may not multiply back to p: the float next
            // to it does, so the round trip through a straight world is exact.
            if (s * a != p && std::isfinite(s)) {
                const float up = std::nextafter(s, INFINITY), down = std::nextafter(s, -INFINITY);
                if (up * a == p)
                    s = up;
                else if (down * a == p)
                    s = down;
            }
            rgba[i + c] = s;
        }
    }
}

void PremultiplyFloats(std::vector<float> &rgba) {
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        const float a = rgba[i + 3];
        if (a == 1.0f) continue;
        // No alpha, no colour: a straight world cannot hold light without coverage.
        const float k = a > 0.0f ? a : 0.0f;
        for (int c = 0; c < 3; ++c) rgba[i + c] = k > 0.0f ? rgba[i + c] * k : 0.0f;
    }
}

}  // namespace kevra
