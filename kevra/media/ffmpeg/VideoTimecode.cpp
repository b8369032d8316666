/*
 * Finds a video's start timecode in container tags or decoded frames, writes it to an output's
 * metadata, and converts timecodes between text, frame counts and packed 32-bit words. Tag text is
 * passed through unchecked in both directions. LibraryTimecodeFrame is the gatekeeper for the
 * arithmetic: it parses the text, tests it against the rate and gives the frame count or a reason
 * for refusing. LibraryTimecodeAfter and LibraryTimecodeWord reach it through TimecodeAt, which
 * turns a refusal into an exception. Nothing is kept between calls here.
 */
#include "media/ffmpeg/VideoTimecode.h"

extern "C" {
#include <libavutil/bswap.h>
#include <libavutil/timecode.h>
}

#include <cctype>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "media/LibraryLog.h"

namespace kevra {
namespace {

std::string TimecodeTag(const AVDictionary *metadata) {
    // With flags of 0 the key matches whatever its letter case, and a null dictionary simply finds
    // nothing.
    const AVDictionaryEntry *entry = av_dict_get(metadata, "timecode", nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? entry->value : "";
}

// A timecode's fields as typed: one or two digits each, ':' between them
// and ':' (non-drop) or ';' or '.' (drop-frame) before the frames.
struct TimecodeFields {
    int hours = 0, minutes = 0, seconds = 0, frames = 0;
    bool drop = false;
};

// Checks the shape only: 99:99:99:99 passes, and LibraryTimecodeFrame tests the ranges. `fields`
// is written only on success.
bool ParseTimecode(const std::string &text, TimecodeFields *fields) {
    int values[4] = {};
    char separators[3] = {};
    std::size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t first = at;
        // Takes up to three digits, one more than allowed, so that a field such as "123" is seen
        // to be too long and refused below. The cast is needed because isdigit is undefined for
        // negative char values.
        while (at < text.size() && at - first < 3 && std::isdigit(static_cast<unsigned char>(text[at])) != 0)
            values[i] = values[i] * 10 + (text[at++] - '0');
        if (at == first || at - first > 2) return false;
        if (i < 3) {
            if (at == text.size()) return false;
            separators[i] = text[at++];
        }
    }
    const char last = separators[2];
    // Text left over after the frames refuses the whole timecode.
    if (at != text.size() || separators[0] != ':' || separators[1] != ':' ||
        (last != ':' && last != ';' && last != '.'))
        return false;
    *fields = TimecodeFields{values[0], values[1], values[2], values[3], last != ':'};
    return true;
}

std::string RateText(Rational rate) {
    char text[64];
    if (rate.den == 1)
        std::snprintf(text, sizeof text, "%d", rate.num);
    else
        std::snprintf(text, sizeof text, "%.3g", static_cast<double>(rate.num) / rate.den);
    return text;
}

// A timecode checked at the rate (see LibraryTimecodeFrame).
AVTimecode TimecodeAt(const std::string &timecode, Rational rate) {
    int64_t frame = 0;
    std::string why;
    if (!LibraryTimecodeFrame(timecode, rate, &frame, &why)) throw std::runtime_error(why);
    AVTimecode tc{};
    const bool drop = timecode.find_first_of(";.") != std::string::npos;
    // The result needs no check: LibraryTimecodeFrame has already initialised a timecode at this
    // rate with the same drop-frame choice. The count becomes the timecode's start, so callers
    // pass frame numbers relative to it.
    av_timecode_init(&tc, AVRational{rate.num, rate.den}, drop ? AV_TIMECODE_FLAG_DROPFRAME : 0,
                     static_cast<int>(frame), nullptr);
    return tc;
}

}  // namespace

std::string StartTimecode(const AVFormatContext *format, int stream) {
    std::string timecode = TimecodeTag(format->streams[stream]->metadata);
    if (timecode.empty()) timecode = TimecodeTag(format->metadata);
    // The first data stream with a non-empty tag wins.
    for (unsigned i = 0; timecode.empty() && i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA)
            timecode = TimecodeTag(format->streams[i]->metadata);
    }
    return timecode;
}

bool HoldsBitstreamTimecodes(AVCodecID codec) {
    return codec == AV_CODEC_ID_MPEG1VIDEO || codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_H264 ||
           codec == AV_CODEC_ID_HEVC;
}

std::string BitstreamTimecode(const AVFrame &frame, Rational rate, int64_t gop_frames_before) {
    char text[AV_TIMECODE_STR_SIZE];
    // SMPTE 12-1 words (H.264, HEVC): a count, then up to three timecodes.
    if (const AVFrameSideData *s12m = av_frame_get_side_data(&frame, AV_FRAME_DATA_S12M_TIMECODE);
        s12m != nullptr && s12m->size >= 2 * sizeof(uint32_t)) {
        uint32_t words[2] = {};
        std::memcpy(words, s12m->data, sizeof words);
        // A count of zero falls through to the GOP header. Otherwise only the first timecode is
        // used, and the zeros after it keep its drop-frame and field bits in effect.
        if (words[0] > 0)
            return av_timecode_make_smpte_tc_string2(text, AVRational{rate.num, rate.den}, words[1], 0, 0);
    }
    // A GOP header's 25-bit timecode (MPEG-1/2).
    if (const AVFrameSideData *gop = av_frame_get_side_data(&frame, AV_FRAME_DATA_GOP_TIMECODE);
        gop != nullptr && gop->size >= sizeof(int64_t)) {
        int64_t word = 0;
        std::memcpy(&word, gop->data, sizeof word);
        const std::string timecode = av_timecode_make_mpeg_tc_string(text, static_cast<uint32_t>(word));
        int64_t frame_number = 0;
        std::string why;
        // A timecode that can't be counted at this rate is returned as the file states it, since
        // LibraryTimecodeAfter would throw on it. At 25 frames a second, 10:00:00:00 with 2 frames
        // before gives 10:00:00:02.
        if (gop_frames_before <= 0 || !LibraryTimecodeFrame(timecode, rate, &frame_number, &why)) return timecode;
        return LibraryTimecodeAfter(timecode, rate, gop_frames_before);
    }
    return "";
}

void SetStartTimecode(AVFormatContext *output, const std::string &timecode) {
    // An empty timecode leaves the metadata as it is; any other replaces an existing tag.
    if (!timecode.empty() && av_dict_set(&output->metadata, "timecode", timecode.c_str(), 0) < 0)
        throw std::bad_alloc();
}

// Sets `frame` only on success and `why` only on refusal.
bool LibraryTimecodeFrame(const std::string &text, Rational rate, int64_t *frame, std::string *why) {
    SilenceVideoLibrary();
    auto refuse = [&](const std::string &reason) {
        *why = "'" + text + "' " + reason;
        return false;
    };
    TimecodeFields f;
    if (!ParseTimecode(text, &f)) return refuse("is not a timecode HH:MM:SS:FF (HH:MM:SS;FF for drop-frame)");
    const AVRational r{rate.num, rate.den};
    AVTimecode tc{};
    // Tried without drop-frame first, so that a failure here blames the rate itself and a failure
    // of the next call blames drop-frame at that rate.
    if (av_timecode_init(&tc, r, 0, 0, nullptr) < 0) return refuse("has no frame rate to count it at");
    if (f.drop && av_timecode_init(&tc, r, AV_TIMECODE_FLAG_DROPFRAME, 0, nullptr) < 0) {
        return refuse("is drop-frame, which only rates of 29.97 frames a second and its multiples count, not " +
                      RateText(rate));
    }
    if (f.hours > 23 || f.minutes > 59 || f.seconds > 59)
        return refuse("is not a time of day (hours 00 to 23, minutes and seconds 00 to 59)");
    // `tc.fps` is the rate rounded to a whole number: 30000/1001 gives 30, so frames 0 to 29 pass.
    if (f.frames >= static_cast<int>(tc.fps)) {
        return refuse("counts frame " + std::to_string(f.frames) + " of a second of " + std::to_string(tc.fps));
    }
    if (av_timecode_init_from_components(&tc, r, f.drop ? AV_TIMECODE_FLAG_DROPFRAME : 0, f.hours, f.minutes, f.seconds,
                                         f.frames, nullptr) < 0)
        return refuse("is no timecode at " + RateText(rate) + " frames a second");
    // Drop-frame timecode skips the first labels of every minute but each
    // tenth: a label that counts back to another is one of those.
    char made[AV_TIMECODE_STR_SIZE], typed[64];
    // At 29.97, 00:01:00;00 counts to frame 1798, which prints as 00:00:59;28, so it is refused;
    // 00:01:00;02 counts to 1800 and prints as itself. The typed text is rebuilt from its fields
    // because "1:2:3.4" must compare equal to "01:02:03;04".
    av_timecode_make_string(&tc, made, 0);
    std::snprintf(typed, sizeof typed, "%02d:%02d:%02d%c%02d", f.hours, f.minutes, f.seconds, f.drop ? ';' : ':',
                  f.frames);
    if (std::string(made) != typed) {
        return refuse("is a label drop-frame timecode skips (the first " + std::to_string(tc.fps / 15) +
                      " frames of every minute but each tenth)");
    }
    *frame = tc.start;
    return true;
}

std::string LibraryTimecodeAfter(const std::string &start, Rational rate, int64_t frames) {
    AVTimecode tc = TimecodeAt(start, rate);
    // Makes the hours wrap at midnight: 23:59:59:24 at 25 frames a second plus one frame is
    // 00:00:00:00.
    tc.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    // Within a day of frames (drop-frame skips 2 labels a minute at 29.97,
    // 4 at 59.94, but every tenth), so that the count stays an int.
    const int64_t day = tc.flags & AV_TIMECODE_FLAG_DROPFRAME ? int64_t{86400} * tc.fps - 2592 * (tc.fps / 30)
                                                              : int64_t{86400} * tc.fps;
    char text[AV_TIMECODE_STR_SIZE];
    // The start is added by libavutil, so only the offset is passed. Dropping whole days doesn't
    // change the label; at 29.97 drop-frame a day is 2592000 - 2592 = 2589408 frames.
    return av_timecode_make_string(&tc, text, static_cast<int>(frames % day));
}

uint32_t LibraryTimecodeWord(const std::string &timecode, Rational rate) {
    const AVTimecode tc = TimecodeAt(timecode, rate);
    // libavutil packs SMPTE 12M's bytes the other way round from OpenEXR and DPX.
    return av_bswap32(av_timecode_get_smpte_from_framenum(&tc, 0));
}

// Undoes LibraryTimecodeWord's byte swap before unpacking. The rate matters because from 50 frames
// a second the word holds half the frame number, with the field bit telling the two frames of a
// pair apart.
std::string LibraryTimecodeOfWord(uint32_t word, Rational rate) {
    SilenceVideoLibrary();
    char text[AV_TIMECODE_STR_SIZE];
    return av_timecode_make_smpte_tc_string2(text, AVRational{rate.num, rate.den}, av_bswap32(word), 0, 0);
}

}  // namespace kevra
