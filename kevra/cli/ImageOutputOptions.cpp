/*
 * Declares three image output options on a command and later turns their text into WriteOptions.
 * The parser stores what was typed as plain strings, and CheckImageOutputOptions runs after
 * parsing, finding the output's format once and using it for each option given. An option must
 * pass a value check and then a format check, and the first failure leaves as a UsageError.
 */
#include "cli/ImageOutputOptions.h"

#include <algorithm>

#include "base/Errors.h"
#include "settings/Values.h"

namespace kevra {
namespace {

std::string Joined(const std::vector<std::string> &names) {
    std::string list;
    for (const std::string &n : names) list += (list.empty() ? "" : ", ") + n;
    return list;
}

// Refuses an option for an output whose format does not use it.
void RequireFormat(const char *option, const std::string &what, const FileFormat *format,
                   std::initializer_list<const char *> names, const std::string &output) {
    // A null format matches no name and goes on to the throw. Wrapping the name in std::string
    // compares text, not pointers.
    for (const char *name : names) {
        if (format != nullptr && format->name == std::string(name)) return;
    }
    throw UsageError(std::string(option) + " is for " + what + " outputs, and " + output +
                     (format != nullptr ? " is " + std::string(format->title) : " is not one") +
                     " (--format or the output's extension chooses)");
}

}  // namespace

// The parser keeps references to the fields of o, so o must outlive the parse.
void AddImageOutputOptions(CLI::App *sub, ImageOutputOptions &o) {
    sub->add_option("--quality", o.quality, "JPEG and WebP quality, 1 to 100 (default: JPEG 98, WebP 100)")
        ->type_name("N")
        ->group("Output");
    sub->add_option("--exr-compression", o.exr_compression,
                    "EXR compression: " + Joined(ExrCompressions()) + " (default zip)")
        ->type_name("NAME")
        ->group("Output");
    sub->add_option("--bits", o.bits, "DPX bits per sample: 8, 10, 12 or 16 (default: the render's, 8 or 16)")
        ->type_name("N")
        ->group("Output");
}

WriteOptions CheckImageOutputOptions(const ImageOutputOptions &o, const std::string &output,
                                     const std::string &format) {
    // An option left empty counts as not given, and its field in the result keeps the default from
    // WriteOptions.
    WriteOptions options;
    const FileFormat *f = FindWrittenFormat(format.empty() ? output : format);
    // Error messages name whichever text chose the format: the path, or for instance "--format
    // dpx".
    const std::string named = format.empty() ? output : "--format " + format;
    if (!o.quality.empty()) {
        try {
            options.quality = static_cast<int>(ParseInteger(o.quality, 1, 100));
        } catch (const ValueError &e) {
            throw UsageError(std::string("--quality: ") + e.what());
        }
        RequireFormat("--quality", "JPEG and WebP", f, {"jpeg", "webp"}, named);
    }
    if (!o.exr_compression.empty()) {
        const std::vector<std::string> &names = ExrCompressions();
        if (std::find(names.begin(), names.end(), o.exr_compression) == names.end()) {
            throw UsageError("--exr-compression: '" + o.exr_compression + "' is not one of " + Joined(names));
        }
        options.exr_compression = o.exr_compression;
        RequireFormat("--exr-compression", "EXR", f, {"exr"}, named);
    }
    if (!o.bits.empty()) {
        const std::vector<int> &bits = DpxBits();
        // Text that fails to parse leaves value at 0, so words and unsupported numbers such as 9
        // end in the same error below.
        int value = 0;
        try {
            value = static_cast<int>(ParseInteger(o.bits, 1, 64));
        } catch (const ValueError &) {
        }
        if (std::find(bits.begin(), bits.end(), value) == bits.end()) {
            throw UsageError("--bits: '" + o.bits + "' is not 8, 10, 12 or 16");
        }
        options.bits = value;
        RequireFormat("--bits", "DPX", f, {"dpx"}, named);
    }
    return options;
}

}  // namespace kevra
