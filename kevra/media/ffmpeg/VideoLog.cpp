// The video module's side of LibraryLog.h, and VideoDamage.h: FFmpeg's log
// never reaches the user, but its error lines from a watched reader's
// demuxer or decoder are counted, since some damage (a Matroska file that
// ends inside a cluster, a slice whose checksum fails) is reported only
// there.
#include "media/LibraryLog.h"
#include "media/ffmpeg/VideoDamage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

namespace kevra {
namespace {

std::mutex watched_mutex;
std::vector<DamageWatch *> watched;

// The watch a logging context belongs to: demuxers log with their format
// context, decoders with their codec context or a frame thread's copy of
// it, which keeps the opaque pointer.
void *OwnerOf(void *context) {
    if (context == nullptr) return nullptr;
    const AVClass *cls = *static_cast<const AVClass *const *>(context);
    if (cls == avformat_get_class()) return static_cast<AVFormatContext *>(context)->opaque;
    if (cls == avcodec_get_class()) return static_cast<AVCodecContext *>(context)->opaque;
    return nullptr;
}

// Whether a line is the demuxer's for a packet it flags corrupt (libavformat
// logs it as a warning as it reads the packet, by this format).
bool SaysPacketCorrupt(void *context, const char *format) {
    constexpr char kLine[] = "Packet corrupt (";
    return context != nullptr && *static_cast<const AVClass *const *>(context) == avformat_get_class() &&
           format != nullptr && std::strncmp(format, kLine, sizeof kLine - 1) == 0;
}

void Log(void *context, int level, const char *format, va_list) {
    const bool corrupt = level <= AV_LOG_WARNING && SaysPacketCorrupt(context, format);
    if (level > AV_LOG_ERROR && !corrupt) return;
    void *owner = OwnerOf(context);
    if (owner == nullptr) return;
    std::lock_guard<std::mutex> lock(watched_mutex);
    for (DamageWatch *w : watched) {
        if (w == owner) (corrupt ? w->corrupt_packets : w->errors).fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

void SilenceVideoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(Log); });
}

DamageWatch::DamageWatch() {
    SilenceVideoLibrary();
    std::lock_guard<std::mutex> lock(watched_mutex);
    watched.push_back(this);
}

DamageWatch::~DamageWatch() {
    std::lock_guard<std::mutex> lock(watched_mutex);
    watched.erase(std::remove(watched.begin(), watched.end(), this), watched.end());
}

}  // namespace kevra
