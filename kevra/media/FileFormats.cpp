/*
 * Keeps the image formats in one constant table and answers questions about them by walking it in
 * order, so the first matching row wins. Lists for messages are joined from its rows, and lookups
 * by name or extension return pointers or references into it, which callers must not free. The
 * lookups for writing also pass over rows that have no writer.
 */
#include "media/FileFormats.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "base/FileExtension.h"

namespace kevra {
namespace {

constexpr FormatCoder kOwn = FormatCoder::kKevraPng, kModule = FormatCoder::kImageModule, kNone = FormatCoder::kNone;

// Row order is the order of the lists in messages. The four flags in braces are indexed by
// SampleType's values, so they must keep its order; rows without a writer leave them all false.
const std::vector<FileFormat> kFormats = {
    {"PNG", "png", "png", "png", kOwn, kOwn, true, false, {true, true, false, false}},
    {"EXR", "exr", "openexr", "exr", kModule, kModule, true, true, {false, false, true, true}},
    {"TIFF", "tiff", "tiff", "tif tiff", kModule, kModule, true, false, {true, true, false, true}, true},
    {"DPX", "dpx", "dpx", "dpx", kModule, kModule, true, false, {true, true, false, false}},
    {"Cineon", "cineon", "cineon", "cin", kModule, kNone, true, false, {}},
    {"JPEG", "jpeg", "jpeg", "jpg jpeg", kModule, kModule, false, false, {true, false, false, false}},
    {"Targa", "targa", "targa", "tga", kModule, kModule, true, false, {true, false, false, false}},
    {"BMP", "bmp", "bmp", "bmp", kModule, kNone, true, false, {}},
    {"Radiance HDR", "hdr", "hdr", "hdr", kModule, kNone, false, false, {}},
    {"WebP", "webp", "webp", "webp", kModule, kModule, true, false, {true, false, false, false}},
};

std::vector<std::string> Words(const char *text) {
    std::vector<std::string> words;
    for (const char *p = text; *p != '\0';) {
        const char *end = std::strchr(p, ' ');
        if (end == nullptr) end = p + std::strlen(p);
        words.emplace_back(p, end);
        // Steps over the space, but stays on the terminator so that the loop ends: "tif tiff"
        // gives "tif" and "tiff".
        p = *end == ' ' ? end + 1 : end;
    }
    return words;
}

std::string Joined(const std::vector<std::string> &items) {
    std::string list;
    for (const std::string &item : items) list += (list.empty() ? "" : ", ") + item;
    return list;
}

}  // namespace

const std::vector<FileFormat> &FileFormats() { return kFormats; }

std::string ReadFormatList() {
    std::vector<std::string> titles;
    for (const FileFormat &f : kFormats) titles.emplace_back(f.title);
    return Joined(titles);
}

std::string WrittenFormatNames() {
    std::vector<std::string> names;
    for (const FileFormat &f : kFormats) {
        if (f.written()) names.emplace_back(f.name);
    }
    return Joined(names);
}

std::string WrittenFormatExtensions() {
    std::vector<std::string> formats;
    for (const FileFormat &f : kFormats) {
        if (!f.written()) continue;
        std::vector<std::string> extensions = Words(f.extensions);
        for (std::string &e : extensions) e = "." + e;
        formats.push_back(std::string(f.title) + " (" + Joined(extensions) + ")");
    }
    return Joined(formats);
}

const FileFormat *WrittenFormatWithExtension(const std::string &extension) {
    const FileFormat *format = FormatWithExtension(extension);
    // "cin" finds Cineon, which is only read, so the answer here is null.
    return format != nullptr && format->written() ? format : nullptr;
}

const FileFormat *FormatWithExtension(const std::string &extension) {
    for (const FileFormat &f : kFormats) {
        const std::vector<std::string> extensions = Words(f.extensions);
        // Whole words are compared, case and all, so "ti" does not match "tif" and "TIF" finds
        // nothing.
        if (std::find(extensions.begin(), extensions.end(), extension) != extensions.end()) return &f;
    }
    return nullptr;
}

const FileFormat *FindWrittenFormat(const std::string &name_or_path) {
    // A path goes by its extension, a bare name as it is: either may be a
    // format's name ("targa") or one of its extensions ("tif").
    std::string key = FileExtension(name_or_path);
    if (key.empty()) {
        key = name_or_path;
        for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // Names are tried before extensions: "targa" matches here, while "tga" and "tif" are found by
    // the call below.
    for (const FileFormat &f : kFormats) {
        if (f.written() && key == f.name) return &f;
    }
    return WrittenFormatWithExtension(key);
}

const FileFormat &FileFormatNamed(const char *name) {
    for (const FileFormat &f : kFormats) {
        if (std::strcmp(f.name, name) == 0) return f;
    }
    // A reference cannot say "none", so an unknown name throws as the caller's mistake.
    throw std::logic_error(std::string("no image format is named ") + name);
}

SampleType WrittenSampleType(const FileFormat &format, SampleType type) {
    const int t = static_cast<int>(type);
    // Deeper types are tried first, to lose no precision: kHalf for TIFF becomes kFloat, and k8
    // for EXR becomes kHalf. Only then does the second loop go down, as for kFloat to PNG, which
    // gives k16. A format with no types returns the type unchanged.
    for (int i = t; i < 4; ++i) {
        if (format.types[i]) return static_cast<SampleType>(i);
    }
    for (int i = t; i >= 0; --i) {
        if (format.types[i]) return static_cast<SampleType>(i);
    }
    return type;
}

}  // namespace kevra
