#include "run/AddressSpace.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "media/MediaModule.h"

namespace kevra {
namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
// glibc's heap for a thread's arena (HEAP_MAX_SIZE on 64-bit systems),
// reserved whole when the arena is made.
constexpr std::uint64_t kArenaBytes = 64 * kMiB;

std::uint64_t Saturating(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The address space the process maps now.
std::uint64_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    statm >> pages;
    const long page = sysconf(_SC_PAGESIZE);
    return pages * static_cast<std::uint64_t>(page > 0 ? page : 4096);
}

// A new thread's stack and guard, as std::thread makes it.
std::uint64_t ThreadBytes() {
    pthread_attr_t attr;
    std::size_t stack = 8 * kMiB, guard = 4096;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_getguardsize(&attr, &guard);
        pthread_attr_destroy(&attr);
    }
    return stack + guard;
}

// The frames a shape holds at once at most: rendering, decoded ahead, and
// with writers one written and one waiting behind each lane.
std::uint64_t FramesInFlight(const PipelineShape &shape) {
    const int lanes = std::max(shape.lanes, 1);
    return static_cast<std::uint64_t>(lanes * (shape.write_behind ? 3 : 1) + std::max(shape.ahead, 0));
}

}  // namespace

AddressSpace LimitAddressSpace() {
    AddressSpace space;
    space.thread = ThreadBytes();
    struct rlimit rl {};
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return space;
    // What is mapped now, and what the image and video modules not loaded
    // yet would map if the run loads them later (about 430 MiB for the two;
    // nothing for a module already loaded, which the first figure holds).
    const std::uint64_t left = Saturating(Saturating(rl.rlim_cur, MappedBytes()), UnloadedMediaBytes());
    // An eighth of what is left for arenas beyond the main one; glibc's own
    // cap is eight a CPU, which under a limit could take it all.
    const long cpus = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    const std::uint64_t arenas = std::clamp<std::uint64_t>(left / 8 / kArenaBytes, 1, 8 * cpus);
#ifdef M_ARENA_MAX
    mallopt(M_ARENA_MAX, static_cast<int>(arenas + 1));
#endif
    space.arenas = arenas * kArenaBytes;
    space.left = left;
    return space;
}

int RunThreads(const PipelineShape &shape, int host_threads) {
    const int lanes = std::max(shape.lanes, 1), helpers = std::max(host_threads, 1) - 1;
    // Each lane (and its writer) starts helpers in the host's iterator pool
    // and in the PNG encoder; the image libraries keep pools of a thread a
    // CPU each (OpenImageIO's, OpenEXR's), whatever the run's share of
    // them; one thread waits for signals.
    const int cpus = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return lanes * (shape.write_behind ? 2 : 1) + std::max(shape.readers, 0) + 2 * lanes * helpers + 2 * cpus + 1;
}

WorkerFit FitWorkers(int lanes, int cores, std::uint64_t budget, std::uint64_t frame_bytes, const AddressSpace &space,
                     const std::function<PipelineShape(int lanes, int cores)> &shape_for) {
    lanes = std::max(lanes, 1);
    cores = std::max(cores, 1);
    if (!space.left) return {lanes, cores, budget};
    auto threads_of = [&](const PipelineShape &shape, int c) {
        const int host_threads = std::max(1, c / std::max(shape.lanes, 1));
        return static_cast<std::uint64_t>(RunThreads(shape, host_threads)) * space.thread + space.arenas;
    };
    auto fits = [&](int n, int c, WorkerFit *fit) {
        const PipelineShape shape = shape_for(n, c);
        const std::uint64_t threads = threads_of(shape, c);
        const std::uint64_t frames = std::min(budget, FramesInFlight(shape) * frame_bytes);
        if (threads + frames > *space.left) return false;
        *fit = {n, c, std::min(budget, *space.left - threads)};
        return true;
    };
    WorkerFit fit;
    for (int n = lanes; n >= 1; --n)
        if (fits(n, cores, &fit)) return fit;
    for (int c = cores - 1; c >= 1; --c)
        if (fits(1, c, &fit)) return fit;
    // One frame on one core, its budget what the threads leave (a frame
    // beyond that is refused before it renders, not failed midway).
    const std::uint64_t threads = threads_of(shape_for(1, 1), 1);
    return {1, 1, std::min(budget, std::max(Saturating(*space.left, threads), kMiB))};
}

}  // namespace kevra
