// The video module's side of LibraryLog.h.
#include "media/LibraryLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <mutex>

namespace kevra {

void SilenceVideoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace kevra
