#include <dlfcn.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/AtomicFile.h"
#include "media/MediaModule.h"
#include "simhost/Module.h"

namespace kevra {
namespace {

// A module beside the effect module kevra finds by itself: beside kevra in
// the build, in its library folder once installed.
std::string ModulePath(const char *name) {
    const std::string effect = simhost::DefaultModulePath();
    const std::size_t slash = effect.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : effect.substr(0, slash)) + "/" + name;
}

// The module's table, loaded once; throws naming the module and what it is for.
template <typename Api>
const Api &LoadModule(const char *name, const char *symbol, const char *purpose) {
    static const Api *api = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [&] {
        const std::string path = ModulePath(name);
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto entry = module != nullptr ? reinterpret_cast<const Api *(*)()>(dlsym(module, symbol)) : nullptr;
        api = entry != nullptr ? entry() : nullptr;
        if (api == nullptr || api->version != kMediaApiVersion) {
            api = nullptr;
            error = "cannot load " + path + ", which " + purpose + ": reinstall kevra";
        }
    });
    if (api == nullptr) throw std::runtime_error(error);
    return *api;
}

}  // namespace

const MediaApi &ImageMedia() {
    return LoadModule<MediaApi>("kevra-media.so", "KevraMediaApi", "reads and writes image formats beyond PNG");
}
const VideoApi &VideoMedia() {
    return LoadModule<VideoApi>("kevra-video.so", "KevraVideoApi", "reads and writes video");
}

ImageHeader ReadImageFileHeader(const std::string &path) { return ImageMedia().read_image_header(path); }

Picture ReadImageFile(const std::string &path, std::size_t memory_budget) {
    return ImageMedia().read_image(path, memory_budget);
}

Picture ReadImageBytes(const std::string &name, const unsigned char *data, std::size_t size,
                       std::size_t memory_budget) {
    return ImageMedia().read_image_bytes(name, data, size, memory_budget);
}

void EncodeImageFile(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                     const WriteOptions &options) {
    ImageMedia().encode_image(stream, path, picture, format, options);
}

void WriteImageFile(const std::string &path, const Picture &picture, const FileFormat &format,
                    const WriteOptions &options) {
    AtomicFile file(path);
    EncodeImageFile(file.stream(), path, picture, format, options);
    file.Commit();
}

VideoReader::VideoReader(const std::string &path, std::size_t memory_budget)
    : handle_(VideoMedia().open_video(path, memory_budget)) {}
VideoReader::VideoReader(const std::string &name, int fd, const std::vector<unsigned char> &head,
                         std::size_t memory_budget, bool keep_audio)
    : handle_(VideoMedia().open_video_stream(name, fd, head.data(), head.size(), memory_budget, keep_audio)) {}
void VideoReader::StopStream() { VideoMedia().stop_video_stream(handle_); }
VideoReader::~VideoReader() { VideoMedia().close_video(handle_); }
const VideoInfo &VideoReader::info() const { return *VideoMedia().video_info(handle_); }
VideoReader::Decoded VideoReader::NextDecoded() {
    Decoded decoded;
    void *frame = VideoMedia().next_decoded(handle_, &decoded.pts, &decoded.duration);
    if (frame != nullptr) decoded.frame = std::shared_ptr<void>(frame, VideoMedia().free_decoded);
    return decoded;
}
void VideoReader::ConvertRows(const Decoded &decoded, const FrameRowsFunction &take) const {
    VideoMedia().convert_rows(handle_, decoded.frame.get(), take);
}

bool VideoReader::ConvertIntoWorld(const Decoded &decoded, const WorldPixels &world, bool alpha) const {
    return VideoMedia().convert_into_world(handle_, decoded.frame.get(), world, alpha);
}

std::vector<int64_t> ScanVideoTimes(const std::string &path) { return VideoMedia().scan_video_times(path); }
std::string InstalledVideoCodecList() { return VideoMedia().installed_codecs(); }

VideoWriter::VideoWriter(const std::string &path, const VideoOutputSettings &settings)
    : file_(std::make_unique<AtomicFile>(path)), handle_(VideoMedia().open_writer(path, settings, file_->stream())) {}
VideoWriter::~VideoWriter() { VideoMedia().close_writer(handle_); }
VideoWriter::Prepared VideoWriter::PrepareRows(const FrameRowsFunction &fill) const {
    return Prepared(VideoMedia().prepare_rows(handle_, fill), VideoMedia().free_prepared);
}
VideoWriter::Prepared VideoWriter::PrepareFromWorld(const WorldPixels &world, int left, int top) const {
    void *prepared = VideoMedia().prepare_from_world(handle_, world, left, top);
    return prepared != nullptr ? Prepared(prepared, VideoMedia().free_prepared) : Prepared();
}
void VideoWriter::WritePrepared(const Prepared &frame, int64_t pts, int64_t duration) {
    VideoMedia().write_prepared(handle_, frame.get(), pts, duration);
}
void VideoWriter::EndAudioWithVideo() { VideoMedia().end_audio_with_video(handle_); }
void VideoWriter::Finish() {
    VideoMedia().finish_writer(handle_);
    file_->Commit();
}

}  // namespace kevra
