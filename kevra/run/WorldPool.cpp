/*
 * Both pools are lists behind a mutex that hand out what came back last. WorldPool makes nothing
 * itself and applies its limit in Keep, while ReadStorages makes storages on demand up to its
 * limit. A Loan gives its storage back as it is destroyed, so the ReadStorages must outlive it.
 */
#include "run/WorldPool.h"

#include <algorithm>

namespace kevra {

std::size_t WorldPool::SlotsWithin(std::uint64_t budget, std::uint64_t frames_bytes, std::uint64_t world_bytes,
                                   std::size_t most) {
    // Keeps the unsigned subtraction from wrapping and the division from zero.
    if (world_bytes == 0 || budget <= frames_bytes) return 0;
    return static_cast<std::size_t>(std::min<std::uint64_t>(most, (budget - frames_bytes) / world_bytes));
}

std::unique_ptr<simhost::World> WorldPool::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.empty()) return nullptr;
    std::unique_ptr<simhost::World> world = std::move(kept_.back());
    kept_.pop_back();
    return world;
}

void WorldPool::Keep(std::unique_ptr<simhost::World> world) {
    if (!world) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() < slots_) {
            kept_.push_back(std::move(world));
            return;
        }
    }
    // Freed outside the lock.
}

ReadStorages::Loan ReadStorages::Lend() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!kept_.empty()) {
        std::unique_ptr<PngFrameStorage> storage = std::move(kept_.back());
        kept_.pop_back();
        return Loan(this, std::move(storage));
    }
    // made_ counts storages lent and kept alike, so kept_ never outgrows the room reserved for it.
    if (made_ >= slots_) return Loan(this, nullptr);
    ++made_;
    return Loan(this, std::make_unique<PngFrameStorage>(bytes_));
}

void ReadStorages::GiveBack(std::unique_ptr<PngFrameStorage> storage) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_.push_back(std::move(storage));
}

}  // namespace kevra
