/*
 * Forwards each timecode call unchanged to the video module's function table, so the first call
 * may load that module, and std::runtime_error is thrown when it cannot be loaded.
 */
#include "media/Timecode.h"

#include "media/MediaModule.h"

namespace kevra {

bool TimecodeFrame(const std::string &text, Rational rate, int64_t *frame, std::string *why) {
    return VideoMedia().timecode_frame(text, rate, frame, why);
}
std::string TimecodeAfter(const std::string &start, Rational rate, int64_t frames) {
    return VideoMedia().timecode_after(start, rate, frames);
}
uint32_t TimecodeWord(const std::string &timecode, Rational rate) { return VideoMedia().timecode_word(timecode, rate); }
std::string TimecodeOfWord(uint32_t word, Rational rate) { return VideoMedia().timecode_of_word(word, rate); }

}  // namespace kevra
