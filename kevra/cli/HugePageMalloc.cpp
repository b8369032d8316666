#include "cli/HugePageMalloc.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace kevra {
namespace {

constexpr const char *kTunables = "GLIBC_TUNABLES";
constexpr const char *kHugePages = "glibc.malloc.hugetlb=1";
// In the restarted process's environment only: "-" where the user's had
// no GLIBC_TUNABLES, else "=" and its value.
constexpr const char *kGiven = "KEVRA_GIVEN_GLIBC_TUNABLES";

char **g_argv = nullptr;
bool g_restarted = false;

// Sanitizers bring allocators of their own, which glibc's setting does not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kOwnAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kOwnAllocator = true;
#else
constexpr bool kOwnAllocator = false;
#endif
#else
constexpr bool kOwnAllocator = false;
#endif

// Valgrind replaces malloc too, and runs an exec'd program natively
// unless told to follow children: a restart would leave its tools blind.
bool UnderValgrind() {
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Whether the kernel gives huge pages only where a program asks for them.
bool HugePagesOnAdvice() {
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string modes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return modes.find("[madvise]") != std::string::npos;
}

// GLIBC_TUNABLES as the user gave it (see kGiven), and the note gone.
void RestoreGivenTunables(const std::string &given) {
    if (!given.empty() && given[0] == '=') {
        setenv(kTunables, given.c_str() + 1, 1);
    } else {
        unsetenv(kTunables);
    }
    unsetenv(kGiven);
}

}  // namespace

std::optional<std::string> TunablesWithHugePages(const char *given) {
    if (given == nullptr || *given == '\0') return std::string(kHugePages);
    const std::string value(given);
    for (std::size_t at = 0; at <= value.size();) {
        const std::size_t end = std::min(value.find(':', at), value.size());
        if (value.substr(at, end - at).rfind("glibc.malloc.hugetlb=", 0) == 0) return std::nullopt;
        at = end + 1;
    }
    return value + ":" + kHugePages;
}

void NoteProcessStart(char **argv) {
    g_argv = argv;
    const char *given = std::getenv(kGiven);
    if (given == nullptr) return;
    g_restarted = true;
    RestoreGivenTunables(given);
}

void RestartWithHugePageMalloc() {
#if defined(__GLIBC__) && defined(__linux__)
    if (g_argv == nullptr || g_restarted || kOwnAllocator || UnderValgrind() || !HugePagesOnAdvice()) return;
    g_restarted = true;  // tried once, whatever comes of it
    const char *given = std::getenv(kTunables);
    const std::optional<std::string> tunables = TunablesWithHugePages(given);
    if (!tunables) return;
    const std::string note = given != nullptr ? std::string("=") + given : std::string("-");
    if (setenv(kGiven, note.c_str(), 1) == 0 && setenv(kTunables, tunables->c_str(), 1) == 0) {
        std::fflush(nullptr);
        // The signals kevra waits for stay blocked across the exec, so that
        // a Ctrl-C meanwhile waits for the restarted process to take it.
        execv("/proc/self/exe", g_argv);
    }
    // Not restarted (no /proc, say): the run goes on as it is.
    RestoreGivenTunables(note);
#endif
}

}  // namespace kevra
