/*
 * Feeds FFmpeg's demuxer from a regular file, a block of memory or a stream that cannot seek,
 * through one custom AVIOContext. The factories set the source and then call OpenIo; from there
 * FFmpeg calls back through Read and Seek into ReadSome and SeekTo, which hand a stream on to
 * ReadStream and SeekStream. These share position_, and a stream also keeps a window of its latest
 * bytes so that short seeks back work. Calls that gain no new ground are counted, and past a limit
 * the input fails for good with EIO.
 */
#include "media/ffmpeg/VideoInput.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "base/Errors.h"

namespace kevra {
namespace {

// Calls that go back or find nothing new, in a row, before the demuxer is
// taken to be going round: its hang goes round about 70 000 times a second
// on a small file, while a well-formed file makes progress every few calls.
constexpr int64_t kMaxStalls = int64_t{1} << 16;
constexpr int kBuffer = 1 << 16;
// What a stream keeps of its last bytes for a demuxer that goes back: every
// MP4 whose index follows frames of less than this reads from a pipe.
constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

}  // namespace

VideoInput *VideoInput::OpenFile(const std::string &path) {
    auto input = std::unique_ptr<VideoInput>(new VideoInput());
    if (path == "-") {
        input->fd_ = STDIN_FILENO;
    } else {
        input->fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (input->fd_ < 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
        input->own_fd_ = true;
    }
    // Only a regular file counts as seekable, so a named pipe or a piped standard input takes the
    // stream path.
    struct stat st {};
    if (fstat(input->fd_, &st) != 0) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(errno));
    if (S_ISDIR(st.st_mode)) throw std::runtime_error("cannot read " + path + ": " + ErrnoText(EISDIR));
    input->seekable_ = S_ISREG(st.st_mode);
    input->OpenIo();
    return input.release();
}

// Borrows the bytes without copying them: the caller keeps them alive as long as the input.
VideoInput *VideoInput::OpenMemory(const uint8_t *data, std::size_t size) {
    auto input = std::unique_ptr<VideoInput>(new VideoInput());
    input->data_ = data;
    input->size_ = size;
    input->OpenIo();
    return input.release();
}

// The head holds bytes already taken from fd; it becomes the first kept window, so reading starts
// there before fd is touched. The descriptor stays the caller's to close.
VideoInput *VideoInput::OpenStream(int fd, std::vector<uint8_t> head) {
    auto input = std::unique_ptr<VideoInput>(new VideoInput());
    input->fd_ = fd;
    input->seekable_ = false;
    input->streamed_ = static_cast<int64_t>(head.size());
    input->kept_ = std::move(head);
    if (pipe2(input->wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::bad_alloc();
    input->OpenIo();
    return input.release();
}

// A stream can be reread only while nothing has been dropped from its window. That second input
// points into kept_, so it must not outlive this one or be used once this one reads on.
std::unique_ptr<VideoInput> VideoInput::Reread(const std::string &path) const {
    if (fd_ < 0) return std::unique_ptr<VideoInput>(OpenMemory(data_, size_));
    if (!seekable_) {
        if (streamed_ != static_cast<int64_t>(kept_.size())) return nullptr;
        return std::unique_ptr<VideoInput>(OpenMemory(kept_.data(), kept_.size()));
    }
    if (!own_fd_) return nullptr;  // standard input: one file offset, this one's
    return std::unique_ptr<VideoInput>(OpenFile(path));
}

VideoInput::~VideoInput() {
    // Freed through io_, since FFmpeg may have replaced the buffer it was given, and
    // avio_context_free leaves it alone.
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
    if (own_fd_) close(fd_);
    for (const int fd : wake_) {
        if (fd >= 0) close(fd);
    }
}

// The byte is never read back, so every later poll in ReadStream sees it too. A failed write to a
// full pipe does no harm, as that pipe is already readable.
void VideoInput::Stop() {
    if (wake_[1] < 0) return;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
}

void VideoInput::OpenIo() {
    auto *buffer = static_cast<unsigned char *>(av_malloc(kBuffer));
    io_ = buffer != nullptr ? avio_alloc_context(buffer, kBuffer, 0, this, Read, nullptr, Seek) : nullptr;
    if (io_ == nullptr) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    io_->seekable = seekable_ ? AVIO_SEEKABLE_NORMAL : 0;
    // Every seek reaches Seek, none is served from the buffer unseen.
    io_->direct = 1;
}

bool VideoInput::Stalled() {
    // Once set, stalled_ stays set: only the count is reset by progress.
    if (++stalls_ > kMaxStalls) stalled_ = true;
    return stalled_;
}

int VideoInput::Read(void *opaque, uint8_t *buf, int size) {
    return static_cast<VideoInput *>(opaque)->ReadSome(buf, size);
}

int64_t VideoInput::Seek(void *opaque, int64_t offset, int whence) {
    return static_cast<VideoInput *>(opaque)->SeekTo(offset, whence);
}

int VideoInput::ReadSome(uint8_t *buf, int size) {
    if (stalled_) return AVERROR(EIO);
    int64_t got = 0;
    if (!seekable_) {
        const int n = ReadStream(buf, size);
        if (n < 0) return n;
        got = n;
    } else if (fd_ < 0) {
        // The subtraction cannot wrap, because SeekTo refuses a target past the end of the memory.
        got =
            static_cast<int64_t>(std::min(static_cast<std::size_t>(size), size_ - static_cast<std::size_t>(position_)));
        std::memcpy(buf, data_ + position_, static_cast<std::size_t>(got));
    } else {
        ssize_t n = 0;
        do {
            n = read(fd_, buf, static_cast<std::size_t>(size));
        } while (n < 0 && errno == EINTR);
        if (n < 0) return AVERROR(errno);
        got = n;
    }
    position_ += got;
    // With furthest_ at 1000, a read from 200 to 500 counts as a stall; one that passes 1000
    // clears the count. A read at the end of the data gains nothing and counts as well.
    if (position_ > furthest_) {
        furthest_ = position_;
        stalls_ = 0;
    } else if (Stalled()) {
        return AVERROR(EIO);
    }
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t VideoInput::SeekTo(int64_t offset, int whence) {
    if (stalled_) return AVERROR(EIO);
    // FFmpeg may add AVSEEK_FORCE to any whence, so it is masked off before comparing.
    const int how = whence & ~AVSEEK_FORCE;
    if (how == AVSEEK_SIZE) {
        if (fd_ < 0) return static_cast<int64_t>(size_);
        struct stat st {};
        return seekable_ && fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(ENOSYS);
    }
    int64_t end = 0;
    if (how == SEEK_END) {
        const int64_t size = SeekTo(0, AVSEEK_SIZE);
        if (size < 0) return AVERROR(ESPIPE);
        end = size;
    }
    const int64_t target = how == SEEK_CUR ? position_ + offset : how == SEEK_END ? end + offset : offset;
    if (target < 0) return AVERROR(EINVAL);
    if (target < position_ && Stalled()) return AVERROR(EIO);
    if (!seekable_) return SeekStream(target);
    if (fd_ < 0) {
        if (target > static_cast<int64_t>(size_)) return AVERROR(EINVAL);
    } else if (lseek(fd_, target, SEEK_SET) < 0) {
        return AVERROR(errno);
    }
    position_ = target;
    return position_;
}

// A stream's next bytes: those kept, when the demuxer went back, else new
// ones, kept in turn.
int VideoInput::ReadStream(uint8_t *buf, int size) {
    const auto wanted = static_cast<std::size_t>(size);
    if (position_ < streamed_) {
        // The window starts at streamed_ less its size: with 3000000 bytes streamed and 1048576
        // kept it starts at 1951424, so position 2000000 is index 48576.
        const auto from = static_cast<std::size_t>(position_ - (streamed_ - static_cast<int64_t>(kept_.size())));
        const std::size_t n = std::min(wanted, kept_.size() - from);
        std::memcpy(buf, kept_.data() + from, n);
        return static_cast<int>(n);
    }
    // Waits without a timeout for data, a hangup or Stop, and Stop wins when data is ready too.
    // Kept bytes are served above without this check.
    if (wake_[0] >= 0) {
        pollfd watched[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        while (poll(watched, 2, -1) < 0) {
            if (errno != EINTR) return AVERROR(errno);
        }
        if ((watched[1].revents & POLLIN) != 0) return AVERROR_EXIT;
    }
    ssize_t n = 0;
    do {
        n = read(fd_, buf, wanted);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    // Dropped a window at a time, so that each byte moves once at most.
    if (kept_.size() + static_cast<std::size_t>(n) > 2 * kKeptBytes)
        kept_.erase(kept_.begin(), kept_.end() - static_cast<std::ptrdiff_t>(std::min(kept_.size(), kKeptBytes)));
    // Appending after the cut keeps at least the last 1 MiB once that much has been streamed. Both
    // lines grow by n, so the window's end stays at streamed_.
    kept_.insert(kept_.end(), buf, buf + n);
    streamed_ += n;
    return static_cast<int>(n);
}

// A stream goes back within what it keeps, and forward by reading what it skips.
int64_t VideoInput::SeekStream(int64_t target) {
    if (target < streamed_ - static_cast<int64_t>(kept_.size())) {
        refused_seek_ = true;
        return AVERROR(ESPIPE);
    }
    // A target equal to streamed_ is fine: the next read simply takes new bytes.
    if (target <= streamed_) {
        position_ = target;
        return position_;
    }
    position_ = streamed_;
    uint8_t skipped[4096];
    while (position_ < target) {
        // Going through ReadSome moves position_ and keeps the skipped bytes in the window. From
        // 10000 to 20000 it asks for at most 4096, 4096 and 1808 bytes; if the stream ends first,
        // the seek returns AVERROR_EOF.
        const int n = ReadSome(skipped, static_cast<int>(std::min<int64_t>(sizeof skipped, target - position_)));
        if (n < 0) return n;
    }
    return position_;
}

}  // namespace kevra
