#include "base/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <system_error>

#include "base/Errors.h"
#include "base/Interrupt.h"
#include "base/MadeFolders.h"
#include "base/StaleTemporaries.h"

namespace kevra {
namespace {

// The directory part of a path, with its trailing slash ("" for none), and the file name.
std::pair<std::string, std::string> SplitPath(const std::string &path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return {"", path};
    return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// The path with its symlinks followed, as far as they lead (a dangling link
// gives the file it would create); ELOOP after 40 links, as the kernel does.
std::string FollowLinks(const std::string &path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t n = readlink(current.c_str(), link.data(), link.size());
        if (n < 0) return current;
        link.resize(static_cast<std::size_t>(n));
        current = link.front() == '/' ? link : SplitPath(current).first + link;
    }
    errno = ELOOP;
    throw std::system_error(ELOOP, std::generic_category());
}

// The longest file name the directory takes.
std::size_t NameMax(const std::string &dir) {
    const long max = pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// Refuses to replace a file without write bits, even for root, who could:
// its owner made it read-only so that it stays.
void RefuseReadOnly(const std::string &target, const std::string &file, mode_t mode) {
    if (access(file.c_str(), W_OK) != 0 && errno == EROFS) {
        throw std::runtime_error("cannot write " + target + ": " + ErrnoText(EROFS));
    }
    if ((mode & 0222) == 0 || access(file.c_str(), W_OK) != 0) {
        throw std::runtime_error("cannot write " + target + ": the file is read-only (make it writable or remove it)");
    }
}

// Creates the folders on the way to a new file. Reports the folder's own
// failure (permission, a read-only disk), not the open's "No such file or
// directory" that would follow it; a file in the way shows in the open as
// "Not a directory".
void CreateFolders(const std::string &target, const std::string &dir) {
    std::error_code ec;
    MakeFolders(dir, ec);
    if (ec && ec.value() != EEXIST && ec.value() != ENOTDIR) {
        throw std::runtime_error("cannot write " + target + ": cannot create the folder " +
                                 dir.substr(0, dir.size() - 1) + ": " + ErrnoText(ec.value()));
    }
}

// The replaced file's mode, and its owner where we may set it, as cp keeps them.
void KeepOwnerAndMode(int fd, const struct stat &st) {
    if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not ours to give away: the new file stays the user's, as cp leaves it.
    }
    fchmod(fd, st.st_mode & 07777);
}

}  // namespace

AtomicFile::AtomicFile(const std::string &target) : target_(target) {
    if (IsStdStream(target)) {
        OpenStandardOutput();
        return;
    }
    try {
        final_ = FollowLinks(target);
    } catch (const std::system_error &e) {
        Fail(e.code().value());
    }
    const auto [dir, name] = SplitPath(final_);
    if (name.empty()) throw std::runtime_error("cannot write " + target + ": not a file name");
    struct stat st {};
    const bool exists = stat(final_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        // A device, FIFO or socket: renaming over it would replace the node
        // itself (/dev/null turned into a file when run as root).
        OpenDirectly();
        return;
    }
    if (exists) RefuseReadOnly(target, final_, st.st_mode);
    if (!exists && !dir.empty()) CreateFolders(target, dir);
    ClearStaleTemporaries(dir);
    const int fd = CreateTemporary(dir, name);
    MarkTemporaryInUse(fd);
    if (exists) KeepOwnerAndMode(fd, st);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        Discard();
        Fail(err);
    }
}

void AtomicFile::OpenStandardOutput() {
    if (isatty(STDOUT_FILENO) != 0) {
        throw std::runtime_error("not writing image data to the terminal: redirect standard output or give -o FILE");
    }
    stream_ = stdout;
    direct_ = true;
}

void AtomicFile::OpenDirectly() {
    const int fd = open(final_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) Fail(errno);
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int err = errno;
        close(fd);
        Fail(err);
    }
    direct_ = true;
}

int AtomicFile::CreateTemporary(const std::string &dir, const std::string &name) {
    // "." + name + ".tmp-" + 9 digits, the name shortened to fit the limit.
    constexpr std::size_t kSuffix = 1 + 5 + 9;
    const std::size_t limit = NameMax(dir);
    const std::string stem =
        name.size() + kSuffix > limit ? name.substr(0, limit > kSuffix ? limit - kSuffix : 0) : name;
    thread_local std::mt19937_64 random{std::random_device{}()};
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%09llu", static_cast<unsigned long long>(random() % 1000000000));
        temp_ = dir + "." + stem + ".tmp-" + digits;
        int err = 0;
        {
            // Under the commit lock, which a signal takes for good before it
            // removes the temporaries: a file created after that removal was
            // left behind (a writer thread going on while the signal ended the
            // run at --jobs 4).
            std::lock_guard<std::mutex> lock(CommitLock());
            // Watched before the file exists, so that a signal in between finds
            // it to remove (watched after, a signal between the two left the
            // file behind).
            slot_ = WatchTempFile(temp_);
            // 0666 less the umask, as a plain file the user creates.
            fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            err = errno;
        }
        if (fd < 0) {
            UnwatchTempFile(slot_);
            slot_ = -1;
            // A folder another kevra made and took back as its run failed,
            // between our finding it and creating the file: made again, once.
            if (err == ENOENT && !dir.empty() && attempt == 0) {
                std::error_code ec;
                MakeFolders(dir, ec);
                continue;
            }
            if (err != EEXIST) {
                temp_.clear();
                Fail(err);
            }
        }
    }
    if (fd < 0) {
        temp_.clear();
        throw std::runtime_error("cannot write " + target_ + ": no free temporary name");
    }
    return fd;
}

AtomicFile::~AtomicFile() {
    if (stream_ != nullptr && stream_ != stdout) std::fclose(stream_);
    stream_ = nullptr;
    if (!temp_.empty()) Discard();
}

void AtomicFile::Fail(int err) { throw std::runtime_error("cannot write " + target_ + ": " + ErrnoText(err)); }

void AtomicFile::Discard() {
    unlink(temp_.c_str());
    UnwatchTempFile(slot_);
    slot_ = -1;
    temp_.clear();
}

void AtomicFile::Commit() {
    std::FILE *stream = stream_;
    stream_ = nullptr;
    errno = 0;
    const bool flushed = std::fflush(stream) == 0 && std::ferror(stream) == 0;
    int err = errno != 0 ? errno : EIO;
    bool closed = true;
    if (stream != stdout) {
        errno = 0;
        closed = std::fclose(stream) == 0;
        if (flushed && !closed) err = errno != 0 ? errno : EIO;
    }
    if (!flushed || !closed) {
        if (!temp_.empty()) Discard();
        Fail(err);
    }
    std::unique_lock<std::mutex> lock(CommitLock());
    if (direct_) {
        CountFrameWritten();
        return;
    }
    if (std::rename(temp_.c_str(), final_.c_str()) != 0) {
        err = errno;
        lock.unlock();
        Discard();
        Fail(err);
    }
    CountFrameWritten();
    lock.unlock();
    UnwatchTempFile(slot_);
    slot_ = -1;
    temp_.clear();
}

}  // namespace kevra
