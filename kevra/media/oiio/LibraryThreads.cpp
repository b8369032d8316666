#include "media/oiio/LibraryThreads.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>

namespace kevra {

void LibrarySetThreads(int threads) {
    threads = std::max(threads, 1);
    OIIO::attribute("threads", threads);
    // OpenEXR's pool: 0 would mean a thread a CPU, -1 none (the reading
    // thread decodes).
    OIIO::attribute("exr_threads", threads > 1 ? threads : -1);
}

}  // namespace kevra
