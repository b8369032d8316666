// KevraSetup.dll: the installer's plug-in. The installer calls it to learn
// which Kevra an existing Kevra.aex is, from the version the module
// registers, without running any of the module's code.
#include <windows.h>

#include <cstdint>
#include <cwchar>

#include "PiplVersion.h"

namespace {

// The installer's string stack: each entry a fixed-size buffer of
// string_size wide characters, allocated with GlobalAlloc.
struct StackEntry {
    StackEntry *next;
    wchar_t text[1];
};

bool Pop(StackEntry **top, wchar_t *out, int size) {
    StackEntry *entry = top != nullptr ? *top : nullptr;
    if (entry == nullptr) return false;
    lstrcpynW(out, entry->text, size);
    *top = entry->next;
    GlobalFree(entry);
    return true;
}

void Push(StackEntry **top, const wchar_t *text, int size) {
    if (top == nullptr) return;
    auto *entry = static_cast<StackEntry *>(GlobalAlloc(GPTR, sizeof(StackEntry) + size * sizeof(wchar_t)));
    if (entry == nullptr) return;
    lstrcpynW(entry->text, text, size);
    entry->next = *top;
    *top = entry;
}

// The packed version from the module's PiPL (type "PIPL", id 16000), its
// resources mapped as data only.
bool ReadRegisteredVersion(const wchar_t *path, std::uint32_t *version) {
    HMODULE module = LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) return false;
    bool found = false;
    if (HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(16000), L"PIPL")) {
        const DWORD size = SizeofResource(module, info);
        HGLOBAL loaded = LoadResource(module, info);
        const void *bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        found = bytes != nullptr &&
                kevra_setup::PiplEffectVersion(static_cast<const unsigned char *>(bytes), size, version);
    }
    FreeLibrary(module);
    return found;
}

}  // namespace

// KevraSetup::RegisteredVersion PATH: pushes the packed version PATH
// registers, as a decimal number, or an empty string when PATH is no module
// with a readable version.
extern "C" __declspec(dllexport) void __cdecl RegisteredVersion(HWND, int string_size, wchar_t *, StackEntry **stack,
                                                                void *) {
    if (string_size <= 0) return;
    auto *path = static_cast<wchar_t *>(GlobalAlloc(GPTR, string_size * sizeof(wchar_t)));
    if (path == nullptr) return;
    std::uint32_t version = 0;
    wchar_t text[16] = L"";
    if (Pop(stack, path, string_size)) {
        if (ReadRegisteredVersion(path, &version)) swprintf(text, 16, L"%lu", static_cast<unsigned long>(version));
        Push(stack, text, string_size);
    }
    GlobalFree(path);
}
