#include "services/LargeBlocks.h"

#include <cstdint>

#include <sys/mman.h>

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

// A fresh 2 MiB-aligned mapping of length bytes: a larger one is asked for
// and its unaligned ends are given back.
void* MapAligned(std::size_t length) {
  const std::size_t request = length + LargeBlockAlignment;
  if (request < length) return nullptr;
  void* mapped = ::mmap(nullptr, request, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + (LargeBlockAlignment - 1)) & ~(std::uintptr_t{LargeBlockAlignment} - 1);
  const std::size_t head = aligned - start;
  const std::size_t tail = request - head - length;
  if (head != 0) ::munmap(mapped, head);
  if (tail != 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, length, MADV_HUGEPAGE);
#endif
  return block;
}

void Unmap(LargeBlock& slot) {
  ::munmap(slot.Base, slot.Length);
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
