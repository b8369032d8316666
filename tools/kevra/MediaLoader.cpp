/*
 * Loads the media module on first need and forwards image and video calls to the function table it
 * exports. Each wrapper fetches the table through Media(), so the first call pays for loading and
 * a failed load surfaces as an exception from whichever call came first. VideoReader and
 * VideoWriter hold an opaque handle from the module and give it back in their destructors. Output
 * files go through AtomicFile and are committed only after encoding has succeeded.
 */
#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "AtomicFile.h"
#include "MediaModule.h"
#include "simhost/Module.h"

namespace kevra {
namespace {

// kevra-media.so beside the effect module kevra finds by itself: beside
// kevra in the build, in its library folder once installed.
std::string ModulePath() {
    const std::string effect = simhost::DefaultModulePath();
    const std::size_t slash = effect.find_last_of('/');
    // "/opt/a/effect.so" gives "/opt/a/kevra-media.so". A bare file name gives "./kevra-media.so",
    // whose slash makes dlopen open that file instead of searching the library path.
    return (slash == std::string::npos ? std::string(".") : effect.substr(0, slash)) + "/kevra-media.so";
}

}  // namespace

// Threads arriving together wait for a single load. A failed load is remembered: later calls throw
// the same text without trying again. The module is never unloaded here, so function pointers
// taken from the table stay valid.
const MediaApi &Media() {
    static const MediaApi *api = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string path = ModulePath();
        // RTLD_NOW makes an unresolved symbol fail here, where it can be reported, instead of at a
        // later call. RTLD_LOCAL keeps the module's symbols out of the lookup of other libraries.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = module != nullptr ? reinterpret_cast<const MediaApi *(*)()>(dlsym(module, "KevraMediaApi")) : nullptr;
        api = entry != nullptr ? entry() : nullptr;
        // The version is checked before any function pointer is used, because a table of another
        // version may be laid out differently.
        if (api == nullptr || api->version != kMediaApiVersion) {
            api = nullptr;
            error = "cannot load " + path + ", which reads and writes formats beyond PNG and video: reinstall kevra";
        }
    });
    if (api == nullptr) throw std::runtime_error(error);
    return *api;
}

ImageHeader ReadImageFileHeader(const std::string &path) { return Media().read_image_header(path); }

Picture ReadImageFile(const std::string &path, std::size_t memory_budget) {
    return Media().read_image(path, memory_budget);
}

void EncodeImageFile(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                     const WriteOptions &options) {
    Media().encode_image(stream, path, picture, format, options);
}

void WriteImageFile(const std::string &path, const Picture &picture, const FileFormat &format,
                    const WriteOptions &options) {
    AtomicFile file(path);
    EncodeImageFile(file.stream(), path, picture, format, options);
    // Reached only when encoding did not throw.
    file.Commit();
}

VideoReader::VideoReader(const std::string &path, std::size_t memory_budget)
    : handle_(Media().open_video(path, memory_budget)) {}
VideoReader::~VideoReader() { Media().close_video(handle_); }
const VideoInfo &VideoReader::info() const { return *Media().video_info(handle_); }
bool VideoReader::Next(VideoFrame *frame) { return Media().next_frame(handle_, frame); }
VideoReader::Decoded VideoReader::NextDecoded() {
    Decoded decoded;
    void *frame = Media().next_decoded(handle_, &decoded.pts, &decoded.duration);
    // The last owner of the frame hands it back to the module that made it. A null is not wrapped,
    // because a shared_ptr built from a null pointer and a deleter still calls that deleter.
    if (frame != nullptr) decoded.frame = std::shared_ptr<void>(frame, Media().free_decoded);
    return decoded;
}
void VideoReader::ConvertRows(const Decoded &decoded, const FrameRowsFunction &take) const {
    Media().convert_rows(handle_, decoded.frame.get(), take);
}

std::vector<int64_t> ScanVideoTimes(const std::string &path) { return Media().scan_video_times(path); }
std::string InstalledVideoCodecList() { return Media().installed_codecs(); }

VideoWriter::VideoWriter(const std::string &path, const VideoOutputSettings &settings)
    : file_(std::make_unique<AtomicFile>(path)), handle_(Media().open_writer(path, settings, file_->stream())) {}
VideoWriter::~VideoWriter() { Media().close_writer(handle_); }
void VideoWriter::Write(const Image &frame, int64_t pts, int64_t duration) {
    Media().write_frame(handle_, frame, pts, duration);
}
VideoWriter::Prepared VideoWriter::PrepareRows(const FrameRowsFunction &fill) const {
    // The deleter frees the prepared frame whether or not it gets written. WritePrepared only
    // borrows it.
    return Prepared(Media().prepare_rows(handle_, fill), Media().free_prepared);
}
void VideoWriter::WritePrepared(const Prepared &frame, int64_t pts, int64_t duration) {
    Media().write_prepared(handle_, frame.get(), pts, duration);
}
// The writer is finished before the commit, so a throw there leaves the file uncommitted.
// Destroying a VideoWriter without calling Finish does not commit either.
void VideoWriter::Finish() {
    Media().finish_writer(handle_);
    file_->Commit();
}

}  // namespace kevra
