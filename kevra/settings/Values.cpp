/*
 * Turns typed text into numbers, switches, colours, ratios, sizes and times, and throws a
 * ValueError that quotes the text when it does not fit. ParseNumber and ParseInteger do the
 * numeric reading for the ratio, rate, size and time parsers, which catch their errors and throw
 * one naming the form they expect. SplitKeys only cuts a keyframe list into value and time texts,
 * leaving both to be parsed by its caller.
 */
#include "settings/Values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <numeric>

#include "settings/ColorNames.h"

namespace kevra {
namespace {

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string Lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower is undefined for a negative char, which a byte outside ASCII can
    // be.
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

double ParseNumber(std::string_view text) {
    std::string_view digits = text;
    // from_chars takes a leading '-' but no '+', so the plus is removed here. The error below
    // still quotes the text as typed.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    double value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars also takes "inf" and "nan": neither is a value a control can hold.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) {
        throw ValueError(Quoted(text) + " is not a number");
    }
    return value;
}

int64_t ParseInteger(std::string_view text, int64_t lo, int64_t hi) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec == std::errc::invalid_argument || end != digits.data() + digits.size()) {
        throw ValueError(Quoted(text) + " is not a whole number");
    }
    // On overflow from_chars still moves past all the digits but leaves value at 0, so ec has to
    // be tested too: with lo at 0 the number would otherwise pass as 0. Testing it here rather
    // than above gives such a number the range message.
    if (ec == std::errc::result_out_of_range || value < lo || value > hi) {
        throw ValueError(Quoted(text) + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return value;
}

bool ParseSwitch(std::string_view text) {
    const std::string v = Lower(text);
    if (v == "on" || v == "true" || v == "yes" || v == "1") return true;
    if (v == "off" || v == "false" || v == "no" || v == "0") return false;
    throw ValueError(Quoted(text) + " is not on or off");
}

PF_Pixel ParseColor(std::string_view text) {
    std::string_view hex = text;
    const bool hash = !hex.empty() && hex.front() == '#';
    if (hash) hex.remove_prefix(1);
    uint32_t rgb = 0;
    bool ok = hex.size() == 6 || hex.size() == 3;
    // A short digit times 17 is that digit doubled, so "f80" becomes ff, 88, 00. A character that
    // is no hex digit still shifts its -1 into rgb, which does no harm since ok is then false and
    // rgb is replaced or never used.
    for (char c : hex) {
        const int digit = HexDigit(c);
        ok = ok && digit >= 0;
        // #RGB stands for #RRGGBB.
        rgb = hex.size() == 3 ? rgb << 8 | static_cast<uint32_t>(digit * 17) : rgb << 4 | static_cast<uint32_t>(digit);
    }
    // Names come second, so three or six hex digits are read as digits without a lookup, and a
    // leading '#' rules a name out.
    if (!ok && !hash) {
        const std::optional<uint32_t> named = NamedColorRgb(Lower(text));
        ok = named.has_value();
        rgb = named.value_or(0);
    }
    if (!ok) throw ValueError(Quoted(text) + " is not a colour like '#RRGGBB', '#RGB' or a CSS name like 'tomato'");
    return PF_Pixel{255, static_cast<A_u_char>(rgb >> 16), static_cast<A_u_char>(rgb >> 8 & 0xff),
                    static_cast<A_u_char>(rgb & 0xff)};
}

Ratio ParseRatio(std::string_view text, int64_t max) {
    const std::size_t slash = text.find('/');
    try {
        if (slash == std::string_view::npos) return Ratio{ParseInteger(text, 1, max), 1};
        // Only the first slash splits: "1/2/3" leaves "2/3" as the second part, which ParseInteger
        // refuses. The ratio is not reduced here.
        return Ratio{ParseInteger(text.substr(0, slash), 1, max), ParseInteger(text.substr(slash + 1), 1, max)};
    } catch (const ValueError &) {
        throw ValueError(Quoted(text) + " is not a ratio N/D of whole numbers from 1 to " + std::to_string(max));
    }
}

Ratio RunFps(const Ratio &fps, bool given, const int stated[2]) {
    // Both parts must be positive, so a stated 0/0 never ends up as a zero denominator.
    return !given && stated[0] > 0 && stated[1] > 0 ? Ratio{stated[0], stated[1]} : fps;
}

Ratio ParseFps(std::string_view text) {
    constexpr int64_t kMax = 1000000;
    Ratio fps;
    if (text.find('/') != std::string_view::npos) {
        fps = ParseRatio(text, kMax);
    } else {
        // Stays 0 when ParseNumber throws, so the range test below reports text that is no number
        // and a rate out of range with the same message.
        double rate = 0;
        try {
            rate = ParseNumber(text);
        } catch (const ValueError &) {
        }
        // Decimal rates keep three decimals: 29.97 becomes 29970/1000.
        if (!(rate >= 0.001 && rate <= 1000.0)) {
            throw ValueError(Quoted(text) + " is not a frame rate from 0.001 to 1000 (or N/D)");
        }
        // Rounding keeps a product just under 29970 from being cut to 29969. The lower limit of
        // 0.001 gives a numerator of 1, so it cannot be zero. The division below then makes
        // 29970/1000 into 2997/100.
        fps = Ratio{static_cast<int64_t>(std::llround(rate * 1000.0)), 1000};
    }
    const int64_t g = std::gcd(fps.num, fps.den);
    return Ratio{fps.num / g, fps.den / g};
}

Size ParseSize(std::string_view text, int max) {
    const std::size_t x = text.find_first_of("xX");
    try {
        // Thrown only to reach the catch below, which replaces the empty message.
        if (x == std::string_view::npos) throw ValueError("");
        return Size{static_cast<int>(ParseInteger(text.substr(0, x), 1, max)),
                    static_cast<int>(ParseInteger(text.substr(x + 1), 1, max))};
    } catch (const ValueError &) {
        throw ValueError(Quoted(text) + " is not a size WxH with sides from 1 to " + std::to_string(max));
    }
}

TimeSpec ParseTime(std::string_view text) {
    TimeSpec time;
    std::string_view number = text;
    // Only an 's' means seconds; "48f" and a bare "48" both count frames. A lone suffix leaves an
    // empty number, which ParseNumber refuses.
    if (!number.empty() && (number.back() == 's' || number.back() == 'S')) {
        number.remove_suffix(1);
    } else {
        if (!number.empty() && (number.back() == 'f' || number.back() == 'F')) number.remove_suffix(1);
        time.frames = true;
    }
    try {
        time.amount = ParseNumber(number);
    } catch (const ValueError &) {
        throw ValueError(Quoted(text) + " is not a time (seconds like '2s' or frames like '48f')");
    }
    if (time.amount < 0) throw ValueError("the time " + Quoted(text) + " is negative");
    return time;
}

std::vector<KeyText> SplitKeys(std::string_view text) {
    // Without an '@' the whole text is one constant value, commas included, so a point "10,20"
    // stays in one piece.
    if (text.find('@') == std::string_view::npos) return {KeyText{std::string(text), std::nullopt}};
    std::vector<KeyText> keys;
    std::string pending;  // the tokens of the key being read, joined by commas
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view token = text.substr(start, comma - start);
        // Caught here because the join below adds a comma only after earlier text, so an empty
        // first token would vanish unnoticed. This also refuses a trailing comma.
        if (token.empty()) throw ValueError("an empty key in " + Quoted(text));
        if (!pending.empty()) pending += ',';
        pending += token;
        // In "10,20@0,30,40@2s" the token "10" waits until "20@0" brings the '@', giving the value
        // "10,20" at "0"; then "30" and "40@2s" give "30,40" at "2s". A second '@' within a token
        // lands in the time and is refused.
        const std::size_t at = pending.find('@');
        if (at != std::string::npos) {
            KeyText key{pending.substr(0, at), pending.substr(at + 1)};
            if (key.value.empty() || key.time->empty() || key.time->find('@') != std::string::npos) {
                throw ValueError(Quoted(pending) + " is not a key VALUE@TIME");
            }
            keys.push_back(std::move(key));
            pending.clear();
        }
        if (comma == text.size()) break;
        start = comma + 1;
    }
    // Tokens after the last '@' are still waiting here, like the "2" of "1@0,2".
    if (!pending.empty()) throw ValueError(Quoted(pending) + " has no time: write keys as VALUE@TIME,VALUE@TIME");
    return keys;
}

}  // namespace kevra
