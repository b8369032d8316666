#include "base/MadeFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace kevra {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_made;  // in the order made: parents first
bool g_taken_back = false;        // the run is ending: no more are made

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
        if (mkdir(path.c_str(), 0777) == 0) {
            g_made.push_back(path);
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
    g_taken_back = true;
}

}  // namespace kevra
