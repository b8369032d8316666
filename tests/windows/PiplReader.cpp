/*
 * Decodes a little-endian property list and stops at the first framing fault. Read moves one
 * position through the buffer and copies each property's data, so the resulting List does not
 * depend on the buffer afterwards. Read reports faults as text, while the typed accessors on
 * Property throw std::out_of_range when the copied data is too short for the request.
 */
#include "PiplReader.h"

#include <stdexcept>

namespace pipl {
namespace {

constexpr std::size_t kHeaderBytes = 10;     // 16-bit version, 32-bit list version, 32-bit count
constexpr std::size_t kPropertyHeader = 16;  // vendor, key, id, length

uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

std::string At(std::size_t offset) { return " at offset " + std::to_string(offset); }

}  // namespace

std::string CodeText(uint32_t code) {
    std::string s(4, ' ');
    // The highest byte comes first: 0x3842494D gives '8BIM'.
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((code >> (24 - 8 * i)) & 0xFF);
    return "'" + s + "'";
}

uint16_t Property::U16(std::size_t at) const {
    if (at + 2 > data.size()) throw std::out_of_range(CodeText(key) + ": 16-bit read past its data");
    return static_cast<uint16_t>(data[at] | (data[at + 1] << 8));
}

uint32_t Property::U32(std::size_t at) const {
    if (at + 4 > data.size()) throw std::out_of_range(CodeText(key) + ": 32-bit read past its data");
    return Le32(&data[at]);
}

std::string Property::PascalString() const {
    // A length byte of 8 needs 9 bytes in all; zero padding after the characters may make data
    // longer.
    if (data.empty() || 1u + data[0] > data.size())
        throw std::out_of_range(CodeText(key) + ": string length byte past its data");
    return std::string(data.begin() + 1, data.begin() + 1 + data[0]);
}

std::string Property::CString() const {
    std::string s;
    for (uint8_t c : data) {
        if (c == 0) return s;
        s += static_cast<char>(c);
    }
    throw std::out_of_range(CodeText(key) + ": string without a terminator");
}

const Property *List::Find(uint32_t key) const {
    for (const Property &p : properties)
        if (p.key == key) return &p;
    return nullptr;
}

// After a fault, out keeps the properties completed before it.
std::string Read(const uint8_t *bytes, std::size_t size, List *out) {
    *out = List{};
    if (size < kHeaderBytes) return "shorter than the 10-byte header";
    out->version = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    out->list_version = Le32(bytes + 2);
    out->count = Le32(bytes + 6);

    std::size_t pos = kHeaderBytes;
    for (uint32_t i = 0; i < out->count; ++i) {
        // pos never passes size, so this subtraction cannot wrap, and a count that is too large
        // ends here.
        if (size - pos < kPropertyHeader)
            return "property " + std::to_string(i) + " header runs past the end" + At(pos);
        Property p;
        p.offset = pos;
        p.vendor = Le32(bytes + pos);
        p.key = Le32(bytes + pos + 4);
        p.id = Le32(bytes + pos + 8);
        p.length = Le32(bytes + pos + 12);
        pos += kPropertyHeader;
        // Rounds up to a multiple of 4: length 2 takes 4 bytes, 9 takes 12. Widening before the
        // addition keeps a length near the 32-bit limit from wrapping to 0 where size_t is 64
        // bits.
        const std::size_t padded = (std::size_t(p.length) + 3) & ~std::size_t(3);
        if (size - pos < padded) return CodeText(p.key) + " data runs past the end" + At(p.offset);
        p.data.assign(bytes + pos, bytes + pos + p.length);
        for (std::size_t k = p.length; k < padded; ++k)
            if (bytes[pos + k] != 0) return CodeText(p.key) + " has a non-zero padding byte" + At(pos + k);
        pos += padded;
        out->properties.push_back(std::move(p));
    }
    out->end = pos;
    if (pos != size) return std::to_string(size - pos) + " bytes after the last property" + At(pos);
    return {};
}

}  // namespace pipl
