// Output files that appear whole or not at all, replaced as cp replaces
// them. A regular file (new or existing) is written to a temporary file in
// its directory and renamed over it once complete, keeping an existing
// file's mode; a symlink is followed and its target replaced; a read-only
// file is refused. Devices, FIFOs and "-" (standard output) are written
// directly. A temporary file not committed is removed, also when the program
// is stopped by SIGINT, SIGTERM or SIGHUP (see Interrupt.h).
#pragma once

#include <cstdio>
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
    // Written straight to its target (standard output, a device, a FIFO): no
    // temporary to drop, so what is written stays.
    bool direct() const { return temp_.empty(); }
    // Flushes, closes and renames into place; throws on failure (and the
    // temporary file is removed).
    void Commit();

private:
    void OpenStandardOutput();
    // Opens final_ itself: a device, FIFO or socket.
    void OpenDirectly();
    // Creates and watches a temporary file of a free name beside the target.
    int CreateTemporary(const std::string &dir, const std::string &name);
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

}  // namespace kevra
