/*
 * Tells an image's format from its first bytes, checks its header and opens it with the matching
 * OpenImageIO reader. OpenImage runs these steps in that order, since the format found picks both
 * the check and the reader. SourceBytes serves the first two steps from memory or a descriptor.
 * Bytes in memory are then copied to a memory file, which OpenedImage keeps until its reader is
 * gone. Failures are thrown as sentences that name the source.
 */
#include "media/oiio/ImageOpen.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "base/Errors.h"
#include "media/oiio/ImageGuards.h"
#include "media/LibraryLog.h"

namespace kevra {
namespace {

// The source's bytes at an offset, from memory or by pread.
class SourceBytes {
public:
    // fd_ stays -1 for bytes in memory, which is what the destructor tests. The source is held by
    // reference and must outlive this object.
    explicit SourceBytes(const ImageSource &source) : source_(source) {
        if (source.in_memory()) {
            size_ = source.size;
            return;
        }
        fd_ = open(source.path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || fstat(fd_, &st) != 0) FailRead(source, " cannot be read");
        // Opening a directory read-only succeeds, so it has to be told apart here.
        if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read " + source.path + ": " + ErrnoText(EISDIR));
        size_ = static_cast<std::uint64_t>(st.st_size);
    }
    ~SourceBytes() {
        if (fd_ >= 0) close(fd_);
    }
    SourceBytes(const SourceBytes &) = delete;
    SourceBytes &operator=(const SourceBytes &) = delete;

    std::uint64_t size() const { return size_; }
    bool Read(std::uint64_t offset, void *out, std::size_t n) const {
        // Testing offset first keeps the subtraction from wrapping, where offset + n could wrap
        // for a huge offset taken from a header. With 100 bytes, 8 at offset 96 fail because only
        // 4 are left.
        if (offset > size_ || n > size_ - offset) return false;
        if (source_.in_memory()) {
            std::memcpy(out, source_.data + offset, n);
            return true;
        }
        std::size_t done = 0;
        while (done < n) {
            const ssize_t got =
                pread(fd_, static_cast<char *>(out) + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) continue;
            // A return of 0 means the file now ends before the size fstat gave.
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    const ImageSource &source_;
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// The header checks the format's reader needs before it sees the file.
std::string CheckHeader(const FileFormat &format, const SourceBytes &bytes) {
    const ReadAt read = [&](std::uint64_t offset, void *out, std::size_t n) { return bytes.Read(offset, out, n); };
    const std::string library = format.library;
    if (library == "openexr") return CheckExrHeader(read, bytes.size());
    if (library == "dpx") return CheckFilmHeader(read, bytes.size(), false);
    if (library == "cineon") return CheckFilmHeader(read, bytes.size(), true);
    if (library == "targa") return CheckTargaHeader(read, bytes.size());
    // OpenImage takes an empty reason as sound, so other formats go straight to their reader.
    return "";
}

// Bytes in memory as a file the reader can open by path.
int MemoryFile(const ImageSource &source) {
    const int fd = memfd_create("kevra-input", MFD_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot read " + source.path + ": " + ErrnoText(errno));
    std::size_t done = 0;
    while (done < source.size) {
        const ssize_t put = write(fd, source.data + done, source.size - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Saved first because close may change errno.
            const int err = errno;
            close(fd);
            throw std::runtime_error("cannot read " + source.path + ": " + ErrnoText(err));
        }
        done += static_cast<std::size_t>(put);
    }
    return fd;
}

}  // namespace

OpenedImage::~OpenedImage() {
    // Members are destroyed only after this body, so without the reset the descriptor would close
    // under a reader still open.
    input.reset();
    if (memory_file >= 0) close(memory_file);
}

void FailRead(const ImageSource &source, const std::string &reason) {
    ClearImageLibraryErrors();
    // For bytes in memory the path is only a label, so the file system is not asked about it. For
    // a file, its own trouble is looked for first, and `reason` is used when none is found.
    if (!source.in_memory()) {
        struct stat st {};
        const std::string &path = source.path;
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(EISDIR));
        if (access(path.c_str(), R_OK) != 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
    }
    throw std::runtime_error(source.path + reason);
}

OpenedImage OpenImage(const ImageSource &source) {
    SilenceImageLibrary();
    OpenedImage image;
    {
        // Lives only in this block, so its descriptor is closed before the reader opens the path.
        const SourceBytes bytes(source);
        unsigned char head[kSniffBytes] = {};
        const std::size_t got = static_cast<std::size_t>(std::min<std::uint64_t>(kSniffBytes, bytes.size()));
        if (!bytes.Read(0, head, got)) FailRead(source, " cannot be read");
        const std::string name_hint = source.in_memory() ? std::string() : source.path;
        image.format = SniffReadFormat(head, got, name_hint);
        if (image.format == nullptr) throw std::runtime_error(NotReadMessage(source.path, head, got, name_hint));
        const std::string problem = CheckHeader(*image.format, bytes);
        // A reason such as "is too large" follows the name directly; other reasons are worded as
        // damage to a file of this format.
        if (problem.rfind("is ", 0) == 0) throw std::runtime_error(source.path + " " + problem);
        if (!problem.empty()) {
            throw std::runtime_error(source.path + " is a damaged " + image.format->title + " file: " + problem);
        }
    }
    image.input = OIIO::ImageInput::create(image.format->library);
    if (!image.input) {
        throw std::runtime_error("cannot read " + source.path + ": this build has no " + image.format->title +
                                 " reader");
    }
    std::string open_path = source.path;
    if (source.in_memory()) {
        // Bytes in memory reach every reader as a memory file: the library's
        // own in-memory reader reads past its buffer when asked for more than
        // is left (a damaged EXR's tiles).
        image.memory_file = MemoryFile(source);
        // Opening this path gives the reader its own file position, at the start, though the
        // writes left memory_file's at the end. The path works only while memory_file stays open.
        open_path = "/proc/self/fd/" + std::to_string(image.memory_file);
    }
    // Straight colour stays straight: the reader reports which it found.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    OIIO::ImageSpec spec;
    if (!image.input->open(open_path, spec, config)) {
        (void)image.input->geterror();
        FailRead(source, " is a damaged " + std::string(image.format->title) +
                             " file, or a kind of one kevra cannot read: its header cannot be read");
    }
    return image;
}

}  // namespace kevra
