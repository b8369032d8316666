// Large pixel buffers ask for transparent huge pages before their first
// touch, where the system leaves that to the program (THP "madvise"): each
// 4 KiB page costs a fault the first time it is touched, and many threads
// faulting in their buffers at once queue on the kernel's locks. The
// worlds (WorldStorage.h), the video decoder's frames and the encoder's
// take them: a 4K ProRes 4444 run of 24 frames took 1.46 million faults,
// 0.70 million with them (the plain ffmpeg transcode takes 1.11 million).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace simhost {

// Advises the whole 2 MiB pages inside [data, data + bytes); advice only:
// where the system refuses it the pages stay small.
inline void AdviseHugePages(void *data, std::size_t bytes) {
#if defined(__linux__)
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (data == nullptr || bytes < 2 * kHuge) return;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kHuge - 1) / kHuge * kHuge, last = (begin + bytes) / kHuge * kHuge;
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

}  // namespace simhost
