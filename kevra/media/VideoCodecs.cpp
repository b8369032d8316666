// The codecs, profiles, pixel formats and containers kevra writes, and the
// names it takes for video; the libraries' side is in VideoReader.cpp and
// VideoWriter.cpp, inside the media module. Linked into kevra too, so that
// every encoder setting is checked before anything renders.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/FileExtension.h"
#include "media/Video.h"

namespace kevra {
namespace {

// The one table of output codecs: the pixel formats --pix-fmt takes (the
// first is the default for 8-bit frames), the one for deeper frames.
const std::vector<VideoCodec> kCodecs = {
    // name     encoder       containers         alpha  pix_fmts, deep default               crf      bitrate
    {"prores", "prores_ks", "mov mkv mxf", true, "", "", -1, -1, false},
    {"ffv1", "ffv1", "mkv nut", true, "bgra gbrap16le gbrp gbrp16le yuv444p yuv420p", "gbrap16le", -1, -1, false},
    {"vp9", "libvpx-vp9", "webm mkv", true, "yuva420p yuv420p yuv444p", "", 0, 63, true},
    {"png", "png", "mov mkv", true, "rgba rgba64be rgb24 rgb48be", "rgba64be", -1, -1, false},
    {"h264", "libx264", "mp4 mov mkv", false, "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le",
     "yuv420p10le", 0, 51, true},
    {"h265", "libx265", "mp4 mov mkv", false, "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le",
     "yuv420p10le", 0, 51, true},
    {"dnxhr", "dnxhd", "mov mxf", false, "", "", -1, -1, false},
    // Uncompressed, for pipes: NUT keeps RGBA as it is; y4m holds YUV only.
    {"rawvideo", "rawvideo", "nut", true, "rgba rgba64le yuv420p yuv422p yuv444p yuv444p10le", "rgba64le", -1, -1,
     false},
    {"y4m", "wrapped_avframe", "y4m", false, "yuv420p yuv422p yuv444p yuv420p10le yuv422p10le yuv444p10le",
     "yuv420p10le", -1, -1, false},
};

// Profiles, the default of each codec first; a profile decides the pixel
// formats (the first is its default).
const VideoProfile kProfiles[] = {
    {"prores", "4444", "4444", 4, "yuva444p10le yuv444p10le"},
    {"prores", "4444xq", "4444xq", 5, "yuva444p10le yuv444p10le"},
    {"prores", "hq", "hq", 3, "yuv422p10le"},
    {"prores", "standard", "standard", 2, "yuv422p10le"},
    {"prores", "lt", "lt", 1, "yuv422p10le"},
    {"prores", "proxy", "proxy", 0, "yuv422p10le"},
    {"dnxhr", "hq", "dnxhr_hq", 3, "yuv422p"},
    {"dnxhr", "lb", "dnxhr_lb", 1, "yuv422p"},
    {"dnxhr", "sq", "dnxhr_sq", 2, "yuv422p"},
    {"dnxhr", "hqx", "dnxhr_hqx", 4, "yuv422p10le"},
    {"dnxhr", "444", "dnxhr_444", 5, "yuv444p10le"},
};

// What kevra needs to know of each pixel format it offers.
struct PixelFormat {
    const char *name;
    bool alpha;
    bool subsampled;  // chroma at half width: even widths (and heights) only
};
// FactsOf looks formats up here, so each format named in kCodecs or kProfiles needs a row; a new
// one without it ends in a logic_error when it is chosen.
const PixelFormat kPixelFormats[] = {
    {"yuv420p", false, true},     {"yuv422p", false, true},      {"yuv444p", false, false},
    {"yuv420p10le", false, true}, {"yuv422p10le", false, true},  {"yuv444p10le", false, false},
    {"yuva420p", true, true},     {"yuva444p10le", true, false}, {"bgra", true, false},
    {"gbrap16le", true, false},   {"gbrp", false, false},        {"gbrp16le", false, false},
    {"rgba", true, false},        {"rgba64be", true, false},     {"rgb24", false, false},
    {"rgb48be", false, false},    {"rgba64le", true, false},
};

// Ties a file extension to the muxer that writes it. Several extensions may share a muxer, as mp4
// and m4v do.
struct Container {
    const char *extension;
    const char *muxer;
};
const Container kContainers[] = {{"mov", "mov"},   {"mp4", "mp4"}, {"m4v", "mp4"}, {"mkv", "matroska"},
                                 {"webm", "webm"}, {"mxf", "mxf"}, {"nut", "nut"}, {"y4m", "yuv4mpegpipe"}};

// Wider than kContainers: .avi or .gif counts as video by its name, though VideoContainerFor has
// no muxer for it.
const char *const kVideoExtensions[] = {"mov", "mp4",  "m4v", "mkv", "webm", "avi", "mxf", "mpg", "mpeg",
                                        "ts",  "m2ts", "flv", "wmv", "ogv",  "3gp", "y4m", "gif", "nut"};

// Matches whole words only, so yuv420p is not found in a list that holds just yuv420p10le. An
// empty list or an empty word gives false.
bool InList(const std::string &list, const std::string &word) {
    std::istringstream words(list);
    for (std::string w; words >> w;) {
        if (w == word) return true;
    }
    return false;
}
// With no space in the list, find gives npos and substr returns all of it; an empty list gives an
// empty string.
std::string FirstOf(const std::string &list) { return list.substr(0, list.find(' ')); }
// For messages: "hq lb sq" becomes "hq, lb, sq".
std::string Listed(const std::string &list) {
    std::string out;
    std::istringstream words(list);
    for (std::string w; words >> w;) {
        if (!out.empty()) out += ", ";
        out += w;
    }
    return out;
}

// The reference points into the constant table, so it stays valid after the call.
const PixelFormat &FactsOf(const std::string &name) {
    for (const PixelFormat &p : kPixelFormats) {
        if (name == p.name) return p;
    }
    // A logic_error, not a runtime_error: a --pix-fmt from the user has been matched against the
    // codec's list before it gets here, so only the tables above can disagree.
    throw std::logic_error("a pixel format missing from the table: " + name);
}

// The profiles of a codec, space-separated, the default first.
std::string ProfilesOf(const std::string &codec) {
    // Stays empty for a codec without rows in kProfiles, which ChooseVideoEncoding reads as "has
    // no profiles". Table order is kept, so FirstOf of the result is the default: 4444 for prores,
    // hq for dnxhr.
    std::string list;
    for (const VideoProfile &p : kProfiles) {
        if (codec != p.codec) continue;
        if (!list.empty()) list += ' ';
        list += p.name;
    }
    return list;
}

// A number as --crf takes it: decimal, with an optional fraction.
bool ParseNumber(const std::string &text, double *value) {
    // The character check comes first because strtod alone would also take leading spaces, hex,
    // exponents, "inf" and "nan".
    if (text.empty() || text.find_first_not_of("+-.0123456789") != std::string::npos) return false;
    char *end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // All of the text must have been used, which refuses "1-2" or "1.2.3", and a run of digits too
    // long for a double comes back infinite. The value may have been written even when the result
    // is false.
    return end == text.c_str() + text.size() && std::isfinite(*value);
}

// An empty setting means none was given, and passes for every codec.
void CheckCrf(const VideoCodec &codec, const std::string &crf) {
    if (crf.empty()) return;
    // Codecs without a quality setting carry -1 in the table.
    if (codec.crf_max <= 0) {
        throw std::runtime_error("--crf: the " + std::string(codec.name) +
                                 " codec has no quality setting (h264, h265 and vp9 have)");
    }
    double value = 0;
    // The upper limit itself tells the whole-number case, so another codec given a crf_max of 63
    // would be held to whole numbers too.
    const bool integer = codec.crf_max == 63;  // vp9's is whole numbers
    // Parsing runs first, so the limits are compared only with a value that was read. 23.5 passes
    // for h264 (0 to 51), but vp9 refuses it because its floor is 23.
    if (!ParseNumber(crf, &value) || value < codec.crf_min || value > codec.crf_max ||
        (integer && value != std::floor(value))) {
        std::ostringstream range;
        range << codec.crf_min << " to " << codec.crf_max;
        throw std::runtime_error("--crf: '" + crf + "' is not a quality " + codec.name + " takes (" + range.str() +
                                 ", lower is better" + (integer ? ", whole numbers" : "") + ")");
    }
}

}  // namespace

const std::vector<VideoCodec> &VideoCodecs() { return kCodecs; }

// Takes kevra's name or the encoder's, so h264 and libx264 find the same entry. The pointer leads
// into the constant table and needs no freeing; null means no such codec, which the caller must
// handle.
const VideoCodec *FindVideoCodec(const std::string &name) {
    for (const VideoCodec &c : kCodecs) {
        if (name == c.name || name == c.encoder) return &c;
    }
    return nullptr;
}

// The order of kCodecs decides here: prores and png both list mov first, and prores wins by
// standing earlier, as h264 does over h265 for mp4. Moving entries changes what a plain output
// name produces.
const VideoCodec &DefaultVideoCodec(const std::string &ext) {
    for (const VideoCodec &c : kCodecs) {
        if (FirstOf(c.containers) == ext) return c;
    }
    // Containers no codec has first: .m4v as .mp4, .mxf as ProRes's.
    if (ext == "m4v") return DefaultVideoCodec("mp4");
    // Also the answer for an extension nothing lists; ChooseVideoEncoding has refused those before
    // it asks.
    return kCodecs.front();
}

// Null when kevra has no muxer for the extension, otherwise a string literal that the caller
// doesn't own.
const char *VideoContainerFor(const std::string &path) {
    const std::string ext = FileExtension(path);
    for (const Container &c : kContainers) {
        if (ext == c.extension) return c.muxer;
    }
    return nullptr;
}

bool IsVideoPath(const std::string &path) {
    const std::string ext = FileExtension(path);
    for (const char *e : kVideoExtensions) {
        if (ext == e) return true;
    }
    return false;
}

// Compares muxers rather than extensions, so h264 goes into .m4v although its list names only mp4:
// both lead to the mp4 muxer.
bool CodecGoesIn(const VideoCodec &codec, const std::string &muxer) {
    std::istringstream extensions(codec.containers);
    for (std::string ext; extensions >> ext;) {
        // The made-up file name gives VideoContainerFor a path to take the extension from.
        const char *m = VideoContainerFor("file." + ext);
        if (m != nullptr && muxer == m) return true;
    }
    return false;
}

int64_t ParseBitRate(const std::string &text) {
    double value = 0;
    std::string number = text;
    double scale = 1;
    // The empty check must come before back(). A unit on its own, such as "M", leaves an empty
    // number, which ParseNumber refuses below.
    if (!number.empty() && std::strchr("kKmMgG", number.back()) != nullptr) {
        const char unit = static_cast<char>(std::tolower(static_cast<unsigned char>(number.back())));
        // Decimal units: 2500k is 2500 * 1000 = 2,500,000 bits a second, and 1.5M is 1,500,000.
        scale = unit == 'k' ? 1e3 : unit == 'm' ? 1e6 : 1e9;
        number.pop_back();
    }
    if (!ParseNumber(number, &value)) {
        throw std::runtime_error("--bitrate: '" + text + "' is not a bit rate (bits a second, such as 8M or 2500k)");
    }
    const double bits = value * scale;
    // Both ends are allowed. Checking before the rounding also keeps the value well inside 64
    // bits.
    if (bits < 10e3 || bits > 10e9) {
        throw std::runtime_error("--bitrate: '" + text + "' is outside 10k to 10G bits a second (such as 8M or 2500k)");
    }
    return static_cast<int64_t>(std::llround(bits));
}

// A container given in the settings overrides the path's own extension: with nut the result is
// "-.nut", which serves only to be looked up by extension and is not a file to open.
std::string VideoTypedPath(const std::string &path, const VideoOutputSettings &settings) {
    return settings.container.empty() ? path : "-." + settings.container;
}

// Settles the container, then the codec, then the profile, then the pixel format, since each
// narrows the choice of the next. Any setting that doesn't fit throws with the option's name, and
// the pointers in the result lead into the constant tables.
VideoEncoding ChooseVideoEncoding(const std::string &path, const VideoOutputSettings &settings, int bits) {
    const char *muxer = VideoContainerFor(VideoTypedPath(path, settings));
    if (muxer == nullptr) {
        throw std::runtime_error("cannot write " + path +
                                 ": kevra writes video as .mov, .mp4, .mkv, .webm, .mxf, .nut or .y4m");
    }
    const std::string ext = FileExtension(VideoTypedPath(path, settings));
    VideoEncoding e;
    // Only a codec named in the settings can come out null here; the default is a reference and
    // always exists.
    e.codec = settings.codec.empty() ? &DefaultVideoCodec(ext) : FindVideoCodec(settings.codec);
    if (e.codec == nullptr) {
        std::string names;
        for (const VideoCodec &c : kCodecs) {
            if (!names.empty()) names += ", ";
            names += c.name;
        }
        throw std::runtime_error("--codec: '" + settings.codec + "' is not a codec kevra writes (" + names + ")");
    }
    const VideoCodec &codec = *e.codec;
    if (!CodecGoesIn(codec, muxer)) {
        throw std::runtime_error("--codec: ." + ext + " files cannot hold " + codec.name + " (it goes in ." +
                                 FirstOf(codec.containers) + ")");
    }
    CheckCrf(codec, settings.crf);
    if (!settings.bitrate.empty()) {
        if (!codec.bitrate) {
            throw std::runtime_error("--bitrate: the " + std::string(codec.name) +
                                     " codec sets its own rate (h264, h265 and vp9 take one)");
        }
        // Called for its checks alone: it throws on a bad rate, and the number is not kept here.
        ParseBitRate(settings.bitrate);
    }
    // The profile, and with it the pixel formats.
    std::string formats = codec.pix_fmts;
    const std::string profiles = ProfilesOf(codec.name);
    if (!settings.profile.empty() && profiles.empty()) {
        throw std::runtime_error("--profile: the " + std::string(codec.name) +
                                 " codec has no profiles (prores and dnxhr have)");
    }
    if (!profiles.empty()) {
        // The default goes through the same check as a given profile and passes it, being the
        // first of that list.
        e.profile = settings.profile.empty() ? FirstOf(profiles) : settings.profile;
        if (!InList(profiles, e.profile)) {
            throw std::runtime_error("--profile: '" + e.profile + "' is not a " + codec.name + " profile (" +
                                     Listed(profiles) + ")");
        }
        for (const VideoProfile &p : kProfiles) {
            // The codec has to match as well, because prores and dnxhr both have a profile called
            // hq. InList has already found the name, so the entry is set before it is read below.
            if (codec.name == std::string(p.codec) && e.profile == p.name) e.profile_entry = &p;
        }
        // Replaces the codec's own list, which is empty for prores and dnxhr.
        formats = e.profile_entry->pix_fmts;
    }
    if (!settings.pix_fmt.empty()) {
        if (!InList(formats, settings.pix_fmt)) {
            throw std::runtime_error("--pix-fmt: " + std::string(codec.name) +
                                     (e.profile.empty() ? "" : " " + e.profile) + " takes " + Listed(formats) +
                                     ", not '" + settings.pix_fmt + "'");
        }
        // A format asked for by name wins over the frame depth, so a 10-bit one may be used for
        // 8-bit frames.
        e.pix_fmt = settings.pix_fmt;
    } else if (bits == 16 && *codec.deep_pix_fmt != '\0' &&
               !(std::strcmp(muxer, "mp4") == 0 && std::strcmp(codec.deep_pix_fmt, "yuv420p10le") == 0)) {
        // MP4 players take 8-bit 4:2:0 H.264 and H.265; many refuse High 10.
        e.pix_fmt = codec.deep_pix_fmt;
    } else {
        // Also reached by 16-bit frames when the codec names no deep default, as prores, or when
        // H.264 or H.265 goes to MP4: 16-bit h264 becomes yuv420p10le in .mkv but yuv420p in .mp4.
        e.pix_fmt = FirstOf(formats);
    }
    const PixelFormat &facts = FactsOf(e.pix_fmt);
    e.alpha = facts.alpha;
    e.size_step = facts.subsampled ? 2 : 1;
    // Compared by content, as the names are C strings. Other codecs keep the minimum size that
    // VideoEncoding starts with.
    if (std::strcmp(codec.name, "dnxhr") == 0) e.min_width = 256, e.min_height = 120;
    return e;
}

// Makes the whole choice to get one number, so it throws for the same settings that
// ChooseVideoEncoding refuses.
int VideoWriter::SizeStep(const std::string &path, const VideoOutputSettings &settings, int bits) {
    return ChooseVideoEncoding(path, settings, bits).size_step;
}

}  // namespace kevra
