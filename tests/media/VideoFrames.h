// Whole frames of video for the tests, through the same two steps kevra's
// renders take: decoded then converted in bands of rows, prepared in bands
// of rows then written.
#pragma once

#include <cstdint>
#include <cstring>

#include "media/Video.h"
#include "pixels/Image.h"

namespace kevra_media_test {

struct VideoFrame {
    kevra::Image image;    // straight RGBA
    int64_t pts = 0;       // in the stream's time base
    int64_t duration = 0;  // in the stream's time base; 0 when unknown
};

// The reader's next frame in presentation order, opaque where the stream
// has no alpha; false at the end.
inline bool ReadVideoFrame(kevra::VideoReader &reader, VideoFrame *frame) {
    const kevra::VideoReader::Decoded decoded = reader.NextDecoded();
    if (!decoded) return false;
    const kevra::VideoInfo &info = reader.info();
    frame->image = kevra::Image(info.width, info.height, info.bits);
    frame->pts = decoded.pts;
    frame->duration = decoded.duration;
    const auto full = static_cast<uint16_t>(frame->image.max_value());
    reader.ConvertRows(decoded, [&](const kevra::FrameRows &rows) {
        for (int r = 0; r < rows.count; ++r) {
            uint16_t *o = frame->image.at(0, rows.y + r);
            for (int x = 0; x < rows.width; ++x, o += 4) {
                for (int c = 0; c < 4; ++c) {
                    const uint8_t *s = rows.at(c, r, x);
                    if (rows.bits == 16)
                        std::memcpy(&o[c], s, sizeof o[c]);
                    else
                        o[c] = *s;
                }
                if (!info.alpha) o[3] = full;
            }
        }
    });
    return true;
}

// Writes the image, of the writer's size and bits, as its next frame.
inline void WriteVideoFrame(kevra::VideoWriter &writer, const kevra::Image &image, int64_t pts, int64_t duration) {
    const kevra::VideoWriter::Prepared prepared = writer.PrepareRows([&](const kevra::FrameRows &rows) {
        for (int r = 0; r < rows.count; ++r) {
            const uint16_t *p = image.at(0, rows.y + r);
            for (int x = 0; x < rows.width; ++x, p += 4) {
                for (int c = 0; c < 4; ++c) {
                    uint8_t *o = rows.at(c, r, x);
                    if (rows.bits == 16)
                        std::memcpy(o, &p[c], sizeof p[c]);
                    else
                        *o = static_cast<uint8_t>(p[c]);
                }
            }
        }
    });
    writer.WritePrepared(prepared, pts, duration);
}

}  // namespace kevra_media_test
