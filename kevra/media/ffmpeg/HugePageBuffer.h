// Memory for whole video frames (the decoder's, the encoder's), mapped on
// its own on 2 MiB boundaries and in whole 2 MiB pages, so that every page
// of it can be a huge one where the system allows (see
// simhost/HugePages.h). From malloc a 1080p plane of 4 MiB started
// anywhere in a page and held one whole huge page at most: the rest
// faulted in 4 KiB pages, 88 000 of a 48-frame ProRes run's 286 000 faults.
#pragma once

#include <cstddef>

extern "C" {
#include <libavutil/buffer.h>
}

namespace kevra {

// A buffer of `size` bytes for a pool (av_buffer_pool_init), zeroed (as
// FFmpeg's own decoders' pools zero theirs) by being freshly mapped. Null
// when out of memory.
AVBufferRef *HugePageBuffer(std::size_t size);

}  // namespace kevra
