#include "base/AtomicFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/Errors.h"

namespace kevra {
namespace {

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
        int expected = 0;
        if (g_slots[i].state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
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

std::atomic<int64_t> g_frames_total{0};
std::atomic<int64_t> g_frames_written{0};
std::atomic<bool> g_bar_shown{false};

// Appends a number's digits; async-signal-safe.
char *AppendNumber(char *out, int64_t n) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0 && count < 20);
    while (count > 0) *out++ = digits[--count];
    return out;
}

char *AppendText(char *out, const char *text) {
    while (*text != 0) *out++ = *text++;
    return out;
}

// Held around a rename and its count, and for good once a signal stops the
// run, so that the count said is the frames really written.
std::mutex g_commit;

// Removes the temporary files and says what was written; async-signal-safe.
void RemoveTempFilesAndReport() {
    for (TempSlot &slot : g_slots) {
        if (slot.state.load(std::memory_order_acquire) == 2) unlink(slot.path);
    }
    const int64_t total = g_frames_total.load();
    if (total > 0) {
        const int64_t written = g_frames_written.load();
        char line[160];
        char *end = AppendText(line, g_bar_shown.load() ? "\nkevra: interrupted: " : "kevra: interrupted: ");
        end = AppendNumber(end, written);
        end = AppendText(end, " of ");
        end = AppendNumber(end, total);
        end = AppendText(end, total == 1 ? " frame written" : " frames written");
        end = AppendText(end, written < total ? "; the rest were not\n" : "\n");
        if (write(STDERR_FILENO, line, static_cast<std::size_t>(end - line)) < 0) {
            // Nothing more can be done for a closed stderr.
        }
    }
}

// Ends the program as the signal would, once its files are seen to.
[[noreturn]] void DieBy(int sig) {
    std::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    std::raise(sig);
    _exit(128 + sig);
}

// The handler, where no thread could be spared to wait for the signals.
extern "C" void RemoveTempFilesAndDie(int sig) {
    RemoveTempFilesAndReport();
    DieBy(sig);
}

// A run that finishes its file on the first signal (see FinishOnInterrupt).
std::mutex g_finish_mutex;
std::function<void()> g_finish_stop;
std::atomic<int> g_finish_signal{0};

// The thread that waits for the signals the others block: no commit is
// half-done when it reports. The first signal to a run that finishes its
// file only asks it to stop; any other ends the program at once.
void WaitForSignals(sigset_t set) {
    int sig = 0;
    for (;;) {
        if (sigwait(&set, &sig) != 0) return;
        std::lock_guard<std::mutex> lock(g_finish_mutex);
        if (!g_finish_stop || g_finish_signal.load() != 0) break;
        g_finish_signal.store(sig);
        g_finish_stop();
    }
    g_commit.lock();  // never given back: the program ends here
    RemoveTempFilesAndReport();
    DieBy(sig);
}

// The directory part of a path, with its trailing slash ("" for none), and the file name.
std::pair<std::string, std::string> SplitPath(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The path with its symlinks followed, as far as they lead (a dangling link
// gives the file it would create); ELOOP after 40 links, as the kernel does.
std::string FollowLinks(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return current;
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : SplitPath(current).first + link;
    }
    errno = ELOOP;
    throw std::system_error(ELOOP, std::generic_category());
}

// The longest file name the directory takes.
std::size_t NameMax(const std::string &dir) {
    const long max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

}  // namespace

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    if (IsStdStream(target)) {
        if (isatty(STDOUT_FILENO) != 0) {
            throw std::runtime_error("not writing image data to the terminal: redirect standard output or give -o FILE");
        }
        stream_ = stdout;
        direct_ = true;
        return;
    }
    try {
        final_ = FollowLinks(target);
    } catch (const std::system_error &e) {
        Fail(e.code().value());
    }
    const auto [dir, name] = SplitPath(final_);
    if (name.empty()) throw std::runtime_error("cannot write " + target + ": not a file name");
    struct stat st {};
    const bool exists = stat(final_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket: renaming over it would replace the node
        // itself (/dev/null turned into a file when run as root).
        const int fd = open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) Fail(errno);
        stream_ = fdopen(fd, "wb");
        if (stream_ == nullptr) {
            const int err = errno;
            close(fd);
            Fail(err);
        }
        direct_ = true;
        return;
    }
    // A file without write bits is refused even for root, who could replace
    // it: its owner made it read-only so that it stays.
    if (exists && access(final_.c_str(), W_OK) != 0 && errno == EROFS) Fail(EROFS);
    if (exists && ((st.st_mode & 0222) == 0 || access(final_.c_str(), W_OK) != 0)) {
        throw std::runtime_error("cannot write " + target + ": the file is read-only (make it writable or remove it)");
    }
    if (!exists && !dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);  // a failure shows in the open below
    }

    // "." + name + ".tmp-" + 9 digits, the name shortened to fit the limit.
    constexpr std::size_t kSuffix = 1 + 5 + 9;
    const std::size_t limit = NameMax(dir);
    const std::string stem = name.size() + kSuffix > limit ? name.substr(0, limit > kSuffix ? limit - kSuffix : 0) : name;
    thread_local std::mt19937_64 random{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(random() % 1000000000));
        temp_ = dir + "." + stem + ".tmp-" + digits;
        // Published before the file exists, so that a signal in between
        // finds it to remove (published after, a signal between the two
        // left the file behind).
        slot_ = ClaimSlot(temp_);
        // 0666 less the umask, as a plain file the user creates.
        fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            const int err = errno;
            ReleaseSlot(slot_);
            slot_ = -1;
            if (err != EEXIST) {
                temp_.clear();
                Fail(err);
            }
        }
    }
    if (fd < 0) {
        temp_.clear();
        throw std::runtime_error("cannot write " + target + ": no free temporary name");
    }
    if (exists) {
        // The replaced file's mode, and its owner where we may set it, as cp keeps them.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the new file stays the user's, as cp leaves it.
        }
        fchmod(fd, st.st_mode & 07777);
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        Discard();
        Fail(err);
    }
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) Discard();
}

void AtomicFile::Fail(int err) { throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText(err)); }

void AtomicFile::Discard() {
    unlink(temp_.c_str());
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

void AtomicFile::Commit() {
    std::FILE *stream = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    int err = errno != 0 ? errno : EIO;
    bool closed = true;
    if (stream != stdout) {
        errno = 0;
        closed = std::fclose(stream) == 0;
        if (flushed && !closed) err = errno != 0 ? errno : EIO;
    }
    if (!flushed || !closed) {
        if (!temp_.empty()) Discard();
        Fail(err);
    }
    std::unique_lock<std::mutex> lock(g_commit);
    if (direct_) {
        ++g_frames_written;
        return;
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        err = errno;
        lock.unlock();
        Discard();
        Fail(err);
    }
    ++g_frames_written;
    lock.unlock();
    ReleaseSlot(slot_);
    slot_ = -1;
    temp_.clear();
}

FinishOnInterrupt::FinishOnInterrupt(std::function<void()> stop) {
    std::lock_guard<std::mutex> lock(g_finish_mutex);
    g_finish_stop = std::move(stop);
}

FinishOnInterrupt::~FinishOnInterrupt() {
    std::lock_guard<std::mutex> lock(g_finish_mutex);
    g_finish_stop = nullptr;
}

int FinishOnInterrupt::Signal() const { return g_finish_signal.load(); }

void FinishOnInterrupt::End(const std::string &line) const {
    std::lock_guard<std::mutex> lock(g_finish_mutex);
    g_commit.lock();  // never given back: the program ends here
    g_frames_total.store(0);  // the line below says what was written
    if (!line.empty() && write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nothing more can be done for a closed stderr.
    }
    RemoveTempFilesAndReport();
    DieBy(g_finish_signal.load());
}

void CountFramesForInterrupt(int64_t total, bool bar_shown) {
    std::lock_guard<std::mutex> lock(g_commit);
    g_bar_shown.store(bar_shown);
    g_frames_written.store(0);
    g_frames_total.store(total);
}

void InstallTempFileCleanup() {
    sigset_t set;
    sigemptyset(&set);
    bool any = false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&set, sig);
        any = true;
    }
    if (!any) return;
    // Blocked here, before any other thread exists, so that every thread
    // inherits the mask and only the waiting thread takes the signals.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
        std::thread(WaitForSignals, set).detach();
    } catch (const std::system_error &) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            if (sigismember(&set, sig) != 1) continue;
            struct sigaction action {};
            action.sa_handler = RemoveTempFilesAndDie;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    }
}

}  // namespace kevra
