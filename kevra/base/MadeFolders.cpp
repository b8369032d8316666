#include "base/MadeFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace kevra {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_made;  // in the order made: parents first
bool g_taken_back = false;        // the run is ending: no more are made

// The same folders for a signal handler, which may take no lock: an entry
// is written, then counted, and the handler reads only the entries counted.
// A run making more folders, or longer names, than this holds has those
// taken back only by RemoveEmptyMadeFolders.
constexpr int kSignalEntries = 256;
char g_signal_paths[kSignalEntries][4096];
std::atomic<int> g_signal_count{0};
std::atomic<bool> g_signal_taken_back{false};  // set by the handler: no more are made
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler reads these");

// Called with g_mutex held, so that one thread at a time adds an entry.
void RememberForSignal(const std::string &path) {
    const int n = g_signal_count.load(std::memory_order_relaxed);
    if (n >= kSignalEntries || path.size() >= sizeof g_signal_paths[0]) return;
    std::memcpy(g_signal_paths[n], path.c_str(), path.size() + 1);
    g_signal_count.store(n + 1, std::memory_order_release);
}

}  // namespace

void MakeFolders(const std::string &folder, std::error_code &error) {
    error.clear();
    // Held throughout, so that no folder is made after the run took its
    // folders back (a writer thread still going as a signal ends the run).
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_taken_back) {
        error.assign(EINTR, std::generic_category());
        return;
    }
    // Each prefix ending before a slash, and the whole, from the top down;
    // only a mkdir that succeeds made the folder (one that existed, or that
    // another process made meanwhile, fails with EEXIST).
    std::string path;
    for (std::size_t at = 0; at <= folder.size(); ++at) {
        if (at < folder.size() && folder[at] != '/') continue;
        path = folder.substr(0, at);
        if (path.empty() || path.back() == '/' || path == "." || path == "..") continue;
        if (g_signal_taken_back.load()) {
            error.assign(EINTR, std::generic_category());
            return;
        }
        if (mkdir(path.c_str(), 0777) == 0) {
            g_made.push_back(path);
            RememberForSignal(path);
            continue;
        }
        const int err = errno;
        struct stat st {};
        if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        error.assign(err == EEXIST ? ENOTDIR : err, std::generic_category());
        return;
    }
}

void RemoveEmptyMadeFolders() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // rmdir removes only an empty folder: one holding a frame stays, and so
    // do its parents.
    for (auto it = g_made.rbegin(); it != g_made.rend(); ++it) rmdir(it->c_str());
    g_made.clear();
    g_signal_count.store(0);
    g_taken_back = true;
}

void RemoveEmptyMadeFoldersOnSignal() {
    g_signal_taken_back.store(true);
    for (int i = g_signal_count.load(std::memory_order_acquire) - 1; i >= 0; --i) rmdir(g_signal_paths[i]);
}

}  // namespace kevra
