// Pixel worlds with padded rows whose padding holds a guard pattern, and the
// way back from a PF_EffectWorld record to the world that owns its storage.
#include "simhost/World.h"

#include "simhost/ArrivingRows.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

namespace simhost {
namespace {

// Its address marks a record made by this host (in reserved1), so FromDef
// can tell one of ours from any other without following a foreign pointer.
constexpr char kWorldTag = 'W';

// The guard byte at a given offset into the row padding: varying, so that a
// write of any single constant is seen.
uint8_t GuardByte(std::size_t offset) { return static_cast<uint8_t>(0xA5 ^ (offset * 0x3B)); }

std::size_t PaddingOf(const WorldOptions &options) {
    const int padding = options.row_padding_bytes < 0 ? 0 : options.row_padding_bytes;
    return (static_cast<std::size_t>(padding) + 3) / 4 * 4;
}

}  // namespace

std::size_t PixelBytes(Depth depth) {
    switch (depth) {
        case Depth::k8: return sizeof(PF_Pixel);
        case Depth::k16: return sizeof(PF_Pixel16);
        case Depth::kFloat: return sizeof(PF_PixelFloat);
    }
    return sizeof(PF_Pixel);
}

PF_PixelFormat FormatOf(Depth depth) {
    switch (depth) {
        case Depth::k8: return PF_PixelFormat_ARGB32;
        case Depth::k16: return PF_PixelFormat_ARGB64;
        case Depth::kFloat: return PF_PixelFormat_ARGB128;
    }
    return PF_PixelFormat_INVALID;
}

World::World(A_long width, A_long height, Depth depth, WorldOptions options)
    : depth_(depth), format_(FormatOf(depth)), options_(options) {
    if (width < 0 || height < 0) throw std::invalid_argument("world size must not be negative");
    const std::size_t pixel_bytes = static_cast<std::size_t>(width) * PixelBytes(depth);
    const std::size_t padding = PaddingOf(options);
    const std::size_t row = pixel_bytes + padding;
    if (row > static_cast<std::size_t>(std::numeric_limits<A_long>::max())) {
        throw std::length_error("world rows too long");
    }
    storage_.assign(row * static_cast<std::size_t>(height), 0);
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y) {
        uint8_t *pad = storage_.data() + y * row + pixel_bytes;
        for (std::size_t i = 0; i < padding; ++i) pad[i] = GuardByte(i);
    }

    def_.world_flags = depth == Depth::k16 ? PF_WorldFlag_DEEP : 0;
    def_.rowbytes = static_cast<A_long>(row);
    def_.width = width;
    def_.height = height;
    def_.extent_hint = PF_LRect{0, 0, width, height};
    def_.pix_aspect_ratio = PF_RationalScale{1, 1};
    def_.origin_x = options.origin_x;
    def_.origin_y = options.origin_y;
    Bind();
}

namespace {

// The world once every row has arrived (or never will: rows that never come
// are copied as they were made, transparent).
const World &Arrived(const World &world) {
    if (world.arriving() != nullptr) world.arriving()->WaitFor(world.height());
    return world;
}

}  // namespace

World::World(const World &other)
    : depth_(other.depth_),
      format_(other.format_),
      options_(other.options_),
      storage_(Arrived(other).storage_),
      def_(other.def_) {
    Bind();
}

void World::Bind() {
    def_.data = storage_.empty() ? nullptr : reinterpret_cast<PF_Pixel *>(storage_.data());
    def_.reserved0 = this;
    def_.reserved1 = const_cast<char *>(&kWorldTag);
}

uint8_t *World::row_bytes(A_long y) { return storage_.data() + static_cast<std::size_t>(y) * def_.rowbytes; }

const uint8_t *World::row_bytes(A_long y) const {
    return storage_.data() + static_cast<std::size_t>(y) * def_.rowbytes;
}

void World::FillBytes(uint8_t value) {
    const std::size_t pixel_bytes = static_cast<std::size_t>(width()) * PixelBytes(depth_);
    // Rows without pixels may have no storage at all, and memset is not
    // given a null pointer even for zero bytes.
    if (pixel_bytes == 0) return;
    for (A_long y = 0; y < height(); ++y) std::memset(row_bytes(y), value, pixel_bytes);
}

bool World::SamePixels(const World &other) const {
    if (width() != other.width() || height() != other.height() || depth_ != other.depth_) return false;
    const std::size_t pixel_bytes = static_cast<std::size_t>(width()) * PixelBytes(depth_);
    if (pixel_bytes == 0) return true;  // nothing to compare, and maybe no storage to point at
    for (A_long y = 0; y < height(); ++y) {
        if (std::memcmp(row_bytes(y), other.row_bytes(y), pixel_bytes) != 0) return false;
    }
    return true;
}

bool World::PaddingIntact() const {
    const std::size_t pixel_bytes = static_cast<std::size_t>(width()) * PixelBytes(depth_);
    const std::size_t padding = static_cast<std::size_t>(def_.rowbytes) - pixel_bytes;
    if (padding == 0) return true;
    // Compared a row at a time against the pattern: a tall padded world is
    // checked after every command of a fuzzing run, and byte by byte under
    // coverage instrumentation that took seconds per input.
    std::vector<uint8_t> guard(padding);
    for (std::size_t i = 0; i < padding; ++i) guard[i] = GuardByte(i);
    for (A_long y = 0; y < height(); ++y) {
        if (std::memcmp(row_bytes(y) + pixel_bytes, guard.data(), padding) != 0) return false;
    }
    return true;
}

World *World::FromDef(const PF_EffectWorld *def) {
    if (def == nullptr || def->reserved1 != static_cast<const void *>(&kWorldTag) || def->reserved0 == nullptr) {
        return nullptr;
    }
    // The record may be a copy (the input layer travels by value in the
    // parameter array); it is ours as long as it still describes the storage
    // of the world it names.
    World *world = static_cast<World *>(def->reserved0);
    const PF_EffectWorld &own = world->def_;
    if (own.data != def->data || own.rowbytes != def->rowbytes || own.width != def->width ||
        own.height != def->height) {
        return nullptr;
    }
    return world;
}

}  // namespace simhost
