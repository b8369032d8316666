// Decodes a PNG and does nothing else: the rows as stored (no transforms)
// into one row buffer, once per process. It is the floor of any program
// that reads a PNG, as decoding one is a single serial inflate stream;
// bench/still-floor.sh times `kevra render` of the same file against it.
//
//   kevra_png_decode_floor IN.png
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kevra_png_decode_floor IN.png\n");
        return 2;
    }
    std::FILE *file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "kevra_png_decode_floor: cannot open %s\n", argv[1]);
        return 1;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Plain C storage only from here: libpng reports errors by longjmp, which
    // must not pass over C++ objects with destructors; the buffer's pointer is
    // volatile, as it is set after setjmp and read after the jump.
    png_bytep volatile row = nullptr;
    unsigned long checksum = 0;
    png_uint_32 height = 0;
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        std::fprintf(stderr, "kevra_png_decode_floor: cannot decode %s\n", argv[1]);
        std::free(row);
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return 1;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    height = png_get_image_height(png, info);
    const png_size_t row_bytes = png_get_rowbytes(png, info);
    row = static_cast<png_bytep>(std::malloc(row_bytes));
    if (row == nullptr) png_error(png, "out of memory");
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, row, nullptr);
        checksum += row[y % row_bytes];  // keeps the rows observably read
    }
    png_read_end(png, nullptr);
    std::free(row);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    std::printf("%u rows of %zu bytes, checksum %lu\n", static_cast<unsigned>(height), row_bytes, checksum);
    return 0;
}
