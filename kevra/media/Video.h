// Reading and writing video through FFmpeg's libraries. Frames reach kevra
// as straight RGBA at 8 bits, or 16 bits for sources deeper than 8, with the
// stream's own timestamps (variable frame rates keep theirs). Errors are
// thrown as std::runtime_error with kevra's own one-sentence message naming
// the file; FFmpeg's own logging is silenced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixels/Image.h"
#include "media/VideoRows.h"

namespace kevra {

class AtomicFile;

// A rational number of FFmpeg's kind (a time base, a frame rate).
struct Rational {
    int num = 0;
    int den = 1;
};

struct VideoInfo {
    int width = 0;
    int height = 0;
    int bits = 8;                  // 8, or 16 for sources deeper than 8 bits
    bool alpha = false;            // the source's pixel format has alpha
    Rational time_base;            // of the timestamps
    Rational frame_rate;           // the average rate; {0, 1} when unknown
    int64_t frames = 0;            // as the container says; 0 when unknown
    std::string codec;             // the decoder's name
    Rational sample_aspect{1, 1};  // a pixel's width over its height, as the stream says; 1/1 when it does not
    std::string timecode;          // the first frame's, as the container (else the bitstream) states it; empty: none
};

class VideoReader {
public:
    // Opens the file's best video stream. Refuses frames larger than the
    // host takes or than memory_budget bytes per frame.
    VideoReader(const std::string &path, std::size_t memory_budget);
    // A stream (standard input, a pipe) read once as it comes from `fd`
    // (left open), `head` its first bytes already read. With keep_audio its
    // audio is kept for a writer in the same pass (see audio_reader).
    VideoReader(const std::string &name, int fd, const std::vector<unsigned char> &head, std::size_t memory_budget,
                bool keep_audio);
    ~VideoReader();
    VideoReader(const VideoReader &) = delete;
    VideoReader &operator=(const VideoReader &) = delete;

    const VideoInfo &info() const;
    // From any thread: a stream's reader stops waiting for more bytes, and
    // its reads fail from then on (Ctrl-C while the pipe is silent).
    void StopStream();
    // The media module's reader, for VideoOutputSettings::audio_reader.
    void *module_reader() const { return handle_; }

    // The next frame in presentation order, in two steps, so that the
    // conversion to RGBA may run on other threads: the frame as decoded
    // (empty at the end), and its conversion, on any thread while the reader
    // lives, in bands of rows top to bottom, each handed to `take` (valid
    // during the call only).
    // Alpha comes as the source has it; see info().alpha.
    struct Decoded {
        std::shared_ptr<void> frame;  // the decoder's, freed with the last copy
        int64_t pts = 0, duration = 0;
        explicit operator bool() const { return frame != nullptr; }
    };
    Decoded NextDecoded();
    void ConvertRows(const Decoded &decoded, const FrameRowsFunction &take) const;
    // The conversion straight into a world of the frame's size, with the
    // samples ConvertRows and RowsToWorld give (alpha opaque when `alpha`
    // is false), where the library has one for the frame's format and the
    // world's depth; false otherwise, with nothing written.
    bool ConvertIntoWorld(const Decoded &decoded, const WorldPixels &world, bool alpha) const;

private:
    void *handle_;  // the media module's reader
};

// The presentation times of the best video stream's frames, in its time
// base and in order, from its packets alone (nothing is decoded).
std::vector<int64_t> ScanVideoTimes(const std::string &path);

// True when the path's extension is one of a video container.
bool IsVideoPath(const std::string &path);

// An output codec kevra offers, as --codec names it.
struct VideoCodec {
    const char *name;          // --codec's name
    const char *encoder;       // FFmpeg's encoder
    const char *containers;    // the extensions it goes in, space-separated; the first has it as default
    bool alpha;                // can keep alpha
    const char *pix_fmts;      // --pix-fmt's choices (FFmpeg's names), the 8-bit default first; "": by profile
    const char *deep_pix_fmt;  // the default for 16-bit frames; "": as for 8 bits
    double crf_min, crf_max;   // --crf's range; none when max < min
    bool bitrate;              // takes --bitrate
};
// A profile of a codec, as --profile names it.
struct VideoProfile {
    const char *codec;
    const char *name;      // --profile's name
    const char *option;    // the encoder's name for it
    int number;            // FFmpeg's profile number, which containers such as MXF read
    const char *pix_fmts;  // the pixel formats it holds, the default first
};
const std::vector<VideoCodec> &VideoCodecs();
// The codec of the name (kevra's or FFmpeg's), or null.
const VideoCodec *FindVideoCodec(const std::string &name);
// The codec a container's extension ("mov") gets without --codec.
const VideoCodec &DefaultVideoCodec(const std::string &extension);
// Whether the table puts the codec in the muxer's ("matroska") files.
bool CodecGoesIn(const VideoCodec &codec, const std::string &muxer);
// The codecs whose encoders the installed libraries have, for messages.
std::string InstalledVideoCodecList();
// The container FFmpeg writes for the path's extension, or null.
const char *VideoContainerFor(const std::string &path);
struct VideoOutputSettings;
// The path whose extension names the output's container: the path itself,
// or one of settings.container's for standard output.
std::string VideoTypedPath(const std::string &path, const VideoOutputSettings &settings);
// --bitrate's value in bits a second ("8M", "2500k", "1.5M"); throws a
// message starting "--bitrate:" outside 10k to 10G.
int64_t ParseBitRate(const std::string &text);

// What becomes of a source's audio in a video written (--audio).
enum class AudioMode {
    kAuto,  // copied where the container takes the codec, else transcoded to AAC where it takes that
    kCopy,  // copied; a container that refuses the codec is an error
    kAac,   // transcoded to AAC
    kNone,  // dropped
};
struct AudioSettings {
    AudioMode mode = AudioMode::kAuto;
    // The span of the source's time the video keeps, in time_base; the audio
    // of that span starts at 0 in the output. Both unset: all of it, its
    // times as they are.
    Rational time_base{1, 1};
    int64_t start = INT64_MIN, end = INT64_MAX;
    bool trimmed() const { return start != INT64_MIN || end != INT64_MAX; }
};

struct VideoOutputSettings {
    std::string codec;                // --codec; empty: the container's default
    std::string crf;                  // --crf, passed to the encoder as is
    std::string bitrate;              // --bitrate (8M, 2500k), see ParseBitRate
    std::string profile;              // --profile; empty: the codec's default
    std::string pix_fmt;              // --pix-fmt (FFmpeg's name); empty: the codec's default for the bits
    std::string container;            // the container's extension (--format nut) for "-"; empty: by the path's
    float background[3] = {0, 0, 0};  // alpha is composited over it for codecs without alpha
    int width = 0;
    int height = 0;
    int bits = 8;                                   // of the frames handed over: 8 or 16
    Rational time_base{1, 30};                      // of the timestamps handed over
    Rational frame_rate{30, 1};                     // the nominal rate
    Rational sample_aspect{1, 1};                   // the pixels' aspect, stated in the stream
    std::string timecode;                           // the first frame's (see Timecode.h); empty: none
    std::string audio_from;                         // a file whose audio streams are carried; empty for none
    void *audio_reader = nullptr;                   // or a stream's reader whose audio is carried in its one pass
    AudioSettings audio;                            // what becomes of them
    std::function<void(const std::string &)> note;  // one-line notes for the user
};

// What a video output is encoded as, from its settings and the bits of its
// frames (8 or 16). Throws std::runtime_error whose message starts with the
// option at fault ("--crf: ...") for settings refused before anything renders.
struct VideoEncoding {
    const VideoCodec *codec = nullptr;
    const VideoProfile *profile_entry = nullptr;  // null for codecs without profiles
    std::string profile;                          // --profile's name; empty for codecs without
    std::string pix_fmt;                          // FFmpeg's name
    bool alpha = false;                           // the pixel format keeps alpha
    int size_step = 1;                            // 2 when chroma is subsampled: even sizes only
    int min_width = 1, min_height = 1;
};
VideoEncoding ChooseVideoEncoding(const std::string &path, const VideoOutputSettings &settings, int bits);

class VideoWriter {
public:
    // Checks the codec against the container and the installed encoders and
    // opens the encoder; nothing is written until the first frame.
    VideoWriter(const std::string &path, const VideoOutputSettings &settings);
    ~VideoWriter();
    VideoWriter(const VideoWriter &) = delete;
    VideoWriter &operator=(const VideoWriter &) = delete;

    // The size multiple the codec needs (2 for 4:2:0), for canvases.
    static int SizeStep(const std::string &path, const VideoOutputSettings &settings, int bits);

    // Frames in presentation order, each of the settings' size and bits, in
    // two steps, so that the conversion to the encoder's format may run on
    // other threads: the frame prepared (on any thread), then written in
    // presentation order. PrepareRows asks `fill` for the frame's
    // bands top to bottom, each to be filled with straight RGBA at the
    // settings' bits. A prepared frame's memory is reused once it is freed.
    using Prepared = std::shared_ptr<void>;
    Prepared PrepareRows(const FrameRowsFunction &fill) const;
    // The same straight from a world's pixels, the rectangle whose top-left
    // corner is (left, top), as PrepareRows from WorldToRows' bands; null
    // where the library has no such conversion into the encoder's format.
    Prepared PrepareFromWorld(const WorldPixels &world, int left, int top) const;
    void WritePrepared(const Prepared &frame, int64_t pts, int64_t duration = 0);
    // Flushes the encoder, copies the rest of the audio and puts the file in
    // place. Without it the output is removed.
    void Finish();
    // Makes Finish copy the audio only up to the end of the last frame
    // written, for a video stopped early.
    void EndAudioWithVideo();

private:
    std::unique_ptr<AtomicFile> file_;
    void *handle_;  // the media module's writer
};

}  // namespace kevra
