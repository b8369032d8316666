// The effect version a module registers in its PiPL resource (property
// '8BIM' 'eVER'), read from the resource's bytes. Free of Windows, so that
// the installer's plug-in and the tests share it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kevra_setup {

// False when the bytes are no property list, are cut short, or hold no
// 4-byte effect version; otherwise *version is the packed version.
inline bool PiplEffectVersion(const unsigned char *bytes, std::size_t size, std::uint32_t *version) {
    const auto le32 = [bytes](std::size_t at) {
        return std::uint32_t(bytes[at]) | (std::uint32_t(bytes[at + 1]) << 8) | (std::uint32_t(bytes[at + 2]) << 16) |
               (std::uint32_t(bytes[at + 3]) << 24);
    };
    constexpr std::uint32_t kVendor = 0x3842494D;   // '8BIM'
    constexpr std::uint32_t kVersion = 0x65564552;  // 'eVER'
    // Header: 16-bit version 1, 32-bit list version, 32-bit property count.
    if (bytes == nullptr || size < 10 || (bytes[0] | (bytes[1] << 8)) != 1) return false;
    const std::uint32_t count = le32(6);
    std::size_t at = 10;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - at < 16) return false;
        const std::uint32_t vendor = le32(at), key = le32(at + 4), length = le32(at + 12);
        at += 16;
        const std::size_t padded = (std::size_t(length) + 3) & ~std::size_t(3);
        if (length > size - at || padded > size - at) return false;
        if (vendor == kVendor && key == kVersion && length == 4) {
            *version = le32(at);
            return true;
        }
        at += padded;
    }
    return false;
}

}  // namespace kevra_setup
