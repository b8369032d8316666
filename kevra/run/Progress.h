// A progress bar on the terminal: frames done of total, frames per second
// and time left, redrawn at most ten times a second and never wider than
// the terminal. Disabled, it prints nothing. Safe to call from several
// threads. The frames written are also counted for the line printed when
// the run is interrupted (see AtomicFile's signal handlers).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace kevra {

class Progress {
public:
    // A total of -1: as many frames as a stream holds.
    Progress(int64_t total, bool enabled, std::FILE *out = stderr);
    ~Progress();
    void FrameDone();
    // Draws the final state and ends the line.
    void Finish();
    // Ends the line after an error, so the message starts on its own.
    void Abandon();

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

// The line drawn for a state, fitted to `columns` (the bar shrinks first,
// then goes; the text is cut last).
std::string ProgressLine(int64_t done, int64_t total, double fps, double seconds_left, int columns);

}  // namespace kevra
