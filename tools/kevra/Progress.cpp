/*
 * Rewrites one terminal line to show how far a run has got. The constructor draws it first,
 * FrameDone counts under the mutex and redraws when 100 ms have passed, and Finish draws
 * regardless of the interval and ends the line. The time left assumes the average rate since
 * construction.
 */
#include "Progress.h"

#include <cmath>
#include <string>

namespace kevra {
namespace {

std::string Clock(double seconds) {
    // Rounds to the nearest second and caps at 359999, shown as 99:59:59, before a huge estimate
    // can overflow the cast: 3661.4 gives 1:01:01.
    const long s = seconds > 359999.0 ? 359999 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace

Progress::Progress(int64_t total, bool enabled, std::FILE *out)
    : total_(total), enabled_(enabled), out_(out), start_(std::chrono::steady_clock::now()), last_draw_(start_) {
    if (enabled_) Draw(start_);
}

void Progress::FrameDone() {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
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

void Progress::Draw(std::chrono::steady_clock::time_point now) {
    constexpr int kBarWidth = 30;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    const double fps = elapsed > 0 ? done_ / elapsed : 0.0;
    // A total of 0 gives a full bar instead of a division by zero; 7 of 20 frames give 7 * 30 / 20
    // = 10 marks.
    const int filled = total_ > 0 ? static_cast<int>(done_ * kBarWidth / total_) : kBarWidth;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    const std::string left = fps > 0 ? Clock((total_ - done_) / fps) : "--:--";
    std::fprintf(out_, "\r[%s] %lld/%lld frames  %.1f fps  %s left ", bar.c_str(), static_cast<long long>(done_),
                 static_cast<long long>(total_), fps, left.c_str());
    std::fflush(out_);
    drawn_ = true;
    last_draw_ = now;
}

}  // namespace kevra
