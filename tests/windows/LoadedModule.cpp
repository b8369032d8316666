/*
 * Maps a module through the Windows loader and reads its resources and headers directly from the
 * mapping. The constructor leaves either a handle or an error text, and the readers use that
 * handle unchecked, so ok() must hold first. Resource copies bytes out, whereas NtHeaders and
 * Directory point into the image and must not outlive the object.
 */
#include "LoadedModule.h"

#include "simhost/Module.h"

LoadedModule::LoadedModule(const std::string &path, Mode mode) {
    handle_ = mode == Mode::kAsHost ? LoadLibraryA(path.c_str())
                                    : LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (handle_ == nullptr) error_ = "LoadLibrary(" + path + ") failed with error " + std::to_string(GetLastError());
}

LoadedModule::~LoadedModule() {
    if (handle_ != nullptr) FreeLibrary(handle_);
}

bool LoadedModule::Resource(const char *type, WORD id, WORD language, std::vector<uint8_t> *bytes) const {
    HRSRC info = FindResourceExA(handle_, type, MAKEINTRESOURCEA(id), language);
    if (info == nullptr) return false;
    HGLOBAL loaded = LoadResource(handle_, info);
    const void *data = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (data == nullptr) return false;
    const auto *begin = static_cast<const uint8_t *>(data);
    bytes->assign(begin, begin + SizeofResource(handle_, info));
    return true;
}

const IMAGE_NT_HEADERS64 *LoadedModule::NtHeaders() const {
    const auto *dos = AtRva<IMAGE_DOS_HEADER>(0);
    // e_lfanew counts from the start of the image, where the headers are mapped, so it serves as
    // an RVA.
    return AtRva<IMAGE_NT_HEADERS64>(static_cast<DWORD>(dos->e_lfanew));
}

const IMAGE_DATA_DIRECTORY &LoadedModule::Directory(int index) const {
    return NtHeaders()->OptionalHeader.DataDirectory[index];
}

std::string ModulePath() { return simhost::DefaultModulePath(); }
