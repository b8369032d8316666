/*
 * Decides which format an output path stands for and sends image reads to the file or the stream
 * reader. The table in WritableFormats drives both the choice and the error text, so a new entry
 * shows up in each. Input reading does not consult the table: it only separates streams from
 * files.
 */
#include "frames/Formats.h"

#include <sys/stat.h>

#include <cctype>
#include <stdexcept>

#include "base/AtomicFile.h"
#include "base/FileExtension.h"
#include "frames/FrameFiles.h"
#include "frames/StreamInput.h"
#include "pixels/PixelConvert.h"
#include "png/Png.h"

namespace kevra {
namespace {

// Regular files and names not yet taken go by their extension; devices,
// FIFOs and standard output take what they are given.
bool NamedByExtension(const std::string &path) {
    if (IsStdStream(path)) return false;
    struct stat st {};
    // A failed stat counts as a name not yet taken, so a new file must carry a known extension.
    return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

}  // namespace

const std::vector<ImageFormat> &WritableFormats() {
    // Order matters twice: the first entry is the fallback for nameless outputs, and the first
    // extension of each entry is the one FormatFor looks up in FrameFiles.cpp.
    static const std::vector<ImageFormat> formats = {
        {"PNG", {".png"}},           {"EXR", {".exr"}},   {"TIFF", {".tif", ".tiff"}}, {"DPX", {".dpx"}},
        {"JPEG", {".jpg", ".jpeg"}}, {"Targa", {".tga"}}, {"WebP", {".webp"}},
    };
    return formats;
}

const ImageFormat &OutputFormat(const std::string &path) {
    const std::string bare = FileExtension(path);
    const std::string ext = bare.empty() ? "" : "." + bare;
    // The extension is tried before the kind of file, so a FIFO named out.exr gets EXR and only an
    // unmatched one falls back to the first entry. The comparison is exact, so FileExtension has
    // to yield lower case.
    for (const ImageFormat &format : WritableFormats()) {
        for (const std::string &e : format.extensions) {
            if (e == ext) return format;
        }
    }
    if (!NamedByExtension(path)) return WritableFormats().front();
    std::string list;
    for (const ImageFormat &format : WritableFormats()) {
        std::string extensions;
        for (const std::string &e : format.extensions) extensions += (extensions.empty() ? "" : ", ") + e;
        list += (list.empty() ? "" : ", ") + std::string(format.name) + " (" + extensions + ")";
    }
    if (ext.empty())
        throw std::runtime_error("cannot write " + path + ": the name has no extension; kevra writes " + list);
    throw std::runtime_error("cannot write " + path + ": kevra does not write " + ext + " files, only " + list);
}

std::unique_ptr<simhost::World> ReadWorld(const std::string &path,
                                          const std::function<simhost::Depth(const PngHeader &)> &depth,
                                          ColorDescription *color, std::uint64_t max_world_bytes) {
    // A stream's bytes come from the shared store, because a pipe cannot be opened and read a
    // second time.
    if (IsStreamInput(path)) {
        return ReadPngWorldBytes(StreamInputName(path), StreamInputBytes(path), depth, color, max_world_bytes);
    }
    return ReadPngWorld(path, depth, color, max_world_bytes);
}

Image ReadImage(const std::string &path) { return ReadPng(path); }

}  // namespace kevra
