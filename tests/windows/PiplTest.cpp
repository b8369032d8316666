// The PiPL of Kevra.aex, found and loaded the way a host that scans
// resources does, read back property by property, and compared with what
// the module reports through PluginDataEntryFunction2 and global setup.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "KevraVersion.h"
#include "LoadedModule.h"
#include "PiplReader.h"
#include "simhost/Module.h"
#include "simhost/SimHost.h"
#include "support/EffectModule.h"

namespace {

using pipl::Code;

constexpr WORD kPiplId = 16000;
constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr std::size_t kPiplBytes = 382;                                    // with a 35-character support URL

const std::string kName = "QV Kevra";
const std::string kCategory = "$$$/MediaCore/FiltersAndEffects/Category/Distort=Distort";

std::vector<uint8_t> Bytes(const std::string &s) { return {s.begin(), s.end()}; }
std::vector<uint8_t> Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
std::vector<uint8_t> Le16Pair(uint16_t a, uint16_t b) {
    return {uint8_t(a), uint8_t(a >> 8), uint8_t(b), uint8_t(b >> 8)};
}

class PiplTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module_.ok()) << module_.error();
        ASSERT_TRUE(module_.Resource("PIPL", kPiplId, kUsEnglish, &bytes_)) << "no PIPL 16000 in language 1033";
        const std::string error = pipl::Read(bytes_.data(), bytes_.size(), &list_);
        ASSERT_EQ(error, "");
    }
    const pipl::Property &Get(const char *key) {
        const pipl::Property *p = list_.Find(Code(key));
        if (p == nullptr) throw std::runtime_error(std::string("missing property ") + key);
        return *p;
    }

    LoadedModule module_{ModulePath()};
    std::vector<uint8_t> bytes_;
    pipl::List list_;
};

TEST_F(PiplTest, HeaderAndFraming) {
    EXPECT_EQ(bytes_.size(), kPiplBytes);
    EXPECT_EQ(list_.version, 1);
    EXPECT_EQ(list_.list_version, 0u);
    EXPECT_EQ(list_.count, 13u);
    ASSERT_EQ(list_.properties.size(), 13u);

    std::size_t expected_offset = 10;  // right after the header, no padding
    for (const pipl::Property &p : list_.properties) {
        SCOPED_TRACE(pipl::CodeText(p.key));
        EXPECT_EQ(p.offset, expected_offset);
        EXPECT_EQ(p.vendor, Code("8BIM"));
        EXPECT_EQ(p.id, 0u);
        expected_offset += 16 + ((p.length + 3) & ~3u);
    }
    EXPECT_EQ(list_.end, kPiplBytes);
}

// Every property in order, with its stored length and its data bytes. String
// data counts its zero padding in the length; the 2-byte info flags do not
// (the reader has checked that their two padding bytes are zero).
TEST_F(PiplTest, PropertiesInOrderWithTheirValues) {
    struct Expected {
        const char *key;
        uint32_t length;
        std::vector<uint8_t> data;
    };
    const std::vector<Expected> expected = {
        {"kind", 4, Le32(Code("eFKT"))},
        {"name", 12, Bytes(std::string("\x08QV Kevra\0\0\0", 12))},
        {"catg", 60, Bytes("\x38" + kCategory + std::string(3, '\0'))},
        {"8664", 12, Bytes(std::string("MainEntry\0\0\0", 12))},
        {"ePVR", 4, Le16Pair(2, 0)},
        {"eSVR", 4, Le16Pair(13, 28)},
        {"eVER", 4, Le32(KEVRA_VERSION)},
        {"eINF", 2, {0, 0}},
        {"eGLO", 4, Le32(0x06000240)},
        {"eGL2", 4, Le32(0x08000000)},
        {"eMNA", 12, Bytes(std::string("\x08QV Kevra\0\0\0", 12))},
        {"aeFL", 4, Le32(0)},
        {"eURL", 36, {}},  // the URL's value is compared with the registration call below
    };
    ASSERT_EQ(list_.properties.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const pipl::Property &p = list_.properties[i];
        const Expected &e = expected[i];
        SCOPED_TRACE(e.key);
        EXPECT_EQ(pipl::CodeText(p.key), pipl::CodeText(Code(e.key)));
        EXPECT_EQ(p.length, e.length);
        if (!e.data.empty()) {
            EXPECT_EQ(p.data, e.data);
        }
    }
    const pipl::Property &url = list_.properties.back();
    ASSERT_FALSE(url.data.empty());
    EXPECT_EQ(url.data[0], 35);
    EXPECT_EQ(url.PascalString().rfind("https://", 0), 0u) << url.PascalString();
}

// The host may read either record: both must name the same effect, entry
// point, kind, API version and support URL.
TEST_F(PiplTest, AgreesWithPluginDataEntryFunction2) {
    simhost::Registration reg;
    ASSERT_EQ(simhost::QueryRegistration(kevra_support::EffectModule(), &reg), PF_Err_NONE);
    EXPECT_EQ(reg.callback_calls, 1);

    EXPECT_EQ(reg.name, Get("name").PascalString());
    EXPECT_EQ(reg.match_name, Get("eMNA").PascalString());
    EXPECT_EQ(reg.name, kName);
    EXPECT_EQ(reg.match_name, reg.name);
    EXPECT_EQ(reg.category, Get("catg").PascalString());
    EXPECT_EQ(reg.category, kCategory);
    EXPECT_EQ(reg.entry_point, Get("8664").CString());
    EXPECT_EQ(reg.entry_point, "MainEntry");
    EXPECT_EQ(static_cast<uint32_t>(reg.kind), Get("kind").U32());
    EXPECT_EQ(reg.api_major, Get("eSVR").U16(0));
    EXPECT_EQ(reg.api_minor, Get("eSVR").U16(2));
    EXPECT_EQ(reg.support_url, Get("eURL").PascalString());
    // The one intended difference: reserved info is 8 in the call, 0 in the resource.
    EXPECT_EQ(reg.reserved_info, 8);
    EXPECT_EQ(Get("aeFL").U32(), 0u);
}

TEST_F(PiplTest, AgreesWithGlobalSetup) {
    simhost::Host host(kevra_support::EffectModule());
    host.out_data().out_flags = 0;
    host.out_data().out_flags2 = 0;
    ASSERT_EQ(host.GlobalSetup(), PF_Err_NONE);
    EXPECT_EQ(static_cast<uint32_t>(host.out_data().my_version), Get("eVER").U32());
    EXPECT_EQ(static_cast<uint32_t>(host.out_data().out_flags), Get("eGLO").U32());
    EXPECT_EQ(static_cast<uint32_t>(host.out_data().out_flags2), Get("eGL2").U32());
}

}  // namespace
