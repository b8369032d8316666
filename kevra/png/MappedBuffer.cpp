/*
 * Owns one anonymous private mapping at a time: a move hands over pointer and size together,
 * leaving the source empty, so each mapping is unmapped once.
 */
#include "png/MappedBuffer.h"

#include <sys/mman.h>

#include <new>
#include <utility>

#include "simhost/HugePages.h"

namespace kevra {

MappedBuffer::MappedBuffer(std::size_t size) : size_(size) {
    // mmap refuses a zero length, so an empty buffer keeps a null data_.
    if (size == 0) return;
    void *mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<unsigned char *>(mapped);
    // Both are advice: a kernel without them, or short of huge pages, maps
    // ordinary pages as they are touched.
    simhost::AdviseHugePages(data_, size);
#ifdef MADV_POPULATE_WRITE
    // Comes after the huge page advice, since populating first would already have taken ordinary
    // pages.
    madvise(data_, size, MADV_POPULATE_WRITE);
#endif
}

MappedBuffer::~MappedBuffer() {
    if (data_ != nullptr) munmap(data_, size_);
}

MappedBuffer::MappedBuffer(MappedBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedBuffer &MappedBuffer::operator=(MappedBuffer &&other) noexcept {
    // Without this check a self-move would unmap the pages and keep pointing at them.
    if (this != &other) {
        if (data_ != nullptr) munmap(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

}  // namespace kevra
