// Kevra.aex as the Windows loader sees it: a 64-bit DLL with exactly two
// exports, importing nothing but the system's own DLLs (the C++ runtime is
// linked in), and carrying exactly two resources, the PiPL and the manifest.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "LoadedModule.h"

namespace {

constexpr WORD kUsEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A resource type or name as text: "#24" for a number, the name otherwise.
std::string ResourceKey(LPCSTR key) {
    if (!IS_INTRESOURCE(key)) return key;
    std::string text = "#";
    text += std::to_string(reinterpret_cast<ULONG_PTR>(key));
    return text;
}

BOOL CALLBACK AddType(HMODULE, LPSTR type, LONG_PTR out) {
    reinterpret_cast<std::set<std::string> *>(out)->insert(ResourceKey(type));
    return TRUE;
}
BOOL CALLBACK AddName(HMODULE, LPCSTR, LPSTR name, LONG_PTR out) {
    reinterpret_cast<std::set<std::string> *>(out)->insert(ResourceKey(name));
    return TRUE;
}
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR out) {
    reinterpret_cast<std::set<WORD> *>(out)->insert(language);
    return TRUE;
}

// The value of attribute `name` in the first `element` of an XML text, with
// either quote style; empty if absent.
std::string Attribute(const std::string &xml, const std::string &element, const std::string &name) {
    const std::size_t start = xml.find("<" + element);
    if (start == std::string::npos) return {};
    const std::size_t end = xml.find('>', start);
    const std::string tag = xml.substr(start, end - start);
    const std::size_t at = tag.find(" " + name + "=");
    if (at == std::string::npos) return {};
    const std::size_t open = at + name.size() + 2;
    if (open >= tag.size()) return {};
    const std::size_t close = tag.find(tag[open], open + 1);
    return close == std::string::npos ? std::string() : tag.substr(open + 1, close - open - 1);
}

class ImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module_.ok()) << module_.error(); }
    // Unresolved, so that a module importing a DLL that is not there still
    // shows which one.
    LoadedModule module_{ModulePath(), LoadedModule::Mode::kUnresolved};
};

TEST_F(ImageTest, IsA64BitDll) {
    const IMAGE_NT_HEADERS64 *nt = module_.NtHeaders();
    EXPECT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
}

TEST_F(ImageTest, ExportsExactlyTheTwoEntryPointsByName) {
    const IMAGE_DATA_DIRECTORY &dir = module_.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto *exports = module_.AtRva<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    EXPECT_STREQ(module_.AtRva<char>(exports->Name), "Kevra.aex");
    EXPECT_EQ(exports->NumberOfFunctions, 2u) << "no export by ordinal only";
    std::vector<std::string> names;
    const DWORD *name_rvas = module_.AtRva<DWORD>(exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.emplace_back(module_.AtRva<char>(name_rvas[i]));
    EXPECT_EQ(names, (std::vector<std::string>{"MainEntry", "PluginDataEntryFunction2"}));
    for (const std::string &name : names) {
        const FARPROC proc = GetProcAddress(module_.handle(), name.c_str());
        EXPECT_NE(proc, nullptr) << name;
    }
}

TEST_F(ImageTest, ImportsOnlySystemDlls) {
    // KERNEL32 and the C runtime (msvcrt, or the UCRT and its API sets): a
    // host has these on every Windows; libstdc++, libgcc and winpthread must
    // be linked in, never imported.
    const auto allowed = [](const std::string &dll) {
        const std::string name = Lower(dll);
        return name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll" ||
               name.rfind("api-ms-win-crt-", 0) == 0;
    };
    const IMAGE_DATA_DIRECTORY &dir = module_.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::vector<std::string> imports;
    for (const auto *d = module_.AtRva<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress); d->Name != 0; ++d)
        imports.emplace_back(module_.AtRva<char>(d->Name));
    EXPECT_FALSE(imports.empty());
    std::string listed;
    for (const std::string &dll : imports) {
        listed += dll + " ";
        EXPECT_TRUE(allowed(dll)) << dll << " is not a system DLL";
    }
    RecordProperty("imports", listed);
    EXPECT_EQ(module_.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).Size, 0u) << "no delay-loaded imports";
}

TEST_F(ImageTest, CarriesOnlyThePiplAndTheManifest) {
    std::set<std::string> types;
    EnumResourceTypesA(module_.handle(), AddType, reinterpret_cast<LONG_PTR>(&types));
    EXPECT_EQ(types, (std::set<std::string>{"PIPL", "#24"}));
    EXPECT_EQ(FindResourceA(module_.handle(), MAKEINTRESOURCEA(1), RT_VERSION), nullptr) << "no version resource";

    struct Expected {
        LPCSTR type;
        std::string name;
    };
    for (const Expected &e : {Expected{"PIPL", "#16000"}, Expected{RT_MANIFEST, "#2"}}) {
        SCOPED_TRACE(ResourceKey(e.type));
        std::set<std::string> names;
        EnumResourceNamesA(module_.handle(), e.type, AddName, reinterpret_cast<LONG_PTR>(&names));
        EXPECT_EQ(names, std::set<std::string>{e.name});
        std::set<WORD> languages;
        EnumResourceLanguagesA(module_.handle(), e.type, MAKEINTRESOURCEA(std::stoi(e.name.substr(1))), AddLanguage,
                               reinterpret_cast<LONG_PTR>(&languages));
        EXPECT_EQ(languages, std::set<WORD>{kUsEnglish});
    }
}

TEST_F(ImageTest, ManifestAsksForTheCallersLevelWithoutUiAccess) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(module_.Resource(RT_MANIFEST, 2, kUsEnglish, &bytes));
    const std::string xml(bytes.begin(), bytes.end());
    EXPECT_EQ(Attribute(xml, "requestedExecutionLevel", "level"), "asInvoker") << xml;
    EXPECT_EQ(Attribute(xml, "requestedExecutionLevel", "uiAccess"), "false") << xml;
    EXPECT_EQ(xml.find("<requestedExecutionLevel"), xml.rfind("<requestedExecutionLevel")) << "one request only";

    // The loader's own manifest parser must accept it: an activation context
    // made from the module's manifest resource.
    const std::string path = ModulePath();
    ACTCTXA context{};
    context.cbSize = sizeof(context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID | ACTCTX_FLAG_HMODULE_VALID;
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEA(2);
    context.hModule = module_.handle();
    const HANDLE handle = CreateActCtxA(&context);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "CreateActCtx failed with error " << GetLastError();
    if (handle != INVALID_HANDLE_VALUE) ReleaseActCtx(handle);
}

}  // namespace
