/*
 * Matches a file's first bytes against fixed signatures in two passes: one yields the FileFormat
 * to read with, the other a plain name for a format kevra turns down. Comparisons check the length
 * first, so a short head fails to match instead of being read past its end. The second pass does
 * not repeat the first one's signatures, so it and the message built from it belong after
 * SniffReadFormat has returned null; a PNG named a.ico would otherwise be called ICO. The path
 * contributes only its extension, and no state is kept between calls.
 */
#include "media/ImageSniff.h"

#include <cstring>

#include "base/FileExtension.h"

namespace kevra {
namespace {

bool Starts(const unsigned char *head, std::size_t size, std::size_t at, const char *bytes, std::size_t n) {
    return size >= at + n && std::memcmp(head + at, bytes, n) == 0;
}
// sizeof counts zeros embedded in the literal, where strlen would stop: "II*\0" gives 5 - 1 = 4
// bytes compared. The macro needs head and size in the calling scope.
#define KEVRA_STARTS(at, literal) Starts(head, size, at, literal, sizeof(literal) - 1)

// Assembled byte by byte, so the host's byte order and alignment do not matter; the caller must
// have checked the length. In Le32 the bytes 28 00 00 00 (hex) give 40.
unsigned Le16(const unsigned char *p) { return p[0] | (p[1] << 8); }
unsigned Le32(const unsigned char *p) { return Le16(p) | (static_cast<unsigned>(Le16(p + 2)) << 16); }

bool OneOf(const std::string &ext, std::initializer_list<const char *> names) {
    for (const char *name : names) {
        if (ext == name) return true;
    }
    return false;
}

// Targa has no signature: a header whose fields all hold values the format
// defines, and a name that says Targa (or none, as standard input has).
bool LooksLikeTarga(const unsigned char *head, std::size_t size, const std::string &path) {
    if (size < 18) return false;
    const std::string ext = FileExtension(path);
    // An empty path skips this test and leaves the decision to the header fields alone.
    if (!path.empty() && !OneOf(ext, {"tga", "tpic", "icb", "vda", "vst"})) return false;
    const unsigned map_type = head[1], image_type = head[2], depth = head[16];
    const bool type_ok = image_type == 1 || image_type == 2 || image_type == 3 || image_type == 9 || image_type == 10 ||
                         image_type == 11;
    const bool depth_ok = depth == 8 || depth == 15 || depth == 16 || depth == 24 || depth == 32;
    return map_type <= 1 && type_ok && depth_ok && Le16(head + 12) > 0 && Le16(head + 14) > 0;
}

bool IsHeif(const unsigned char *head, std::size_t size) {
    // The signature covers bytes 4 to 7 only; the brand compared below fills bytes 8 to 11, hence
    // the 12.
    if (!KEVRA_STARTS(4, "ftyp") || size < 12) return false;
    for (const char *brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
        if (std::memcmp(head + 8, brand, 4) == 0) return true;
    }
    return false;
}

}  // namespace

const FileFormat *SniffReadFormat(const unsigned char *head, std::size_t size, const std::string &path) {
    if (KEVRA_STARTS(0, "\x76\x2f\x31\x01")) return &FileFormatNamed("exr");
    if (KEVRA_STARTS(0, "II*\0") || KEVRA_STARTS(0, "MM\0*") || KEVRA_STARTS(0, "II+\0") || KEVRA_STARTS(0, "MM\0+")) {
        return &FileFormatNamed("tiff");
    }
    if (KEVRA_STARTS(0, "SDPX") || KEVRA_STARTS(0, "XPDS")) return &FileFormatNamed("dpx");
    if (KEVRA_STARTS(0, "\x80\x2a\x5f\xd7") || KEVRA_STARTS(0, "\xd7\x5f\x2a\x80")) return &FileFormatNamed("cineon");
    if (KEVRA_STARTS(0, "\xff\xd8\xff")) return &FileFormatNamed("jpeg");
    if (KEVRA_STARTS(0, "\x89PNG\r\n\x1a\n")) return &FileFormatNamed("png");
    // Two letters are weak evidence, so the header size at offset 14 must also be a listed one;
    // its last byte is at 17, hence the 18. A miss falls through to the Targa check, which fails
    // because 'M' (77) exceeds 1 as a map type.
    if (KEVRA_STARTS(0, "BM") && size >= 18) {
        const unsigned info = Le32(head + 14);
        if (info == 12 || info == 40 || info == 52 || info == 56 || info == 64 || info == 108 || info == 124) {
            return &FileFormatNamed("bmp");
        }
    }
    if (KEVRA_STARTS(0, "#?RADIANCE") || KEVRA_STARTS(0, "#?RGBE")) return &FileFormatNamed("hdr");
    if (KEVRA_STARTS(0, "RIFF") && KEVRA_STARTS(8, "WEBP")) return &FileFormatNamed("webp");
    // Tried last because it is the loosest test: any real signature above takes precedence.
    if (LooksLikeTarga(head, size, path)) return &FileFormatNamed("targa");
    return nullptr;
}

const char *SniffRefusedFormat(const unsigned char *head, std::size_t size, const std::string &path) {
    if (KEVRA_STARTS(0, "\x01\xda")) return "SGI";
    if (KEVRA_STARTS(0, "8BPS")) return "Photoshop PSD";
    if (KEVRA_STARTS(0, "DDS ")) return "DirectDraw Surface (DDS)";
    if (KEVRA_STARTS(0, "FORM") || KEVRA_STARTS(0, "FOR4") || KEVRA_STARTS(0, "FOR8")) return "IFF";
    if (IsHeif(head, size)) return "HEIF/AVIF";
    if (KEVRA_STARTS(0, "\0\0\0\x0cjP  ") || KEVRA_STARTS(0, "\xff\x4f\xff\x51")) return "JPEG 2000";
    if (KEVRA_STARTS(0, "SIMPLE  =")) return "FITS";
    // The marker follows a 128-byte preamble, so a head shorter than 132 bytes cannot match.
    if (KEVRA_STARTS(128, "DICM")) return "DICOM";
    if (KEVRA_STARTS(0, "\x53\x80\xf6\x34")) return "Softimage PIC";
    if (KEVRA_STARTS(0, "\x20\x42\x44\x56")) return "OpenVDB";
    if (KEVRA_STARTS(0, "\x2f\x08\x67\xab") || KEVRA_STARTS(0, "\xab\x67\x08\x2f")) return "zfile";
    // The whitespace after the digit keeps ordinary text out: "P6\n" matches, "P65" does not.
    if (size >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7' && std::isspace(head[2])) return "PNM";
    // From here only the name decides, so a recognised signature wins over a misleading extension.
    const std::string ext = FileExtension(path);
    if (OneOf(ext, {"ico", "cur"})) return "ICO";
    if (OneOf(ext, {"rla", "rpf"})) return "RLA";
    if (OneOf(ext, {"cr2", "cr3", "nef", "arw", "orf", "rw2", "raf", "pef", "srw", "crw", "3fr", "erf"})) {
        return "camera raw";
    }
    if (OneOf(ext, {"sgi", "rgb", "rgba", "bw", "int", "inta"})) return "SGI";
    if (OneOf(ext, {"dds"})) return "DirectDraw Surface (DDS)";
    if (OneOf(ext, {"iff", "z"})) return "IFF";
    if (OneOf(ext, {"heic", "heif", "avif"})) return "HEIF/AVIF";
    if (OneOf(ext, {"jp2", "j2k", "jpx"})) return "JPEG 2000";
    return nullptr;
}

std::string NotReadMessage(const std::string &shown_path, const unsigned char *head, std::size_t size,
                           const std::string &path) {
    const char *refused = SniffRefusedFormat(head, size, path);
    const std::string what = refused != nullptr ? " is " + std::string(refused) + ", a format kevra does not read"
                                                : " is not an image kevra can read";
    return shown_path + what + " (it reads " + ReadFormatList() +
           "; to have another format added, ask the Kevra developers with a sample file)";
}

}  // namespace kevra
