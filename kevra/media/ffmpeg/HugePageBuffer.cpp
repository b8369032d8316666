/*
 * Maps each frame buffer on its own from the kernel, rounded up to whole 2 MiB pages and starting
 * on one, advises huge pages for it and wraps it in an AVBufferRef whose free callback unmaps it.
 */
#include "media/ffmpeg/HugePageBuffer.h"

#include <sys/mman.h>

#include <cstdint>

#include "simhost/HugePages.h"

namespace kevra {
namespace {

constexpr std::size_t kHuge = std::size_t{2} << 20;

std::size_t MappedSize(std::size_t size) { return (size + kHuge - 1) / kHuge * kHuge; }

// The mapped length travels in the opaque pointer, since munmap needs it and the callback is given
// no size.
void Unmap(void *opaque, uint8_t *data) { munmap(data, reinterpret_cast<std::uintptr_t>(opaque)); }

// `bytes` (a whole number of huge pages) starting on a huge page: mapped
// a huge page longer, and the ends beyond the boundaries unmapped.
void *MapAligned(std::size_t bytes) {
    void *mapped = mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto begin = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (begin + kHuge - 1) / kHuge * kHuge;
    if (aligned > begin) munmap(mapped, aligned - begin);
    // A start 0.5 MiB past a boundary gives 1.5 MiB back in front and 0.5 MiB here.
    const std::uintptr_t tail = begin + bytes + kHuge - (aligned + bytes);
    if (tail > 0) munmap(reinterpret_cast<void *>(aligned + bytes), tail);
    return reinterpret_cast<void *>(aligned);
}

}  // namespace

AVBufferRef *HugePageBuffer(std::size_t size) {
    const std::size_t bytes = MappedSize(size);
    // Rounding up a size near the type's maximum wraps to a smaller number.
    if (size == 0 || bytes < size) return nullptr;
    void *data = MapAligned(bytes);
    if (data == nullptr) return nullptr;
    simhost::AdviseHugePages(data, bytes);
    AVBufferRef *buffer = av_buffer_create(static_cast<uint8_t *>(data), size, Unmap,
                                           reinterpret_cast<void *>(static_cast<std::uintptr_t>(bytes)), 0);
    // Without a buffer no callback will run, so the mapping is released here.
    if (buffer == nullptr) munmap(data, bytes);
    return buffer;
}

}  // namespace kevra
