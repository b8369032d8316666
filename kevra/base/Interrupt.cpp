#include "base/Interrupt.h"

#include "base/MadeFolders.h"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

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
        TempSlot &claimed = g_slots[static_cast<std::size_t>(i)];
        if (claimed.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
            std::memcpy(claimed.path, path.c_str(), path.size() + 1);
            claimed.state.store(2, std::memory_order_release);
            return i;
        }
    }
    return -1;  // more files at once than slots: such a file is just not cleaned up on a signal
}

void ReleaseSlot(int slot) {
    if (slot < 0) return;
    TempSlot &released = g_slots[static_cast<std::size_t>(slot)];
    released.state.store(1, std::memory_order_release);
    released.state.store(0, std::memory_order_release);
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
    RemoveEmptyMadeFoldersOnSignal();
    DieBy(sig);
}

// The thread that waits for the signals the others block: no commit is
// half-done when it reports.
// A run that finishes its file on the first signal (see FinishOnInterrupt).
std::mutex g_finish_mutex;
std::function<void()> g_finish_stop;
std::atomic<int> g_finish_signal{0};

// The first signal to a run that finishes its file only asks it to stop;
// any other ends the program at once.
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
    RemoveEmptyMadeFolders();
    DieBy(sig);
}

}  // namespace

int WatchTempFile(const std::string &path) { return ClaimSlot(path); }
void UnwatchTempFile(int slot) { ReleaseSlot(slot); }
std::mutex &CommitLock() { return g_commit; }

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
    g_commit.lock();          // never given back: the program ends here
    g_frames_total.store(0);  // the line below says what was written
    if (!line.empty() && write(STDERR_FILENO, line.data(), line.size()) < 0) {
        // Nothing more can be done for a closed stderr.
    }
    RemoveTempFilesAndReport();
    RemoveEmptyMadeFolders();
    DieBy(g_finish_signal.load());
}
void CountFrameWritten() { ++g_frames_written; }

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
