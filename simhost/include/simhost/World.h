// Pixel worlds as the host makes them: rows padded beyond their pixels, an
// origin that need not be zero, and a record (PF_EffectWorld) that points
// back to the world so the host's callbacks can check every access against
// the storage it really has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/HostApi.h"
#include "simhost/WorldStorage.h"

namespace simhost {

class ArrivingRows;

enum class Depth { k8, k16, kFloat };

std::size_t PixelBytes(Depth depth);
PF_PixelFormat FormatOf(Depth depth);

struct WorldOptions {
    // Extra bytes at the end of every row, rounded up to a multiple of 4 so
    // that every row of 16-bit and float pixels stays aligned.
    int row_padding_bytes = 24;
    A_long origin_x = 0;  // PF_EffectWorld::origin_x/origin_y
    A_long origin_y = 0;
};

class World {
public:
    World(A_long width, A_long height, Depth depth, WorldOptions options = {});
    World(const World &other);
    World &operator=(const World &) = delete;

    PF_EffectWorld *def() { return &def_; }
    const PF_EffectWorld *def() const { return &def_; }
    A_long width() const { return def_.width; }
    A_long height() const { return def_.height; }
    Depth depth() const { return depth_; }
    // The pixel format PF_GetPixelFormat reports; any value may be set for tests.
    PF_PixelFormat format() const { return format_; }
    void set_format(PF_PixelFormat format) { format_ = format; }

    uint8_t *row_bytes(A_long y);
    const uint8_t *row_bytes(A_long y) const;
    PF_Pixel &px8(A_long x, A_long y) { return reinterpret_cast<PF_Pixel *>(row_bytes(y))[x]; }
    PF_Pixel16 &px16(A_long x, A_long y) { return reinterpret_cast<PF_Pixel16 *>(row_bytes(y))[x]; }
    PF_PixelFloat &pxf(A_long x, A_long y) { return reinterpret_cast<PF_PixelFloat *>(row_bytes(y))[x]; }
    const PF_Pixel &px8(A_long x, A_long y) const { return reinterpret_cast<const PF_Pixel *>(row_bytes(y))[x]; }
    const PF_Pixel16 &px16(A_long x, A_long y) const { return reinterpret_cast<const PF_Pixel16 *>(row_bytes(y))[x]; }
    const PF_PixelFloat &pxf(A_long x, A_long y) const {
        return reinterpret_cast<const PF_PixelFloat *>(row_bytes(y))[x];
    }

    // Fills every byte of the pixels (not the padding) with value.
    void FillBytes(uint8_t value);
    // Same size, depth and pixel bytes (padding ignored).
    bool SamePixels(const World &other) const;
    // Storage bytes, padding included, and the padding still holds its guard pattern.
    std::size_t storage_bytes() const { return storage_.size(); }
    bool PaddingIntact() const;

    // The world behind a record made by this host, or null.
    static World *FromDef(const PF_EffectWorld *def);

    // Rows still coming in from outside while the host renders from this
    // world (a decoder filling it): the host's sampler waits for the rows a
    // box touches, and its iterator hands out first the rows of output whose
    // samples have arrived (Iterate.cpp). Only for an effect that reads its
    // input through the host's sampler alone, as Kevra does; until every row
    // is in, nothing else may read the pixels (a copy waits for all of
    // them). The rows must outlive the world's use; null: all there.
    void set_arriving(ArrivingRows *rows) { arriving_ = rows; }
    ArrivingRows *arriving() const { return arriving_; }
    // Rows of this world, as the output of a render, announced as the host's
    // iterator finishes them, so that an encoder may take them before the
    // render returns. Only for an effect that writes its output through the
    // host's iterate and fill alone, as Kevra does; a render that writes the
    // output a second time withdraws them (see Host::Render). Null: none.
    void set_finishing(ArrivingRows *rows) { finishing_ = rows; }
    ArrivingRows *finishing() const { return finishing_; }

private:
    void Bind();
    Depth depth_;
    PF_PixelFormat format_;
    WorldOptions options_;
    std::vector<uint8_t, WorldStorageAllocator<uint8_t>> storage_;
    PF_EffectWorld def_{};
    ArrivingRows *arriving_ = nullptr;
    ArrivingRows *finishing_ = nullptr;
};

}  // namespace simhost
