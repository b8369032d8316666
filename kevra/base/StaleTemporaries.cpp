#include "base/StaleTemporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <mutex>
#include <set>

namespace kevra {
namespace {

// A temporary is made and locked within microseconds; one this old and
// unlocked is no other run's new file.
constexpr std::time_t kSettledSeconds = 10;

// Removes the temporary when nothing holds its lock: the file opened, locked
// without waiting, and still the same file under that name.
void RemoveIfStale(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {
    }, now{};
    const bool ours = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                      std::time(nullptr) - st.st_mtime >= kSettledSeconds;
    if (ours && flock(fd, LOCK_EX | LOCK_NB) == 0 && lstat(path.c_str(), &now) == 0 && now.st_ino == st.st_ino &&
        now.st_dev == st.st_dev) {
        unlink(path.c_str());
    }
    close(fd);
}

}  // namespace

bool IsTemporaryName(const std::string &name) {
    // "." + at least one character + ".tmp-" + nine digits.
    constexpr std::size_t kTail = 5 + 9;
    if (name.size() < 1 + 1 + kTail || name[0] != '.') return false;
    const std::size_t tail = name.size() - kTail;
    if (name.compare(tail, 5, ".tmp-") != 0) return false;
    for (std::size_t i = tail + 5; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

void MarkTemporaryInUse(int fd) {
    // Without locks (some network file systems) the temporary is just never
    // taken for stale; the write goes on.
    (void)flock(fd, LOCK_EX | LOCK_NB);
}

void ClearStaleTemporaries(const std::string &dir) {
    static std::mutex mutex;
    static std::set<std::string> cleared;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cleared.insert(dir).second) return;
    }
    DIR *folder = opendir(dir.empty() ? "." : dir.c_str());
    if (folder == nullptr) return;
    while (const dirent *entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (IsTemporaryName(name)) RemoveIfStale(dir + name);
    }
    closedir(folder);
}

}  // namespace kevra
