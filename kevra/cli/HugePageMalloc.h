// A video run's codecs malloc large buffers: FFmpeg's encoder threads each
// a zeroed output buffer of the codec's largest frame (ProRes 4444 at 4K:
// about 130 MB a thread, 15 threads), packets of megabytes a frame. glibc
// maps them in 4 KiB pages, each a fault the first time it is touched,
// unless told at process start to ask for transparent huge pages
// (GLIBC_TUNABLES=glibc.malloc.hugetlb=1); the setting cannot be made
// later. A 4K ProRes 4444 run of 48 frames took 734 000 faults, 149 000
// with it, and 0.92 of the wall time. So a video run re-executes kevra
// once with it set, before it has read anything; the restarted process
// puts the environment back as it was given.
#pragma once

#include <optional>
#include <string>

namespace kevra {

// First in main: keeps the arguments for a restart; in the restarted
// process, puts GLIBC_TUNABLES back as the user gave it.
void NoteProcessStart(char **argv);

// Re-executes this program once with glibc's huge-page setting where it
// pays: glibc's malloc, the kernel's huge pages on advice only ("madvise";
// "always" gives them without, "never" not at all), no setting of the
// user's for it, not under a sanitizer's or valgrind's allocator, not
// restarted already. Returns where it does not restart (or the exec fails).
void RestartWithHugePageMalloc();

// GLIBC_TUNABLES with the huge-page setting added to the value given (null:
// unset); none where the value sets glibc.malloc.hugetlb itself.
std::optional<std::string> TunablesWithHugePages(const char *given);

}  // namespace kevra
