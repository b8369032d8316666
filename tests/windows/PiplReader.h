// Reads a PiPL resource back into its header and properties, checking the
// framing as it goes: every property's data must fit in the resource, its
// padding up to the next multiple of 4 must be zero bytes, and the last
// property must end exactly where the resource does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pipl {

// A four-character code ("8BIM") as a 32-bit number, first letter in the
// highest byte.
constexpr uint32_t Code(const char *s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
           uint32_t(uint8_t(s[3]));
}
std::string CodeText(uint32_t code);

struct Property {
    uint32_t vendor = 0;
    uint32_t key = 0;
    uint32_t id = 0;
    uint32_t length = 0;        // data length as stored, padding included for strings
    std::size_t offset = 0;     // offset of the property (its vendor) in the resource
    std::vector<uint8_t> data;  // the data bytes, `length` of them, without the trailing padding

    uint16_t U16(std::size_t at) const;
    uint32_t U32(std::size_t at = 0) const;
    // One length byte, then that many characters.
    std::string PascalString() const;
    // Characters up to the first zero byte.
    std::string CString() const;
};

struct List {
    uint16_t version = 0;
    uint32_t list_version = 0;
    uint32_t count = 0;
    std::vector<Property> properties;
    std::size_t end = 0;  // where the last property's padding ends

    const Property *Find(uint32_t key) const;
};

// Empty error on success; otherwise what broke and where.
std::string Read(const uint8_t *bytes, std::size_t size, List *out);

}  // namespace pipl
