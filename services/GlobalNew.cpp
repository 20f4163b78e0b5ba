// The programs' operator new and operator delete: requests of
// LargeBlockThreshold bytes and more become large blocks (huge pages, see
// LargeBlocks.h), everything else goes to malloc. Linked into the programs,
// the tool and the benchmarks; not into sanitizer builds, whose runtime
// brings its own operator new.
//
// Only the forms without an alignment argument are replaced; the aligned
// forms stay the library's and keep their own pairing of new and delete.
#include <cstdlib>
#include <new>

#include "services/LargeBlocks.h"

namespace {

void* Allocate(std::size_t size) noexcept {
  if (size >= LargeBlockThreshold) {
    if (void* block = AllocateLargeBlock(size)) return block;
  }
  return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
  for (;;) {
    if (void* p = Allocate(size)) return p;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void Free(void* p) noexcept {
  if (!FreeLargeBlock(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return AllocateOrThrow(size); }

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return AllocateOrThrow(size);
  } catch (...) {
    return nullptr;
  }
}

void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
