// Reads a fuzzer's input front to back as little-endian numbers. Once the
// bytes run out every read gives zero, so a short input still describes a
// whole scenario and all-zero bytes describe the plainest one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kevra_fuzz {

class ByteReader {
public:
    ByteReader(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Read() {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)] = {};
        const std::size_t n = size_ - pos_ < sizeof(T) ? size_ - pos_ : sizeof(T);
        if (n != 0) std::memcpy(bytes, data_ + pos_, n);
        pos_ += n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    uint8_t Byte() { return Read<uint8_t>(); }
    bool Bit() { return (Byte() & 1) != 0; }
    // A value in [0, n), n > 0.
    uint32_t Below(uint32_t n) { return Read<uint32_t>() % n; }
    bool empty() const { return pos_ >= size_; }

private:
    const uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace kevra_fuzz
