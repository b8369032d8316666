// What a run does when a signal stops it: the temporary files of outputs
// not yet committed are removed, the frames written are counted and said
// ("interrupted: 3 of 40 frames written; the rest were not"), and the
// program ends by the signal, as the shell expects (130 for Ctrl-C).
#pragma once

#include <cstdint>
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
