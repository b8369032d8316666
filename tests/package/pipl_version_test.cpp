// The installer's reading of the version an existing Kevra.aex registers:
// whatever bytes the file holds, it finds the 'eVER' property or says none.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "PiplVersion.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Low byte first, so 0x1234 is stored as 34 12.
void Le16(Bytes &b, std::uint16_t v) {
    for (int shift = 0; shift < 16; shift += 8) b.push_back(std::uint8_t(v >> shift));
}
void Le32(Bytes &b, std::uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) b.push_back(std::uint8_t(v >> shift));
}

// The length is stated apart from the data, so a case can claim more or fewer bytes than it
// supplies.
struct Property {
    std::uint32_t vendor, key, length;
    Bytes data;
};

// Builds a 10-byte header, then 16 bytes of fields and the data for each property. No padding is
// added: kName states 9 bytes and brings its own 12. UINT32_MAX as the count means the real number
// of properties.
Bytes Pipl(const std::vector<Property> &properties, std::uint32_t count_override = UINT32_MAX) {
    Bytes b;
    Le16(b, 1);
    Le32(b, 0);
    Le32(b, count_override != UINT32_MAX ? count_override : std::uint32_t(properties.size()));
    for (const Property &p : properties) {
        Le32(b, p.vendor);
        Le32(b, p.key);
        Le32(b, 0);
        Le32(b, p.length);
        for (unsigned char c : p.data) b.push_back(c);
    }
    return b;
}

// Written through Le32, these appear in the file in reverse, 0x3842494D as 4D 49 42 38.
constexpr std::uint32_t k8BIM = 0x3842494D, kKind = 0x6B696E64, kEVER = 0x65564552;
const Bytes kVersion{0x00, 0x06, 0x11, 0x00};  // 0x00110600
const Property kKindProperty{k8BIM, kKind, 4, {'T', 'K', 'F', 'e'}};
const Property kName{k8BIM, 0x6E616D65, 9, {8, 'Q', 'V', ' ', 'K', 'e', 'v', 'r', 'a', 0, 0, 0}};  // padded to 12

TEST(PiplVersionTest, FindsTheVersionOrSaysThereIsNone) {
    struct Case {
        const char *what;
        Bytes bytes;
        bool found;
    };
    Bytes cut = Pipl({kKindProperty, {k8BIM, kEVER, 4, kVersion}});
    // Leaves three version bytes while the length still says four.
    cut.pop_back();
    Bytes bad_header = Pipl({{k8BIM, kEVER, 4, kVersion}});
    bad_header[0] = 2;
    // In the case of a length beyond the data, rounding 0xFFFFFFFF up to a multiple of four in 32
    // bits would wrap to 0 and land on the valid eVER behind it, so the expected answer is false.
    const Case cases[] = {
        {"after other properties, one padded", Pipl({kKindProperty, kName, {k8BIM, kEVER, 4, kVersion}}), true},
        {"no version property", Pipl({kKindProperty, kName}), false},
        {"another vendor's eVER", Pipl({{0x41444245, kEVER, 4, kVersion}}), false},
        {"eVER of the wrong length", Pipl({{k8BIM, kEVER, 2, {0, 6, 0, 0}}}), false},
        {"the version cut short", cut, false},
        {"a count beyond the data", Pipl({kKindProperty}, 1000), false},
        {"a length beyond the data", Pipl({{k8BIM, kKind, 0xFFFFFFFF, {}}, {k8BIM, kEVER, 4, kVersion}}), false},
        {"no property list", bad_header, false},
        {"empty", Bytes{}, false},
    };
    for (const Case &c : cases) {
        std::uint32_t version = 0;
        EXPECT_EQ(kevra_setup::PiplEffectVersion(c.bytes.data(), c.bytes.size(), &version), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(version, 0x00110600u) << c.what;
        }
    }
}

}  // namespace
