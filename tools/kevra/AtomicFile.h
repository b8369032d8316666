// Output files that appear whole or not at all: data goes to a temporary
// file in the target's directory, which is renamed over the target once it
// is complete. A temporary file not committed is removed, also when the
// program is stopped by SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <cstdio>
#include <string>

namespace kevra {

class AtomicFile {
public:
    // Creates the temporary file; throws std::runtime_error naming the target
    // when its directory cannot take it.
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
    std::string target_;
    std::string temp_;
    std::FILE *stream_ = nullptr;
    int slot_ = -1;
};

// Installs the signal handlers that remove uncommitted temporary files.
void InstallTempFileCleanup();

}  // namespace kevra
