// File names with a frame number: "frames/in_%04d.png". A pattern holds
// exactly one frame number: a printf-style conversion %d or %0Nd ("%%"
// stands for '%'), or a run of two or more '#' or '@' marks, one digit
// each, padded with zeros ("in_####.png" is "in_%04d.png"; a lone mark is
// a character of the name); text without one is a plain file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kevra {

class FramePattern {
public:
    // Null when the text holds no conversion; throws ValueError when it
    // holds more than one.
    static std::optional<FramePattern> Parse(const std::string &text);

    std::string Format(int64_t number) const;
    // The frame numbers of the files in the pattern's directory that it
    // names, in increasing order.
    std::vector<int64_t> FindExisting() const;
    const std::string &text() const { return text_; }

private:
    std::string text_, prefix_, suffix_;
    int width_ = 0;
};

}  // namespace kevra
