// A progress bar on the terminal: frames done of total, frames per second
// and time left, redrawn at most ten times a second. Disabled, it prints
// nothing. Safe to call from several threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace kevra {

class Progress {
public:
    Progress(int64_t total, bool enabled, std::FILE *out = stderr);
    void FrameDone();
    // Draws the final state and ends the line.
    void Finish();

private:
    void Draw(std::chrono::steady_clock::time_point now);

    const int64_t total_;
    const bool enabled_;
    std::FILE *out_;
    std::mutex mutex_;
    int64_t done_ = 0;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_, last_draw_;
};

}  // namespace kevra
