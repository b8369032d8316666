/*
 * Keeps a one-line bar with frame rate and remaining time current while frames finish on several
 * threads. Each finished frame raises a count under the mutex, and a redraw follows only if 100 ms
 * have passed since the last, so skipped draws show up in the next one. Drawing turns the count
 * and the time since construction into a line fitted to the terminal's width. A run ends with
 * either the finishing or the abandoning call, which both end the line.
 */
#include "run/Progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <string>

#include "base/Interrupt.h"

namespace kevra {
namespace {

std::string Clock(double seconds) {
    // Capped at 99:59:59 before the cast, since a double beyond long's range has no defined
    // conversion. Otherwise rounds to the nearest second: 3725.4 gives 1:02:05.
    const long s = seconds > 359999.0 ? 359999 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

int TerminalColumns(std::FILE *out) {
    struct winsize size {};
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

}  // namespace

std::string ProgressLine(int64_t done, int64_t total, double fps, double seconds_left, int columns) {
    char text[128];
    if (total < 0) {
        // A stream's frames, as many as it holds.
        std::snprintf(text, sizeof text, "%lld frames  %.1f fps", static_cast<long long>(done), fps);
        std::string line = text;
        if (columns > 1 && static_cast<int>(line.size()) > columns - 1)
            line.resize(static_cast<std::size_t>(columns - 1));
        return line;
    }
    std::snprintf(text, sizeof text, "%lld/%lld frames  %.1f fps  %s left", static_cast<long long>(done),
                  static_cast<long long>(total), fps, fps > 0 ? Clock(seconds_left).c_str() : "--:--");
    std::string line = text;
    // The last column stays empty: writing it wraps the line on some terminals.
    const int room = columns - 1;
    // The 3 is the brackets and the space after them. With 50 columns and 40 characters of text,
    // 49 - 40 - 3 leaves a bar of 6; below 5 it is dropped.
    const int bar_width = std::min(30, room - static_cast<int>(line.size()) - 3);
    if (bar_width >= 5) {
        // Rounds down, so the bar fills only at the last frame; a total of 0 counts as full and
        // avoids dividing by zero.
        const int filled = total > 0 ? static_cast<int>(done * bar_width / total) : bar_width;
        std::string bar(static_cast<std::size_t>(filled), '#');
        bar.resize(static_cast<std::size_t>(bar_width), '.');
        line = "[" + bar + "] " + line;
    }
    if (room > 0 && static_cast<int>(line.size()) > room) line.resize(static_cast<std::size_t>(room));
    return line;
}

Progress::Progress(int64_t total, bool enabled, std::FILE *out)
    : total_(total), enabled_(enabled), out_(out), start_(std::chrono::steady_clock::now()), last_draw_(start_) {
    CountFramesForInterrupt(total, enabled);
    // No lock needed: no other thread has the object yet.
    if (enabled_) Draw(start_);
}

Progress::~Progress() { CountFramesForInterrupt(0, false); }

void Progress::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!drawn_ || now - last_draw_ >= std::chrono::milliseconds(100)) Draw(now);
}

void Progress::Finish() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Draw(std::chrono::steady_clock::now());
    std::fputc('\n', out_);
    std::fflush(out_);
}

void Progress::Abandon() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::fputc('\n', out_);
    std::fflush(out_);
}

// Call with the mutex held once threads share the object. The rate is the average since the start:
// 25 of 100 frames in 10 s give 2.5 fps and 30 s left.
void Progress::Draw(std::chrono::steady_clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? done_ / elapsed : 0.0;
    const double left = fps > 0 ? (total_ - done_) / fps : 0.0;
    // \r then the line, and clearing to its end: a shorter line leaves no tail.
    std::fprintf(out_, "\r%s\x1b[K", ProgressLine(done_, total_, fps, left, TerminalColumns(out_)).c_str());
    std::fflush(out_);
    drawn_ = true;
    last_draw_ = now;
}

}  // namespace kevra
