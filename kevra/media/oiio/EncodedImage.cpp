/*
 * Turns float pixels into a finished image file held in memory, and checks such bytes by opening
 * them again. The encoder goes one of two ways: formats marked reads_back are written to an
 * anonymous memory file by name and copied out, the others straight into a vector through an I/O
 * proxy. The check takes those bytes with the same format and spec and compares the header read
 * back with the one meant. Failures in both surface as std::runtime_error naming the destination
 * path.
 */
#include "media/oiio/EncodedImage.h"

#include <OpenImageIO/filesystem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "base/Errors.h"
#include "media/LibraryLog.h"

namespace kevra {
namespace {

// An anonymous file in memory, closed when it goes.
class MemoryFile {
public:
    explicit MemoryFile(const std::string &target) : fd_(memfd_create("kevra-encode", MFD_CLOEXEC)) {
        // A throw here skips the destructor, so close never sees a negative descriptor.
        if (fd_ < 0) throw std::runtime_error("cannot write " + target + ": " + ErrnoText(errno));
    }
    ~MemoryFile() { close(fd_); }
    // A copy would close the same descriptor a second time.
    MemoryFile(const MemoryFile &) = delete;
    MemoryFile &operator=(const MemoryFile &) = delete;

    // A name that opens this file again, for writers that take only names.
    std::string Name() const { return "/proc/self/fd/" + std::to_string(fd_); }

    // Sizes the buffer from fstat, then reads at explicit offsets, so the descriptor's own
    // position doesn't matter. The writer has to be closed first, or data it still buffers would
    // be left out.
    std::vector<unsigned char> Bytes(const std::string &target) const {
        struct stat st {};
        if (fstat(fd_, &st) != 0) throw std::runtime_error("cannot write " + target + ": " + ErrnoText(errno));
        std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = pread(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
            // A read of 0 means the file ended before the size fstat gave; errno isn't set then,
            // so EIO stands in.
            if (n <= 0) throw std::runtime_error("cannot write " + target + ": " + ErrnoText(n < 0 ? errno : EIO));
            done += static_cast<std::size_t>(n);
        }
        return bytes;
    }

private:
    int fd_;
};

const char *TypeName(OIIO::TypeDesc t) {
    if (t == OIIO::TypeDesc::UINT8) return "8-bit";
    if (t == OIIO::TypeDesc::UINT16) return "16-bit";
    if (t == OIIO::TypeDesc::HALF) return "half-float";
    return "float";
}

}  // namespace

std::vector<unsigned char> EncodeImageBytes(const std::string &path, const FileFormat &format,
                                            const OIIO::ImageSpec &desc, const float *pixels) {
    std::unique_ptr<OIIO::ImageOutput> out = OIIO::ImageOutput::create(format.library);
    if (!out) throw std::runtime_error("cannot write " + path + ": this build has no " + format.title + " writer");
    bool ok = false;
    std::vector<unsigned char> bytes;
    if (format.reads_back) {
        // A real file by name: the TIFF writer reads its main directory back
        // after writing the Exif one, an in-memory stream gives it nothing to
        // read, and it then writes a main directory of the Exif fields alone
        // (no ImageLength, a file no reader opens) and reports success.
        MemoryFile file(path);
        // The && chain stops at the first failure, and close counts as part of success because a
        // writer may finish the file only there.
        ok = out->open(file.Name(), desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels) && out->close();
        if (ok) bytes = file.Bytes(path);
    } else {
        // The proxy has to be set before open, which then writes to it instead of creating a file
        // at path.
        OIIO::Filesystem::IOVecOutput memory(bytes);
        ok = out->set_ioproxy(&memory) && out->open(path, desc) && out->write_image(OIIO::TypeDesc::FLOAT, pixels) &&
             out->close();
    }
    out.reset();
    ClearImageLibraryErrors();
    if (!ok) {
        throw std::runtime_error("cannot write " + path + ": the " + std::string(format.title) +
                                 " writer refused this picture");
    }
    return bytes;
}

void CheckEncodedImage(const std::vector<unsigned char> &bytes, const std::string &path, const FileFormat &format,
                       const OIIO::ImageSpec &desc) {
    OIIO::Filesystem::IOMemReader reader(bytes.data(), bytes.size());
    OIIO::ImageSpec config;
    OIIO::Filesystem::IOProxy *proxy = &reader;
    // A PTR attribute's value is the pointer itself, hence the address of proxy.
    config.attribute("oiio:ioproxy", OIIO::TypeDesc::PTR, &proxy);
    std::unique_ptr<OIIO::ImageInput> in = OIIO::ImageInput::create(format.library, false, &config);
    OIIO::ImageSpec got;
    const bool opened = in && in->open(path, got, config);
    // Only the header is compared; no pixels are decoded. Bit depth counts only when desc states
    // one: 10 asked and 16 found fails, while with none asked the found value is compared with
    // itself and passes.
    const bool same = opened && got.width == desc.width && got.height == desc.height &&
                      got.nchannels == desc.nchannels && got.format == desc.format && got.depth <= 1 &&
                      in->format_name() == std::string(format.library) &&
                      got.get_int_attribute("oiio:BitsPerSample", 0) ==
                          desc.get_int_attribute("oiio:BitsPerSample", got.get_int_attribute("oiio:BitsPerSample", 0));
    if (in) in->close();
    ClearImageLibraryErrors();
    if (!same) {
        throw std::runtime_error("cannot write " + path + ": the " + std::string(format.title) +
                                 " writer made a file that does not read back as the " + std::to_string(desc.width) +
                                 " x " + std::to_string(desc.height) + " " + TypeName(desc.format) +
                                 " image meant, so nothing was written");
    }
}

}  // namespace kevra
