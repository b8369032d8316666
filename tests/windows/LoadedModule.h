// The effect module loaded by the Windows loader, as a host loads it, for
// tests that look at what the loader sees: resources, exports, imports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class LoadedModule {
public:
    // Loads the module at path; ok() tells whether it worked, error() why not.
    // Unresolved, the module is mapped but neither the DLLs it imports are
    // loaded nor its DLL entry point run: its headers can be read even when
    // a DLL it imports is missing.
    enum class Mode { kAsHost, kUnresolved };
    explicit LoadedModule(const std::string &path, Mode mode = Mode::kAsHost);
    ~LoadedModule();
    LoadedModule(const LoadedModule &) = delete;
    LoadedModule &operator=(const LoadedModule &) = delete;

    bool ok() const { return handle_ != nullptr; }
    const std::string &error() const { return error_; }
    HMODULE handle() const { return handle_; }

    // The bytes of one resource; false if it is not there.
    bool Resource(const char *type, WORD id, WORD language, std::vector<uint8_t> *bytes) const;

    // The image as mapped: headers and the data directories they point to.
    const IMAGE_NT_HEADERS64 *NtHeaders() const;
    template <typename T>
    const T *AtRva(DWORD rva) const {
        return reinterpret_cast<const T *>(reinterpret_cast<const uint8_t *>(handle_) + rva);
    }
    const IMAGE_DATA_DIRECTORY &Directory(int index) const;

private:
    HMODULE handle_ = nullptr;
    std::string error_;
};

// The module beside the test executable, Kevra.aex.
std::string ModulePath();
