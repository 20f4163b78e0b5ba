#include "services/LargeBlocks.h"

#include <cstdint>

#include "services/Platform.h"

namespace {

struct LargeBlock {
  void* Base = nullptr;      // 2 MiB-aligned start of the mapping
  std::size_t Length = 0;    // a multiple of 2 MiB
  bool Live = false;         // handed out (otherwise kept for reuse)
};

// Every mapping this file owns, live or cached; unused slots have no Base.
// A fixed array: the allocator must not allocate.
LargeBlock Blocks[LargeBlockSlots];
std::size_t CachedBytes = 0;

std::size_t RoundUp(std::size_t size) {
  return (size + (LargeBlockAlignment - 1)) & ~(LargeBlockAlignment - 1);
}

// A fresh 2 MiB-aligned mapping of length bytes.
void* MapAligned(std::size_t length) { return SystemMapBlock(length, LargeBlockAlignment); }

void Unmap(LargeBlock& slot) {
  SystemUnmapBlock(slot.Base, slot.Length);
  slot = LargeBlock{};
}

}  // namespace

void* AllocateLargeBlock(std::size_t size) {
  const std::size_t length = RoundUp(size == 0 ? 1 : size);
  if (length < size) return nullptr;

  // The smallest cached block that holds it.
  LargeBlock* best = nullptr;
  LargeBlock* freeSlot = nullptr;
  for (LargeBlock& slot : Blocks) {
    if (slot.Base == nullptr) {
      if (freeSlot == nullptr) freeSlot = &slot;
    } else if (!slot.Live && slot.Length >= length && (best == nullptr || slot.Length < best->Length)) {
      best = &slot;
    }
  }
  if (best != nullptr) {
    best->Live = true;
    CachedBytes -= best->Length;
    return best->Base;
  }

  // A new mapping needs a slot: give back cached blocks until one is free.
  for (LargeBlock& slot : Blocks) {
    if (freeSlot != nullptr) break;
    if (slot.Base != nullptr && !slot.Live) {
      CachedBytes -= slot.Length;
      Unmap(slot);
      freeSlot = &slot;
    }
  }
  if (freeSlot == nullptr) return nullptr;
  void* block = MapAligned(length);
  if (block == nullptr) return nullptr;
  *freeSlot = LargeBlock{block, length, true};
  return block;
}

bool FreeLargeBlock(void* block) {
  if (block == nullptr || (reinterpret_cast<std::uintptr_t>(block) & (LargeBlockAlignment - 1)) != 0) return false;
  LargeBlock* owner = nullptr;
  for (LargeBlock& slot : Blocks) {
    if (slot.Base == block && slot.Live) {
      owner = &slot;
      break;
    }
  }
  if (owner == nullptr) return false;

  if (owner->Length > LargeBlockCacheBytes) {
    Unmap(*owner);
    return true;
  }
  // Make room in the cache, smallest cached blocks first (they are the least
  // likely to serve a later request).
  while (CachedBytes + owner->Length > LargeBlockCacheBytes) {
    LargeBlock* smallest = nullptr;
    for (LargeBlock& slot : Blocks) {
      if (slot.Base != nullptr && !slot.Live && (smallest == nullptr || slot.Length < smallest->Length)) {
        smallest = &slot;
      }
    }
    CachedBytes -= smallest->Length;
    Unmap(*smallest);
  }
  owner->Live = false;
  CachedBytes += owner->Length;
  return true;
}

void ReleaseCachedLargeBlocks() {
  for (LargeBlock& slot : Blocks) {
    if (slot.Base != nullptr && !slot.Live) Unmap(slot);
  }
  CachedBytes = 0;
}
