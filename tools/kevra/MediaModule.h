// kevra's image and video layers live in a module of their own
// (kevra-media.so beside kevra), loaded the first time a run needs a format
// beyond PNG or a video: OpenImageIO and FFmpeg bring some 250 libraries,
// which would otherwise cost every run 0.4 s to load and start threads
// before main. This is the table of functions the module gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "Picture.h"
#include "Video.h"

namespace kevra {

struct MediaApi {
    int version;
    ImageHeader (*read_image_header)(const std::string &path);
    Picture (*read_image)(const std::string &path, std::size_t memory_budget);
    void (*encode_image)(std::FILE *stream, const std::string &path, const Picture &picture, const FileFormat &format,
                         const WriteOptions &options);
    void *(*open_video)(const std::string &path, std::size_t memory_budget);
    const VideoInfo *(*video_info)(void *reader);
    bool (*next_frame)(void *reader, VideoFrame *frame);
    void (*close_video)(void *reader);
    std::vector<int64_t> (*scan_video_times)(const std::string &path);
    void *(*open_writer)(const std::string &path, const VideoOutputSettings &settings, std::FILE *stream);
    void (*write_frame)(void *writer, const Image &frame, int64_t pts, int64_t duration);
    void (*finish_writer)(void *writer);
    void (*close_writer)(void *writer);
    std::string (*installed_codecs)();
    void *(*next_decoded)(void *reader, int64_t *pts, int64_t *duration);
    void (*convert_rows)(void *reader, const void *decoded, const FrameRowsFunction &take);
    void (*free_decoded)(void *decoded);
    void *(*prepare_rows)(void *writer, const FrameRowsFunction &fill);
    void (*write_prepared)(void *writer, void *prepared, int64_t pts, int64_t duration);
    void (*free_prepared)(void *prepared);
};

constexpr int kMediaApiVersion = 3;

// The module's table, loaded on first use; throws std::runtime_error naming
// the module when it cannot be loaded.
const MediaApi &Media();

}  // namespace kevra

// The module's one export.
extern "C" const kevra::MediaApi *KevraMediaApi();
