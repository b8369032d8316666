// The media module's side of Video.h: FFmpeg's libraries themselves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "media/Video.h"

namespace kevra {

void *LibraryOpenVideo(const std::string &path, std::size_t memory_budget);
const VideoInfo *LibraryVideoInfo(void *reader);
void LibraryCloseVideo(void *reader);
void *LibraryNextDecoded(void *reader, int64_t *pts, int64_t *duration);
void LibraryConvertRows(void *reader, const void *decoded, const FrameRowsFunction &take);
void LibraryFreeDecoded(void *decoded);
bool LibraryConvertIntoWorld(void *reader, const void *decoded, const WorldPixels &world, bool alpha);
std::vector<int64_t> LibraryScanVideoTimes(const std::string &path);
// The same over a clip in memory (which must outlive the reader), named in
// messages; decoder_threads 0 lets the decoder choose.
void *LibraryOpenVideoMemory(const std::string &name, const uint8_t *data, std::size_t size, std::size_t memory_budget,
                             int decoder_threads = 0);
// A stream already open (see VideoInput::OpenStream), read once; with
// keep_audio its audio is held for a writer (LibraryReaderAudioTap).
void *LibraryOpenVideoStream(const std::string &name, int fd, const uint8_t *head, std::size_t head_size,
                             std::size_t memory_budget, bool keep_audio);
// The same with decoder_threads (0 lets the decoder choose).
void *LibraryOpenVideoStreamThreads(const std::string &name, int fd, const uint8_t *head, std::size_t head_size,
                                    std::size_t memory_budget, bool keep_audio, int decoder_threads);
// From any thread: a stream's reader stops waiting for bytes; its reads fail.
void LibraryStopVideoStream(void *reader);
class AudioTap;
// The reader's audio for a writer in the same pass; null when it keeps none.
AudioTap *LibraryReaderAudioTap(void *reader);
std::vector<int64_t> LibraryScanVideoTimesMemory(const std::string &name, const uint8_t *data, std::size_t size);

void *LibraryOpenWriter(const std::string &path, const VideoOutputSettings &settings, std::FILE *stream);
void *LibraryPrepareRows(void *writer, const FrameRowsFunction &fill);
void LibraryWritePrepared(void *writer, void *prepared, int64_t pts, int64_t duration);
void LibraryFreePrepared(void *prepared);
void *LibraryPrepareFromWorld(void *writer, const WorldPixels &world, int left, int top);
void LibraryFinishWriter(void *writer);
// Finish then copies the audio up to the end of the last video frame only.
void LibraryEndAudioWithVideo(void *writer);
void LibraryCloseWriter(void *writer);
std::string LibraryInstalledCodecs();

}  // namespace kevra
