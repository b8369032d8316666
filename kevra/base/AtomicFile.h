// Output files that appear whole or not at all, replaced as cp replaces
// them. A regular file (new or existing) is written to a temporary file in
// its directory and renamed over it once complete, keeping an existing
// file's mode; a symlink is followed and its target replaced; a read-only
// file is refused. Devices, FIFOs and "-" (standard output) are written
// directly. A temporary file not committed is removed, also when the program
// is stopped by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace kevra {

class AtomicFile {
public:
    // Creates the temporary file (and missing folders on the way to it) or
    // opens the device; throws std::runtime_error naming the target when it
    // cannot be written.
    explicit AtomicFile(const std::string &target);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    std::FILE *stream() { return stream_; }
    // Flushes, closes and renames into place; throws on failure (and the
    // temporary file is removed).
    void Commit();

private:
    void Discard();
    [[noreturn]] void Fail(int err);
    std::string target_;  // as the user named it, for messages
    std::string final_;   // the file the rename replaces: the target with its links followed
    std::string temp_;    // empty when written directly
    std::FILE *stream_ = nullptr;
    bool direct_ = false;
    int slot_ = -1;
};

// Whether the output names standard output.
inline bool IsStdStream(const std::string &path) { return path == "-"; }

// Starts counting the frames of a run for the line printed when a signal
// stops it ("interrupted: 3 of 40 frames written; the rest were not"): every
// commit from then on is a frame written. A total of 0 prints nothing; with
// a progress bar on the line, the message starts on a new one.
void CountFramesForInterrupt(int64_t total, bool bar_shown);

// While it lives, the first SIGINT, SIGTERM or SIGHUP does not end the
// program but calls `stop` (on the thread that takes the signals: it must
// only ask the run to stop), so that the run can finish the file it writes,
// as ffmpeg finishes a video on Ctrl-C; a second signal ends the program at
// once, as without it. The run then calls End, which prints its line and
// ends the program by the signal.
class FinishOnInterrupt {
public:
    explicit FinishOnInterrupt(std::function<void()> stop);
    ~FinishOnInterrupt();
    FinishOnInterrupt(const FinishOnInterrupt &) = delete;
    FinishOnInterrupt &operator=(const FinishOnInterrupt &) = delete;

    // The signal that asked the run to stop, or 0.
    int Signal() const;
    // Removes the temporary files left, prints the line (to stderr, ending
    // in a newline) and ends the program by the signal.
    [[noreturn]] void End(const std::string &line) const;
};

// Sees to it that SIGINT, SIGTERM and SIGHUP remove uncommitted temporary
// files and report before ending the program as the signal would; signals
// that are ignored stay ignored (so that nohup and background jobs keep
// working). Call it before starting any thread: the signals are blocked in
// every thread and taken by one that waits for them.
void InstallTempFileCleanup();

}  // namespace kevra
