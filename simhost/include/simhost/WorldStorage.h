// The storage of a world's pixels. A large world is mapped on its own and
// asked for in transparent huge pages where the system has them: on the
// virtual machines kevra runs on, a 4 KiB page costs 2 - 3 us to fault in
// and clear, so a 4K world's pages took 20 - 45 ms to make and 4 - 9 ms to
// give back; in 2 MiB pages about a tenth of that. Other worlds, and
// systems without such mappings, use the ordinary allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "simhost/HugePages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace simhost {

template <class T>
struct WorldStorageAllocator {
    using value_type = T;
    WorldStorageAllocator() = default;
    template <class U>
    WorldStorageAllocator(const WorldStorageAllocator<U> &) {}

    T *allocate(std::size_t n) {
#if defined(__linux__)
        if (Mapped(n)) {
            void *p = mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            AdviseHugePages(p, n * sizeof(T));  // advice: ordinary pages where it is not taken
            return static_cast<T *>(p);
        }
#endif
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T *p, std::size_t n) {
#if defined(__linux__)
        if (Mapped(n)) {
            munmap(p, n * sizeof(T));
            return;
        }
#endif
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WorldStorageAllocator<U> &) const {
        return true;
    }
    template <class U>
    bool operator!=(const WorldStorageAllocator<U> &) const {
        return false;
    }

private:
    // Worlds of 4 MiB and more: smaller ones would round up to a huge page.
    static bool Mapped(std::size_t n) { return n * sizeof(T) >= (std::size_t{4} << 20); }
};

}  // namespace simhost
