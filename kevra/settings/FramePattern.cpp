/*
 * Splits a file name around its frame number into the text before it, a digit width and the text
 * after it. Parse fills these in one pass; Format puts a number back between them, and
 * FindExisting recovers numbers from the names in a directory. FindExisting accepts a name only if
 * Format would write it again, so a change to the padding in Format also changes which files are
 * found.
 */
#include "settings/FramePattern.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "settings/Values.h"

namespace kevra {

std::optional<FramePattern> FramePattern::Parse(const std::string &text) {
    FramePattern pattern;
    pattern.text_ = text;
    std::string literal;
    bool found = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "####" or "@@@@": as many digits as marks, zero-padded. A lone
        // mark stays a character of the name ("take#2.png").
        std::size_t marks = i;
        while ((text[i] == '#' || text[i] == '@') && marks < text.size() && text[marks] == text[i]) ++marks;
        if (marks - i >= 2) {
            if (found) throw ValueError("'" + text + "' holds more than one frame number");
            if (marks - i > 12) throw ValueError("'" + text + "' pads its frame number to more than 12 digits");
            found = true;
            pattern.prefix_ = literal;
            literal.clear();
            pattern.width_ = static_cast<int>(marks - i);
            // The loop's own ++i then steps to the first character after the run.
            i = marks - 1;
            continue;
        }
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
        const std::string digits = text.substr(i + 1, j - i - 1);
        // %d, or %0Nd with zeros up to N digits.
        const bool conversion = j < text.size() && text[j] == 'd' &&
                                (digits.empty() || (digits[0] == '0' && digits.size() >= 2 && digits.size() <= 3));
        // A '%' that starts no conversion is kept as text. As i has not moved, what follows is
        // read again as ordinary text: "50%_%04d.png" gets the prefix "50%_" and width 4.
        if (!conversion) {
            literal += '%';
            continue;
        }
        if (found) throw ValueError("'" + text + "' holds more than one frame number");
        found = true;
        pattern.prefix_ = literal;
        literal.clear();
        pattern.width_ = digits.empty() ? 0 : std::stoi(digits);
        i = j;
    }
    if (!found) return std::nullopt;
    pattern.suffix_ = literal;
    return pattern;
}

std::string FramePattern::Format(int64_t number) const {
    std::string digits = std::to_string(number < 0 ? -number : number);
    // The minus sign takes one place of the width, so -7 at width 4 gives "-007". At width 0 the
    // subtraction can wrap, so width_ > 0 is tested before the result is used.
    const std::size_t width = static_cast<std::size_t>(width_) - (number < 0 ? 1 : 0);
    if (width_ > 0 && digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return prefix_ + (number < 0 ? "-" : "") + digits + suffix_;
}

std::vector<int64_t> FramePattern::FindExisting() const {
    namespace fs = std::filesystem;
    const std::size_t slash = prefix_.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : prefix_.substr(0, slash + 1);
    const std::string name_prefix = slash == std::string::npos ? prefix_ : prefix_.substr(slash + 1);
    std::vector<int64_t> numbers;
    std::error_code ec;
    // A directory that cannot be opened or read ends the loop through ec instead of throwing; a
    // missing one gives an empty list.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // At least one character must remain for the number. This also keeps the subtractions
        // below from wrapping.
        if (name.size() <= name_prefix.size() + suffix_.size()) continue;
        if (name.compare(0, name_prefix.size(), name_prefix) != 0) continue;
        if (name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) continue;
        const std::string digits = name.substr(name_prefix.size(), name.size() - name_prefix.size() - suffix_.size());
        // Twelve digits fit in int64_t, so stoll cannot overflow.
        if (digits.size() > 12 || !std::all_of(digits.begin(), digits.end(),
                                               [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
            continue;
        }
        const int64_t number = std::stoll(digits);
        // Only the spelling the pattern gives the number: "in_12.png" is not frame 12 of "in_%04d.png".
        if (Format(number) == prefix_ + digits + suffix_) numbers.push_back(number);
    }
    // Directory order is unspecified, and callers take front and back as the first and last frame.
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace kevra
