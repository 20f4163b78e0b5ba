// Large blocks: memory for the big buffers of a run (long texts, the source
// line, the label table, the dispatch table), mapped straight from the
// system in 2 MiB-aligned regions that are advised for transparent huge
// pages.
//
// A fresh 4 KiB page costs a page fault on first touch; on virtual machines
// that is several microseconds, which makes a growing 20 MB text spend most
// of its time in the kernel. A huge page costs one fault for 2 MiB. Where
// the system has no huge pages the advice is ignored and the blocks behave
// as ordinary memory.
//
// Contract:
//   AllocateLargeBlock(size)  a block of at least size bytes, aligned to
//                             2 MiB (so also to every fundamental alignment),
//                             or nullptr when the system refuses it or
//                             LargeBlockSlots blocks are already live. Its
//                             bytes are unspecified (a reused block keeps
//                             old contents).
//   FreeLargeBlock(p)         gives back a block from AllocateLargeBlock and
//                             returns true; returns false, doing nothing,
//                             for any other pointer (nullptr among them).
// Freed blocks are kept for reuse, up to LargeBlockCacheBytes in all, so a
// run that frees and allocates big texts over and over does not fault the
// same memory in again. Not thread-safe: the programs are single-threaded.
#pragma once

#include <cstddef>

// Requests from this size up are served as large blocks by the programs'
// operator new (GlobalNew.cpp); smaller ones go to malloc.
inline constexpr std::size_t LargeBlockThreshold = std::size_t{256} << 10;

inline constexpr std::size_t LargeBlockAlignment = std::size_t{2} << 20;
inline constexpr std::size_t LargeBlockSlots = 64;
inline constexpr std::size_t LargeBlockCacheBytes = std::size_t{64} << 20;

void* AllocateLargeBlock(std::size_t size);
bool FreeLargeBlock(void* block);

// Gives every cached block back to the system (tests start from here).
void ReleaseCachedLargeBlocks();
