// Runs with a video at either end: video in and video out, a video into an
// image sequence, or an image sequence (or a still held over frames) into a
// video, through the frame pipeline: frames decoded ahead in order, rendered
// on several lanes, and a video's written in order; every frame sits in one
// canvas found before rendering.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frames/StreamInput.h"
#include "pixels/Picture.h"
#include "run/Renderer.h"
#include "settings/Sequence.h"
#include "media/Video.h"

namespace kevra {

struct VideoRun {
    std::string input_video;           // a video file; empty when the frames are images
    std::vector<int64_t> input_times;  // its frames' times (ScanVideoTimes); empty: scanned here
    // A video on a stream (standard input, a pipe; fd >= 0): read once as it
    // comes, its frame times and length known only as they come.
    StreamHead input_stream;
    std::vector<FrameJob> jobs;  // image frames in (with input files, or none for the still)
    FrameSpan shot{0, 0};        // the shot those frames belong to: their times and canvas
    const Picture *still = nullptr;
    std::string output_video;    // a video file; empty when the frames go to image files
    std::string output_pattern;  // image files out, for a video in
    VideoOutputSettings video;   // codec, quality, background, notes
    bool fps_given = false;      // --fps given: it wins over the rate a video or image frames state
    // The frames of a video in to render, as typed (--start, --end, --frames:
    // frame numbers from 0 or timecodes from its start); empty: all of them.
    // The clip is the shot: times and canvas are the whole clip's.
    std::string start, end, frames;
    std::optional<int64_t> first_out;  // output number of the clip's first frame (image outputs)
    bool skip_existing = false;        // leave out frames whose image output exists
};

// Throws std::runtime_error with the first error; an unfinished video output
// is removed, image frames written before an error stay.
void RenderVideo(const RenderSettings &settings, const VideoRun &run);

}  // namespace kevra
