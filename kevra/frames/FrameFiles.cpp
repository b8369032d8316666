/*
 * Moves one frame between a file or stream and memory, sending PNG to the code in png/ and other
 * formats to the image library. Stream inputs come through StreamInputBytes, which keeps what it
 * read, so telling the format, reading the header and decoding can all use the same bytes. For
 * output, FormatFor picks the format, and WriteFrameFromWorld either encodes the world's rows
 * directly or makes a Picture for WriteFrame. There ConvertForOutput settles colours, sample type
 * and description before an encoder sees the picture. Steps that can fail are placed ahead of
 * Commit, which puts an AtomicFile's output in place.
 */
#include "frames/FrameFiles.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <stdexcept>

#include "base/AtomicFile.h"
#include "base/FileExtension.h"
#include "frames/StreamInput.h"
#include "media/ImageFile.h"
#include "media/ImageSniff.h"
#include "pixels/PictureWorld.h"
#include "pixels/Quantize.h"
#include "png/Png.h"

namespace kevra {

namespace {

bool ReadByKevrasPng(const FileFormat *format) { return format != nullptr && format->reader == FormatCoder::kKevraPng; }

}  // namespace

bool IsPngFrame(const std::string &path) {
    // A stream is read whole, once, and told by its first bytes.
    if (IsStreamInput(path)) return StartsAsPng(StreamInputBytes(path));
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return true;  // the PNG reader reports why it cannot be read
    unsigned char head[kSniffBytes] = {};
    // A file shorter than the buffer is fine: `got` tells the sniffers how many bytes are real,
    // the rest being zeros.
    const std::size_t got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    const FileFormat *sniffed = SniffReadFormat(head, got, path);
    // By name, unless its first bytes are another format's (a JPEG or a
    // Photoshop file named .png is read, or refused, as what it is): a
    // damaged file of the name is then said to be a damaged PNG.
    if (ReadByKevrasPng(FormatWithExtension(FileExtension(path)))) {
        // With no readable format recognised, a file named as a PNG still counts as one unless its
        // bytes match a format kevra knows and refuses. With one recognised, the content wins over
        // the name.
        return sniffed == nullptr ? SniffRefusedFormat(head, got, path) == nullptr : ReadByKevrasPng(sniffed);
    }
    // Under other names only the content counts, so a PNG named .jpg goes to the PNG reader and
    // unrecognised bytes do not.
    return ReadByKevrasPng(sniffed);
}

namespace {

// A float picture as a 16-bit image, clamped to 0..1, for formats without float.
Image SixteenBits(const Picture &picture) {
    if (!picture.is_float()) return picture.ints;
    Image image(picture.width, picture.height, 16);
    image.color = picture.ints.color;
    // The index runs over `floats` but also writes `rgba`, so both must hold the same number of
    // samples, in the same order.
    for (std::size_t i = 0; i < picture.floats.size(); ++i) {
        const float v = picture.floats[i];
        image.rgba[i] = QuantizeSample(v, 65535.0f);
    }
    return image;
}

}  // namespace

Picture PictureOf(Image image) {
    Picture picture;
    // Any depth other than 16 is labelled 8-bit, so the image must have one of these two.
    picture.type = image.bits == 16 ? SampleType::k16 : SampleType::k8;
    picture.width = image.width;
    picture.height = image.height;
    // Moved last: the size and depth above are read from `image` while it still holds them.
    picture.ints = std::move(image);
    return picture;
}

FrameHeader ReadFrameHeader(const std::string &path) {
    if (IsStreamInput(path) && !IsPngFrame(path)) {
        // No header-only read is used for a stream, so the picture is decoded whole just for its
        // size, type and rate. SIZE_MAX keeps the budget from refusing it here.
        const Picture picture = ReadFrameFile(path, SIZE_MAX);
        const int *fps = picture.ints.color.frames_per_second;
        return FrameHeader{picture.width, picture.height, picture.type, {fps[0], fps[1]}};
    }
    if (IsStreamInput(path)) {
        const Image image = ReadPngBytes(StreamInputName(path), StreamInputBytes(path));
        // PNG headers fill no rate, so frames_per_second keeps its 0/0, meaning none, here and for
        // PNG files below.
        return FrameHeader{image.width, image.height, image.bits == 16 ? SampleType::k16 : SampleType::k8};
    }
    if (IsPngFrame(path)) {
        const PngHeader h = ReadPngHeader(path);
        return FrameHeader{h.width, h.height, h.bits == 16 ? SampleType::k16 : SampleType::k8};
    }
    const ImageHeader h = ReadImageFileHeader(path);
    return FrameHeader{h.width, h.height, h.type, {h.frames_per_second[0], h.frames_per_second[1]}};
}

Picture ReadFrameFile(const std::string &path, std::size_t memory_budget) {
    if (IsStreamInput(path)) {
        // A reference to the bytes StreamInput keeps, not a new read, so this works after
        // IsPngFrame or ReadFrameHeader has looked at the same stream.
        const std::vector<unsigned char> &bytes = StreamInputBytes(path);
        const std::string name = StreamInputName(path);
        if (StartsAsPng(bytes)) return PictureOf(ReadPngBytes(name, bytes));
        return ReadImageBytes(name, bytes.data(), bytes.size(), memory_budget);
    }
    if (IsPngFrame(path)) return PictureOf(ReadPng(path));
    Picture picture = ReadImageFile(path, memory_budget);
    // Channels beyond the rendered ones are named once a run, never dropped unsaid.
    static std::once_flag noted;
    if (!picture.other_channels.empty()) {
        // The flag is shared by the whole process and call_once admits one thread, so frames read
        // in parallel print a single note. It lists the channels of whichever frame came first,
        // joined as "Z, N.X".
        std::call_once(noted, [&] {
            std::string names;
            for (const std::string &n : picture.other_channels) names += (names.empty() ? "" : ", ") + n;
            std::fprintf(stderr,
                         "kevra: note: %s also holds %s, which are neither rendered nor written (--layer NAME "
                         "renders the channels NAME.R, NAME.G, NAME.B and NAME.A instead)\n",
                         path.c_str(), names.c_str());
        });
    }
    return picture;
}

std::unique_ptr<simhost::World> ReadPngFrameWorld(const std::string &path,
                                                  const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                  ColorDescription *color, std::uint64_t max_world_bytes,
                                                  PngFrameStorage *storage, std::unique_ptr<simhost::World> reuse) {
    if (IsStreamInput(path)) {
        // A stream has no use for `storage` or `reuse`; a world passed in `reuse` is freed with
        // the parameter.
        return ReadPngWorldBytes(StreamInputName(path), StreamInputBytes(path), depth, color, max_world_bytes);
    }
    return ReadPngWorld(path, depth, color, max_world_bytes, storage, std::move(reuse));
}

namespace {

// Regular files and names not yet taken go by their extension; devices,
// FIFOs and standard output take what they are given.
bool NamedByExtension(const std::string &path) {
    if (IsStdStream(path)) return false;
    struct stat st {};
    // A stat that fails, for whatever reason, counts as a name not yet taken, so the extension
    // rules apply to it.
    return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

const FileFormat &FirstWrittenFormat() {
    // The order of the FileFormats table decides: moving its first written entry changes what goes
    // to standard output and devices.
    for (const FileFormat &format : FileFormats()) {
        if (format.written()) return format;
    }
    throw std::logic_error("kevra writes no image format");
}

}  // namespace

const FileFormat &OutputFormat(const std::string &path) {
    const std::string ext = FileExtension(path);
    // Looked up before the kind of file is asked, so a FIFO whose name ends in a written extension
    // gets that format and not the default. `ext` comes without its dot: a new file "out" gets the
    // first message below, "out.xyz" the second with ".xyz".
    if (const FileFormat *format = WrittenFormatWithExtension(ext)) return *format;
    if (!NamedByExtension(path)) return FirstWrittenFormat();
    if (ext.empty()) {
        throw std::runtime_error("cannot write " + path + ": the name has no extension; kevra writes " +
                                 WrittenFormatExtensions());
    }
    throw std::runtime_error("cannot write " + path + ": kevra does not write ." + ext + " files, only " +
                             WrittenFormatExtensions());
}

void CheckFrameFormat(const std::string &format) {
    // Empty passes because it means that --format was not given and the output's name decides.
    if (format.empty() || FindWrittenFormat(format) != nullptr) return;
    throw std::runtime_error("--format: '" + format + "' is not a format kevra writes (" + WrittenFormatNames() + ")");
}

namespace {

// The output's format: --format's, else its name's.
const FileFormat &FormatFor(const std::string &path, const FrameWriteOptions &options) {
    if (options.format.empty()) return OutputFormat(path);
    // Must come before the lookup below, which dereferences its result: an unknown name throws
    // here instead of reaching a null pointer.
    CheckFrameFormat(options.format);
    return *FindWrittenFormat(options.format);
}

bool IsPng(const FileFormat &format) { return format.writer == FormatCoder::kKevraPng; }

// What the output says of its colours and pixels: see DescriptionFor, and
// --pixel-aspect's aspect when it was given.
ColorDescription OutputDescription(const ColorDescription &input, const std::string &space,
                                   const FrameWriteOptions &options) {
    // The last argument says whether the pixels are now in another space than the one the input
    // states.
    ColorDescription out = DescriptionFor(input, space, space != StatedSpace(input));
    // Set after the description is built, so that the option overrides the input's own aspect.
    if (options.pixel_aspect) SetPixelAspect(&out, *options.pixel_aspect);
    return out;
}

}  // namespace

bool FrameEncodesFromWorld(const std::string &path, const FrameWriteOptions &options) {
    // Judged by format alone. WriteFrameFromWorld also looks at depth and colour space, and makes
    // a picture for a float world or one that needs conversion, even for PNG.
    return IsPng(FormatFor(path, options));
}

bool FrameEncodesThroughLibrary(const std::string &path, const FrameWriteOptions &options) {
    return !IsPng(FormatFor(path, options));
}

namespace {

// Every row of the world final and the input's decoding done.
void AwaitRowsInFlight(const std::string &path, const simhost::World &world, const RowsInFlight &in_flight) {
    // WaitFor returning false means the rows will not all come, and throwing keeps a partial
    // picture from being written. A null `finishing` means there is nothing to wait for.
    if (in_flight.finishing != nullptr && !in_flight.finishing->WaitFor(world.height()))
        throw std::runtime_error("cannot write " + path + ": the render did not finish");
    if (in_flight.before_commit) in_flight.before_commit();
}

}  // namespace

void WriteFrameFromWorld(const std::string &path, const simhost::World &world, int left, int top, int width, int height,
                         const ColorDescription &color, std::shared_ptr<const ImageMetadata> metadata, bool half,
                         const FrameWriteOptions &options, const RowsInFlight *in_flight) {
    const std::string world_space = WorldSpace(options.color, color);
    // The direct path needs all three: a PNG output, integer samples, and an output space equal to
    // the world's, because this encoder call is given no conversion to do.
    if (IsPng(FormatFor(path, options)) && world.depth() != simhost::Depth::kFloat &&
        OutputSpace(options.color, world_space, false) == world_space) {
        // Checked before the AtomicFile is made, so an empty rectangle never touches the output.
        if (width <= 0 || height <= 0) throw std::runtime_error("cannot write " + path + ": the image is empty");
        AtomicFile file(path);
        // What goes to standard output or a device stays there: it waits for
        // every row and for the input's decoding, so that nothing is written
        // of a render that then fails.
        const bool ahead = in_flight != nullptr && !file.direct();
        if (in_flight != nullptr && !ahead) AwaitRowsInFlight(path, world, *in_flight);
        // Rows are passed as arriving only when writing ahead; otherwise they were all awaited
        // above and null says that the world is final.
        WritePngWorldStream(file.stream(), path, world, left, top, width, height,
                            OutputDescription(color, world_space, options), options.png_compression,
                            ahead ? in_flight->finishing : nullptr);
        // Comes after the last row but before Commit: when the input's decoding failed, its
        // exception leaves the output uncommitted.
        if (ahead && in_flight->before_commit) in_flight->before_commit();
        file.Commit();
        return;
    }
    // PictureFromWorld takes its pixels at once, so every row must be final first.
    if (in_flight != nullptr) AwaitRowsInFlight(path, world, *in_flight);
    Picture picture = PictureFromWorld(world, left, top, width, height, half);
    // ConvertForOutput works out the world's space from this description, so it has to be the
    // input's when WriteFrame is called.
    picture.ints.color = color;
    picture.metadata = std::move(metadata);
    WriteFrame(path, std::move(picture), options);
}

std::unique_ptr<simhost::World> StartPngFrameWorld(const std::string &path,
                                                   const std::function<simhost::Depth(const PngHeader &)> &depth,
                                                   ColorDescription *color, std::uint64_t max_world_bytes,
                                                   std::unique_ptr<PngWorldDecoding> *decoding) {
    if (IsStreamInput(path)) {
        return StartPngWorldBytes(StreamInputName(path), StreamInputBytes(path), depth, color, max_world_bytes,
                                  decoding);
    }
    return StartPngWorld(path, depth, color, max_world_bytes, decoding);
}

namespace {

// The picture's colours in the space the output holds, and its colour
// description saying so.
void ConvertForOutput(Picture &picture, const FileFormat &format, const FrameWriteOptions &options) {
    const ColorSettings &settings = options.color;
    // A copy, because `picture` may be replaced below while the input's description is still
    // needed at the end.
    const ColorDescription input = picture.ints.color;
    const std::string world_space = WorldSpace(settings, input);
    // The type the file will hold, not the one in memory: a float picture bound for an integer
    // format is not treated as linear output.
    const SampleType written = WrittenSampleType(format, picture.type);
    const bool linear_format = written == SampleType::kHalf || written == SampleType::kFloat;
    const std::string out_space = OutputSpace(settings, world_space, linear_format);
    if (out_space != world_space) ConvertPicture(picture, world_space, out_space, settings.config);
    if (options.linear_light_input && picture.is_float()) {
        // Back to the input's bits where the format holds them, else half floats.
        const SampleType back = *options.linear_light_input;
        // An 8-bit input written to a display-encoded format that holds 8 bits returns to 8 bits.
        // A 16-bit input bound for a format that holds only 8 fails the second test and is
        // labelled half, as does any linear output; its samples stay in `floats`.
        if (IsLinearSpace(out_space) || WrittenSampleType(format, back) != back) {
            picture.type = SampleType::kHalf;
        } else {
            Picture ints = MakePicture(picture.width, picture.height, back);
            // The scale follows the type returned to: 255 for 8 bits, 65535 for 16.
            const float full = static_cast<float>(ints.ints.max_value());
            for (std::size_t i = 0; i < picture.floats.size(); ++i) {
                const float v = picture.floats[i];
                ints.ints.rgba[i] = QuantizeSample(v, full);
            }
            // Taken over before the assignment below discards the old picture, which would lose
            // it.
            ints.metadata = std::move(picture.metadata);
            picture = std::move(ints);
        }
    }
    // Last, since the picture may just have been replaced by one without the input's description.
    picture.ints.color = OutputDescription(input, out_space, options);
}

}  // namespace

void WriteFrame(const std::string &path, Picture picture, const FrameWriteOptions &options) {
    const FileFormat *format = &FormatFor(path, options);
    WriteOptions write = options.encoding;
    // Replaces whatever background `encoding` carries; FrameWriteOptions::background is the one
    // that counts.
    std::copy(options.background, options.background + 3, write.background);
    // Runs before SixteenBits, so clamping to 0..1 happens in the output's colour space and not in
    // the world's.
    ConvertForOutput(picture, *format, options);
    if (IsPng(*format)) {
        // kevra's own PNG writer, tuned for speed, and the PNG colour chunks it carries.
        AtomicFile file(path);
        // Integer pictures pass through at their own depth; those still float after the conversion
        // become 16-bit.
        WritePngStream(file.stream(), path, SixteenBits(picture), options.png_compression);
        file.Commit();
        return;
    }
    WriteImageFile(path, picture, *format, write);
}

void CheckSequenceFrameSize(const std::string &path, int width, int height, int first_width, int first_height) {
    // Both sides must match, not just the pixel count: 1080 x 1920 is refused after 1920 x 1080.
    if (width == first_width && height == first_height) return;
    throw std::runtime_error(path + " is " + std::to_string(width) + " x " + std::to_string(height) +
                             ", the sequence's first frame " + std::to_string(first_width) + " x " +
                             std::to_string(first_height));
}

}  // namespace kevra
