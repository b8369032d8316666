#include <dlfcn.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/AtomicFile.h"
#include "base/LibraryFootprint.h"
#include "media/MediaModule.h"
#include "simhost/Module.h"

namespace kevra {
namespace {

// A module beside the effect module kevra finds by itself: beside kevra in
// the build, in its library folder once installed.
std::string ModulePath(const char *name) {
    // Only the folder of the effect module's path is used: "/opt/k/effect.so" gives "/opt/k/" plus
    // name. Without a slash the folder is ".", so the result still contains one and dlopen takes
    // it as a path instead of searching the library directories.
    const std::string effect = simhost::DefaultModulePath();
    const std::size_t slash = effect.find_last_of('/');
    return (slash == std::string::npos ? std::string(".") : effect.substr(0, slash)) + "/" + name;
}

// Why a module did not load, from dlopen's own account (its errno is not
// set reliably): the loader ran out of address space mapping the module or
// one of its libraries ("failed to map segment from shared object"), or
// something is missing or does not fit.
std::string LoadAdvice(const char *error) {
    const std::string text = error != nullptr ? error : "";
    const bool no_room = text.find("map segment") != std::string::npos ||
                         text.find("cannot map") != std::string::npos ||
                         text.find("allocate memory") != std::string::npos;
    if (!no_room) return "reinstall kevra";
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY)
        return "the address-space limit leaves no room for its libraries (raise it with ulimit -v)";
    return "the system has no memory left to map its libraries (free some and try again)";
}

// The module's table, loaded once; throws naming the module and what it is for.
template <typename Api>
const Api &LoadModule(const std::string &path, const char *symbol, const char *purpose) {
    static const Api *api = nullptr;
    static std::string error;
    static std::once_flag once;
    std::call_once(once, [&] {
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        const std::string advice = module == nullptr ? LoadAdvice(dlerror()) : "reinstall kevra";
        auto entry = module != nullptr ? reinterpret_cast<const Api *(*)()>(dlsym(module, symbol)) : nullptr;
        api = entry != nullptr ? entry() : nullptr;
        if (api == nullptr || api->version != kMediaApiVersion) {
            api = nullptr;
            error = "cannot load " + path + ", which " + purpose + ": " + advice;
        }
    });
    if (api == nullptr) throw std::runtime_error(error);
    return *api;
}

}  // namespace

namespace {

// The image library's threads asked for (0: none yet) and the module
// once loaded, under the mutex.
std::mutex g_image_mutex;
int g_image_threads = 0;
const MediaApi *g_image_loaded = nullptr;

// OpenImageIO's variable, and beside it the value kevra gave it itself, so
// that a process kevra restarts (HugePageMalloc.h) tells kevra's from the
// user's.
constexpr char kImageThreadsVariable[] = "OPENIMAGEIO_THREADS";
constexpr char kOwnImageThreadsVariable[] = "KEVRA_OWN_OPENIMAGEIO_THREADS";

// Whether the user sized OpenImageIO's threads (by its variable, as that
// library documents it): kevra then leaves them to it. Told before kevra
// sets the variable itself (SetImageLibraryThreads), under the mutex.
bool UserSizesImageThreads() {
    static const bool user = [] {
        const char *value = std::getenv(kImageThreadsVariable);
        const char *own = std::getenv(kOwnImageThreadsVariable);
        return value != nullptr && (own == nullptr || std::strcmp(own, value) != 0);
    }();
    return user;
}

}  // namespace

const MediaApi &ImageMedia() {
    const MediaApi &api =
        LoadModule<MediaApi>(ImageModulePath(), "KevraMediaApi", "reads and writes image formats beyond PNG");
    std::lock_guard<std::mutex> lock(g_image_mutex);
    if (g_image_loaded == nullptr) {
        g_image_loaded = &api;
        if (g_image_threads > 0 && !UserSizesImageThreads()) api.set_threads(g_image_threads);
    }
    return api;
}

int ImageLibraryThreads() {
    std::lock_guard<std::mutex> lock(g_image_mutex);
    return g_image_threads > 0 ? g_image_threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

void SetImageLibraryThreads(int threads) {
    std::lock_guard<std::mutex> lock(g_image_mutex);
    g_image_threads = threads;
    if (UserSizesImageThreads()) return;
    if (g_image_loaded != nullptr) {
        g_image_loaded->set_threads(threads);
        return;
    }
    // OpenImageIO makes its pool at first use a thread a CPU of the machine,
    // and only then takes a smaller count (15 threads started and ended on
    // a run limited to one CPU); it sizes the pool by this variable instead.
    const std::string value = std::to_string(std::max(threads, 1));
    setenv(kImageThreadsVariable, value.c_str(), 1);
    setenv(kOwnImageThreadsVariable, value.c_str(), 1);
}
const VideoApi &VideoMedia() {
    return LoadModule<VideoApi>(VideoModulePath(), "KevraVideoApi", "reads and writes video");
}

std::string ImageModulePath() { return ModulePath("kevra-media.so"); }
std::string VideoModulePath() { return ModulePath("kevra-video.so"); }

std::uint64_t UnloadedMediaBytes() {
    // The libraries' segments, and what they allocate as they start: measured
    // with both modules unloaded, 365 MiB of segments mapped 431 MiB once
    // loaded; with the video module loaded, the image module's 187 MiB
    // mapped 249 (one library's 50 MiB block, the rest heap). Three eighths
    // again covers both.
    const std::uint64_t segments = UnmappedLibraryBytes({ImageModulePath(), VideoModulePath()});
    return segments + segments / 8 * 3;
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
    // Commit comes last: if the encoding throws, it is skipped and the unfinished file is not put
    // in place.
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
