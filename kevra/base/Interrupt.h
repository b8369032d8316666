// What a run does when a signal stops it: the temporary files of outputs
// not yet committed are removed, the frames written are counted and said
// ("interrupted: 3 of 40 frames written; the rest were not"), and the
// program ends by the signal, as the shell expects (130 for Ctrl-C).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace kevra {

// Starts counting the frames of a run for the line printed when a signal
// stops it ("interrupted: 3 of 40 frames written; the rest were not"): every
// commit from then on is a frame written. A total of 0 prints nothing; with
// a progress bar on the line, the message starts on a new one.
void CountFramesForInterrupt(int64_t total, bool bar_shown);

// Sees to it that SIGINT, SIGTERM and SIGHUP remove uncommitted temporary
// files and report before ending the program as the signal would; signals
// that are ignored stay ignored (so that nohup and background jobs keep
// working). Call it before starting any thread: the signals are blocked in
// every thread and taken by one that waits for them.
void InstallTempFileCleanup();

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

// A temporary file to remove should a signal stop the run: returns a slot
// for UnwatchTempFile, or -1 when too many are open at once (such a file is
// then not removed on a signal). Safe from any thread.
int WatchTempFile(const std::string &path);
void UnwatchTempFile(int slot);

// Held around an output's rename and its count (CountFrameWritten), and for
// good once a signal stops the run, so that the count said is the frames
// really written.
std::mutex &CommitLock();
void CountFrameWritten();

}  // namespace kevra
