// What the video conversions' tests compare kevra's own rows with: swscale
// at its exact, bit-reproducible settings, and frames for either side to fill.
#pragma once

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

namespace kevra_media_test {

constexpr int kExactSwscale = SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_BITEXACT;

inline AVFrame *NewFrame(AVPixelFormat format, int width, int height) {
    AVFrame *frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    return frame;
}

}  // namespace kevra_media_test
