/*
 * Writes a file under a temporary name and renames it over the target on Commit. The constructor
 * opens the temporary file and records its path in a global slot table, which the signal handler
 * walks to unlink what is still pending. Commit and Discard both end by freeing the slot and
 * clearing temp_, which tells the destructor that nothing is left to remove.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace kevra {
namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Temporary files not yet committed, readable from a signal handler: a slot
// is claimed (1), its path written, then published (2); the handler only
// touches published slots.
struct TempSlot {
    std::atomic<int> state{0};
    char path[4096];
};
constexpr int kSlots = 256;
std::array<TempSlot, kSlots> g_slots;

int ClaimSlot(const std::string &path) {
    if (path.size() >= sizeof(TempSlot::path)) return -1;
    for (int i = 0; i < kSlots; ++i) {
        // Reset on each pass, because a failed exchange overwrites expected with the state it
        // found.
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            // The release store pairs with the handler's acquire load, so a handler that sees 2
            // also sees the whole path.
            g_slots[i].state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;  // more files at once than slots: such a file is just not cleaned up on a signal
}

void ReleaseSlot(int slot) {
    if (slot < 0) return;
    g_slots[slot].state.store(1, std::memory_order_release);
    g_slots[slot].state.store(0, std::memory_order_release);
}

extern "C" void RemoveTempFilesAndDie(int sig) {
    for (TempSlot &slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
    }
    // With the default action restored, the raised signal ends the process, and its parent sees
    // death by that signal. It is blocked while this handler runs, so it takes effect on return.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// The directory part of a path, with its trailing slash ("" for none), and the file name.
std::pair<std::string, std::string> SplitPath(const std::string &path) {
    // "out/a.png" gives "out/" and "a.png"; a path ending in a slash gives an empty name, which
    // the constructor rejects.
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

}  // namespace

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    const auto [dir, name] = SplitPath(target);
    if (name.empty()) throw std::runtime_error("cannot write " + target + ": not a file name");
    std::error_code ec;
    if (std::filesystem::is_directory(target, ec))
        throw std::runtime_error("cannot write " + target + ": Is a directory");
    thread_local std::mt19937_64 random{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        // Staying in the target's directory keeps the later rename within one file system.
        temp_ = dir + "." + name + ".tmp-" + std::to_string(random() % 1000000000);
        // 0666 less the umask, as a plain file the user creates.
        fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes open fail on a name already taken; only that failure is worth another
        // random name.
        if (fd < 0 && errno != EEXIST) {
            const int err = errno;
            throw std::runtime_error("cannot write " + target + ": " + ErrnoText(err));
        }
    }
    if (fd < 0) throw std::runtime_error("cannot write " + target + ": no free temporary name");
    slot_ = ClaimSlot(temp_);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        // The destructor does not run when a constructor throws, so the file and slot are given up
        // here.
        Discard();
        throw std::runtime_error("cannot write " + target + ": " + ErrnoText(err));
    }
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) Discard();
}

void AtomicFile::Discard() {
    // Unlinked before the slot is released, so a signal in between still finds the path.
    unlink(temp_.c_str());
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

void AtomicFile::Commit() {
    std::FILE *stream = stream_;
    // Cleared first so that the destructor cannot close the stream again if this throws. Commit
    // must therefore be called only once.
    stream_ = nullptr;
    const bool flushed = std::fflush(stream) == 0;
    int err = errno;
    const bool closed = std::fclose(stream) == 0;
    // When the flush failed, its error is kept, since fclose may have changed errno.
    if (flushed && !closed) err = errno;
    if (!flushed || !closed) {
        Discard();
        throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText(err));
    }
    // rename replaces an existing target in one step, so a reader sees either the old file or the
    // complete new one.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        err = errno;
        Discard();
        throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText(err));
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

void InstallTempFileCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = RemoveTempFilesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
}

}  // namespace kevra
