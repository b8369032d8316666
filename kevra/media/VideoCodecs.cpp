// The codecs and containers kevra writes, and the names it takes for
// video; the libraries' side is in VideoReader.cpp and VideoWriter.cpp,
// inside the media module.
#include <cctype>
#include <string>

#include "base/FileExtension.h"
#include "media/Video.h"

namespace kevra {
namespace {

// The one table of output codecs.
const std::vector<VideoCodec> kCodecs = {
    {"prores", "prores_ks", "mov mkv", true, false},
    {"ffv1", "ffv1", "mkv", true, false},
    {"vp9", "libvpx-vp9", "webm mkv", true, true},
    {"png", "png", "mov mkv", true, false},
    {"h264", "libx264", "mp4 mov mkv", false, true},
    {"h265", "libx265", "mp4 mov mkv", false, true},
};

struct Container {
    const char *extension;
    const char *muxer;
};
const Container kContainers[] = {{"mov", "mov"}, {"mp4", "mp4"}, {"m4v", "mp4"}, {"mkv", "matroska"}, {"webm", "webm"}};


const char *const kVideoExtensions[] = {"mov", "mp4", "m4v", "mkv", "webm", "avi", "mxf", "mpg", "mpeg",
                                         "ts",  "m2ts", "flv", "wmv", "ogv", "3gp", "y4m", "gif", "nut"};

}  // namespace

const std::vector<VideoCodec> &VideoCodecs() { return kCodecs; }

const VideoCodec *FindVideoCodec(const std::string &name) {
    for (const VideoCodec &c : kCodecs) {
        if (name == c.name || name == c.encoder) return &c;
    }
    return nullptr;
}

const VideoCodec &DefaultVideoCodec(const std::string &ext) {
    for (const VideoCodec &c : kCodecs) {
        const std::string containers = c.containers;
        if (containers.compare(0, ext.size(), ext) == 0 && (containers.size() == ext.size() || containers[ext.size()] == ' ')) {
            return c;
        }
    }
    return kCodecs.front();
}

const char *VideoContainerFor(const std::string &path) {
    const std::string ext = FileExtension(path);
    for (const Container &c : kContainers) {
        if (ext == c.extension) return c.muxer;
    }
    return nullptr;
}

bool IsVideoPath(const std::string &path) {
    const std::string ext = FileExtension(path);
    for (const char *e : kVideoExtensions) {
        if (ext == e) return true;
    }
    return false;
}

int VideoWriter::SizeStep(const std::string &path, const std::string &codec) {
    const VideoCodec *c = codec.empty() ? &DefaultVideoCodec(FileExtension(path)) : FindVideoCodec(codec);
    return c != nullptr && c->subsampled ? 2 : 1;
}

}  // namespace kevra
