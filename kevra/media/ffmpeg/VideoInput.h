// The bytes under every demuxer kevra opens: a file, a clip in memory, or a
// pipe read as it streams. Every read and every seek comes through here
// (the I/O context is direct, so that no seek is served from its buffer
// unseen), which lets kevra stop a demuxer that makes no progress: FFmpeg
// 5.1's NUT demuxer, on a damaged file, goes back to an earlier header and
// reads on to the end again for ever, inside one call.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kevra {

class VideoInput {
public:
    // A file by its path; standard input for "-" or a path that is no regular
    // file, read once as it comes; or `size` bytes at `data` (which must
    // outlive the input). Throws kevra's sentence when it cannot be opened.
    static VideoInput *OpenFile(const std::string &path);
    static VideoInput *OpenMemory(const uint8_t *data, std::size_t size);
    // A pipe or standard input already open (the caller's, left open), read
    // once as it streams; `head`, the bytes already read from it to tell its
    // format, comes first.
    static VideoInput *OpenStream(int fd, std::vector<uint8_t> head);
    ~VideoInput();
    VideoInput(const VideoInput &) = delete;
    VideoInput &operator=(const VideoInput &) = delete;

    AVIOContext *io() { return io_; }
    bool seekable() const { return seekable_; }
    // The demuxer gave a packet: the calls since were progress.
    void Progressed() { stalls_ = 0; }
    // Whether reads were refused because the demuxer made no progress.
    bool stalled() const { return stalled_; }
    // Whether the demuxer asked a stream to go back further than it keeps:
    // the file cannot be read front to back (an MP4 whose index follows
    // its frames).
    bool refused_seek() const { return refused_seek_; }
    // The furthest byte read so far.
    int64_t bytes_read() const { return furthest_; }
    // From any thread: a stream's read waiting for bytes, and every one
    // after, gives up (Ctrl-C while the program writing the pipe is silent).
    void Stop();
    // A second input over the same bytes from their start, to be read while
    // this one is not: the file opened again by its `path`, the memory, or
    // a stream's bytes while it keeps them all; null otherwise.
    std::unique_ptr<VideoInput> Reread(const std::string &path) const;

private:
    VideoInput() = default;
    void OpenIo();
    static int Read(void *opaque, uint8_t *buf, int size);
    static int64_t Seek(void *opaque, int64_t offset, int whence);
    int ReadSome(uint8_t *buf, int size);
    int ReadStream(uint8_t *buf, int size);
    int64_t SeekStream(int64_t target);
    int64_t SeekTo(int64_t offset, int whence);
    // Counts a call that went back or found nothing new; true once too many.
    bool Stalled();

    int fd_ = -1;  // a file or pipe; -1 for memory
    bool own_fd_ = false;
    bool seekable_ = true;
    const uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    int64_t position_ = 0;
    int64_t furthest_ = 0;  // the furthest byte read so far
    int64_t stalls_ = 0;
    bool stalled_ = false;
    // A stream's last bytes, [streamed_ - kept_.size(), streamed_), so that
    // a demuxer may go back a little (the head it probed, a short MP4).
    std::vector<uint8_t> kept_;
    int64_t streamed_ = 0;  // the bytes taken from the stream so far
    bool refused_seek_ = false;
    int wake_[2] = {-1, -1};  // a stream's: written by Stop, watched beside it
    AVIOContext *io_ = nullptr;
};

}  // namespace kevra
