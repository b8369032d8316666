#include "base/LibraryFootprint.h"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <set>

namespace kevra {
namespace {

constexpr std::uint64_t kPage = 4096;
// Bounds on what one file's headers may claim, so that a damaged library
// costs a skipped entry, not a huge read.
constexpr std::size_t kMostSegments = 256;
constexpr std::size_t kMostDynamicEntries = 4096;
constexpr std::uint64_t kMostStringBytes = std::uint64_t{1} << 24;

std::string BaseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

std::string Folder(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::vector<std::string> SplitPath(const std::string &list, const std::string &origin) {
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        std::string folder = list.substr(start, end - start);
        for (const char *token : {"${ORIGIN}", "$ORIGIN"}) {
            for (std::size_t at; (at = folder.find(token)) != std::string::npos;)
                folder.replace(at, std::strlen(token), origin);
        }
        if (!folder.empty()) folders.push_back(folder);
        start = end + 1;
    }
    return folders;
}

// The libraries mapped now, by file name (the names others need them by),
// and the folders they came from.
struct Mapped {
    std::set<std::string> names;
    std::vector<std::string> folders;
};

Mapped MappedNow() {
    Mapped mapped;
    dl_iterate_phdr(
        [](dl_phdr_info *info, std::size_t, void *data) {
            auto *m = static_cast<Mapped *>(data);
            if (info->dlpi_name == nullptr || info->dlpi_name[0] != '/') return 0;
            m->names.insert(BaseName(info->dlpi_name));
            const std::string folder = Folder(info->dlpi_name);
            if (std::find(m->folders.begin(), m->folders.end(), folder) == m->folders.end())
                m->folders.push_back(folder);
            return 0;
        },
        &mapped);
    return mapped;
}

template <typename T>
bool ReadAt(std::ifstream &file, std::uint64_t offset, T *out, std::size_t count = 1) {
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char *>(out), static_cast<std::streamsize>(sizeof(T) * count));
    return static_cast<std::size_t>(file.gcount()) == sizeof(T) * count;
}

// A shared object as the loader sees it: the address span its segments
// take, the libraries it needs and the folders it names for them.
struct SharedObject {
    std::uint64_t span = 0;
    std::vector<std::string> needed;
    std::vector<std::string> search;
};

std::optional<Elf64_Ehdr> ReadElfHeader(std::ifstream &file) {
    Elf64_Ehdr header{};
    if (!ReadAt(file, 0, &header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phentsize != sizeof(Elf64_Phdr) ||
        header.e_phnum > kMostSegments) {
        return std::nullopt;
    }
    return header;
}

// Where the address `at` of a loaded segment sits in the file.
std::optional<std::uint64_t> FileOffset(const std::vector<Elf64_Phdr> &segments, std::uint64_t at) {
    for (const Elf64_Phdr &s : segments) {
        if (s.p_type == PT_LOAD && at >= s.p_vaddr && at - s.p_vaddr < s.p_filesz) return s.p_offset + at - s.p_vaddr;
    }
    return std::nullopt;
}

// The dynamic section's needed names and search folders.
void ReadDynamic(std::ifstream &file, const std::vector<Elf64_Phdr> &segments, const Elf64_Phdr &dynamic,
                 const std::string &path, SharedObject *object) {
    std::vector<Elf64_Dyn> entries(std::min<std::size_t>(dynamic.p_filesz / sizeof(Elf64_Dyn), kMostDynamicEntries));
    if (!ReadAt(file, dynamic.p_offset, entries.data(), entries.size())) return;
    std::uint64_t table = 0, size = 0;
    std::vector<std::uint64_t> needed, search;
    for (const Elf64_Dyn &d : entries) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
        if (d.d_tag == DT_RUNPATH || d.d_tag == DT_RPATH) search.push_back(d.d_un.d_val);
        if (d.d_tag == DT_STRTAB) table = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) size = d.d_un.d_val;
    }
    const std::optional<std::uint64_t> offset = FileOffset(segments, table);
    if (!offset || size == 0 || size > kMostStringBytes) return;
    std::string strings(size, '\0');
    if (!ReadAt(file, *offset, strings.data(), strings.size())) return;
    auto text = [&](std::uint64_t i) {
        return i < size ? std::string(strings.data() + i, strnlen(strings.data() + i, size - i)) : std::string();
    };
    for (std::uint64_t i : needed) object->needed.push_back(text(i));
    for (std::uint64_t i : search) {
        for (std::string &folder : SplitPath(text(i), Folder(path))) object->search.push_back(std::move(folder));
    }
}

std::optional<SharedObject> ReadSharedObject(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    const std::optional<Elf64_Ehdr> header = ReadElfHeader(file);
    if (!header) return std::nullopt;
    std::vector<Elf64_Phdr> segments(header->e_phnum);
    if (!ReadAt(file, header->e_phoff, segments.data(), segments.size())) return std::nullopt;
    std::uint64_t low = UINT64_MAX, high = 0;
    for (const Elf64_Phdr &s : segments) {
        if (s.p_type != PT_LOAD) continue;
        low = std::min(low, s.p_vaddr & ~(kPage - 1));
        high = std::max(high, (s.p_vaddr + s.p_memsz + kPage - 1) & ~(kPage - 1));
    }
    if (high <= low) return std::nullopt;
    SharedObject object;
    object.span = high - low;
    for (const Elf64_Phdr &s : segments) {
        if (s.p_type == PT_DYNAMIC) ReadDynamic(file, segments, s, path, &object);
    }
    return object;
}

// A library the loader would look for by `name`, with the needing object's
// own folders first; none when no folder holds a readable one.
std::optional<std::pair<std::string, SharedObject>> FindLibrary(const std::string &name,
                                                                const std::vector<std::string> &own,
                                                                const std::vector<std::string> &common) {
    for (const std::vector<std::string> *folders : {&own, &common}) {
        for (const std::string &folder : *folders) {
            const std::string path = folder + "/" + name;
            if (std::optional<SharedObject> object = ReadSharedObject(path)) return std::make_pair(path, *object);
        }
    }
    return std::nullopt;
}

// Where libraries are looked for beyond their needers' own folders:
// LD_LIBRARY_PATH, the folders of those mapped now, the usual ones.
std::vector<std::string> CommonFolders(const Mapped &mapped) {
    const char *env = std::getenv("LD_LIBRARY_PATH");
    std::vector<std::string> folders = SplitPath(env != nullptr ? env : "", ".");
    folders.insert(folders.end(), mapped.folders.begin(), mapped.folders.end());
    for (const char *usual : {"/usr/local/lib", "/lib64", "/usr/lib64", "/lib", "/usr/lib"}) folders.push_back(usual);
    return folders;
}

}  // namespace

std::uint64_t UnmappedLibraryBytes(const std::vector<std::string> &paths) {
    const Mapped mapped = MappedNow();
    const std::vector<std::string> common = CommonFolders(mapped);
    std::set<std::string> counted = mapped.names;
    // Each entry: an object to count (a path, or a name to look for) and the
    // folders its needer names.
    std::deque<std::pair<std::string, std::vector<std::string>>> pending;
    for (const std::string &path : paths) pending.emplace_back(path, std::vector<std::string>{});
    std::uint64_t bytes = 0;
    while (!pending.empty()) {
        const auto [wanted, own] = std::move(pending.front());
        pending.pop_front();
        if (!counted.insert(BaseName(wanted)).second) continue;
        std::optional<std::pair<std::string, SharedObject>> found;
        if (wanted.find('/') != std::string::npos) {
            if (std::optional<SharedObject> object = ReadSharedObject(wanted)) found.emplace(wanted, *object);
        } else {
            found = FindLibrary(wanted, own, common);
        }
        if (!found) continue;
        bytes += found->second.span;
        for (const std::string &name : found->second.needed) pending.emplace_back(name, found->second.search);
    }
    return bytes;
}

}  // namespace kevra
