// A large buffer of bytes mapped on its own, asked for in transparent huge
// pages (simhost/HugePages.h) and taken at once: a page fault costs 2 - 3 us
// per 4 KiB page on the virtual machines kevra is measured on (45 ms for
// 66 MB touched a page at a time, against 6 ms in 2 MiB pages taken in one
// call). Its bytes start zero. Where the kernel refuses huge pages,
// ordinary ones serve.
#pragma once

#include <cstddef>

namespace kevra {

class MappedBuffer {
public:
    MappedBuffer() = default;
    // Throws std::bad_alloc when the address space is not to be had.
    explicit MappedBuffer(std::size_t size);
    ~MappedBuffer();
    MappedBuffer(MappedBuffer &&other) noexcept;
    MappedBuffer &operator=(MappedBuffer &&other) noexcept;
    MappedBuffer(const MappedBuffer &) = delete;
    MappedBuffer &operator=(const MappedBuffer &) = delete;

    unsigned char *data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    unsigned char *data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace kevra
