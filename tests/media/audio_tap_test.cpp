// A stream's audio tap: audio dropped before the writer chose its streams
// fails the run exactly when it ends within what the writer keeps, however
// late the stream's times run.
#include <cstdint>
#include <stdexcept>

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/ffmpeg/AudioTap.h"

namespace kevra_media_test {
namespace {

TEST(AudioTap, AudioDroppedBeforeTheWritersChoiceFailsOnlyWhereItIsKept) {
    const struct {
        const char *what;
        int64_t pts, duration, from;
        bool fails;
    } cases[] = {
        {"dropped before the part's first frame", 0, 10, 100, false},
        {"dropped into the part", 0, 200, 100, true},
        {"dropped, the whole stream kept", 0, 10, INT64_MIN, true},
        {"dropped at the latest time a stream can state", INT64_MAX - 5, 10, 0, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AVFormatContext *format = avformat_alloc_context();
        ASSERT_NE(format, nullptr);
        AVStream *stream = avformat_new_stream(format, nullptr);
        ASSERT_NE(stream, nullptr);
        stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        {
            kevra::AudioTap tap(format, "clip.ts", 1000, [] { return false; });
            // The second packet takes the tap past its bytes: the first is dropped.
            for (int64_t pts : {c.pts, c.pts}) {
                AVPacket *packet = av_packet_alloc();
                ASSERT_EQ(av_new_packet(packet, 600), 0);
                packet->stream_index = 0;
                packet->pts = packet->dts = pts;
                packet->duration = c.duration;
                tap.Offer(packet);
                av_packet_free(&packet);
            }
            bool failed = false;
            try {
                tap.KeepOnly({kevra::AudioTap::Kept{0, c.from}});
            } catch (const std::runtime_error &) {
                failed = true;
            }
            EXPECT_EQ(failed, c.fails);
        }
        avformat_free_context(format);
    }
}

}  // namespace
}  // namespace kevra_media_test
