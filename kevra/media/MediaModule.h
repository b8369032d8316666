// kevra's image and video layers live in modules of their own beside kevra,
// each loaded the first time a run needs it: kevra-media.so (OpenImageIO,
// for formats beyond PNG) and kevra-video.so (FFmpeg's libraries, for
// video). Linked into kevra they would cost every run some 250 libraries'
// loading and start-up before main; loaded together, a video run would
// still pay OpenImageIO's share of that for nothing (the figures are in
// bench/README.md).
// These are the tables of functions the modules give.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/ImageFile.h"
#include "pixels/Picture.h"
#include "media/Video.h"

namespace kevra {

struct MediaApi {
    int version;
    ImageHeader (*read_image_header)(const std::string &path);
    Picture (*read_image)(const std::string &path, std::size_t memory_budget);
    // The same from bytes in memory; name stands for them in messages.
    Picture (*read_image_bytes)(const std::string &name, const unsigned char *data, std::size_t size,
                                std::size_t memory_budget);
    void (*encode_image)(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                         const WriteOptions &options);
    // Colour conversion through OpenColorIO (see ColorLibrary.h).
    void (*convert_colors)(const std::string &config, const std::string &from, const std::string &to, float *rgba,
                           std::size_t pixels);
    void (*check_color_space)(const std::string &config, const std::string &space);
    // The layer (--layer NAME) whose R, G, B and A later reads take.
    void (*set_layer)(const std::string &layer);
    // The library's threads for one call (see LibraryThreads.h).
    void (*set_threads)(int threads);
};

struct VideoApi {
    int version;
    void *(*open_video)(const std::string &path, std::size_t memory_budget);
    const VideoInfo *(*video_info)(void *reader);
    void (*close_video)(void *reader);
    std::vector<int64_t> (*scan_video_times)(const std::string &path);
    void *(*open_writer)(const std::string &path, const VideoOutputSettings &settings, std::FILE *stream);
    void (*finish_writer)(void *writer);
    void (*close_writer)(void *writer);
    std::string (*installed_codecs)();
    void *(*next_decoded)(void *reader, int64_t *pts, int64_t *duration);
    void (*convert_rows)(void *reader, const void *decoded, const FrameRowsFunction &take);
    void (*free_decoded)(void *decoded);
    void *(*prepare_rows)(void *writer, const FrameRowsFunction &fill);
    void (*write_prepared)(void *writer, void *prepared, int64_t pts, int64_t duration);
    void (*free_prepared)(void *prepared);
    void (*end_audio_with_video)(void *writer);
    // Timecodes (see Timecode.h).
    bool (*timecode_frame)(const std::string &text, Rational rate, int64_t *frame, std::string *why);
    std::string (*timecode_after)(const std::string &start, Rational rate, int64_t frames);
    uint32_t (*timecode_word)(const std::string &timecode, Rational rate);
    std::string (*timecode_of_word)(uint32_t word, Rational rate);
    // Frames straight into and out of the host's worlds (see Video.h).
    bool (*convert_into_world)(void *reader, const void *decoded, const WorldPixels &world, bool alpha);
    void *(*prepare_from_world)(void *writer, const WorldPixels &world, int left, int top);
    // A video read once as it streams from an open descriptor, `head` its
    // bytes already read; with keep_audio its audio waits for a writer
    // given the reader (VideoOutputSettings::audio_reader).
    void *(*open_video_stream)(const std::string &name, int fd, const uint8_t *head, std::size_t head_size,
                               std::size_t memory_budget, bool keep_audio);
    void (*stop_video_stream)(void *reader);
};

constexpr int kMediaApiVersion = 11;

// The modules' tables, loaded on first use; throw std::runtime_error naming
// the module when it cannot be loaded.
const MediaApi &ImageMedia();
const VideoApi &VideoMedia();

// The image library's threads for a frame: kept for the image module until
// it loads (and put in the environment the library reads as it starts, so
// call it before the run's threads start), given to it at once when it has.
void SetImageLibraryThreads(int threads);
// The threads last set, or the machine's CPUs when none were.
int ImageLibraryThreads();

// Where the image and the video module are.
std::string ImageModulePath();
std::string VideoModulePath();

// What loading the modules not loaded yet would add to the address space
// (the image module's libraries include most of the video module's).
std::uint64_t UnloadedMediaBytes();

}  // namespace kevra

// The modules' one export each.
extern "C" const kevra::MediaApi *KevraMediaApi();
extern "C" const kevra::VideoApi *KevraVideoApi();
