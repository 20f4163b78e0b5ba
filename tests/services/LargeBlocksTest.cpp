// Tests of the large-block allocator: alignment, ownership, reuse, the
// slot limit, and texts that grow through it.
#include "services/LargeBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "services/Text.h"

namespace {

bool IsAligned(const void* p) {
  return (reinterpret_cast<std::uintptr_t>(p) & (LargeBlockAlignment - 1)) == 0;
}

TEST(LargeBlocks, BlocksAreAlignedAndWritableOverTheirWholeSize) {
  for (std::size_t size : {std::size_t{1}, LargeBlockThreshold, LargeBlockAlignment, LargeBlockAlignment + 1,
                           std::size_t{9} << 20}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(AllocateLargeBlock(size));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(IsAligned(block));
    std::memset(block, 0xA5, size);
    EXPECT_EQ(block[0], 0xA5);
    EXPECT_EQ(block[size - 1], 0xA5);
    EXPECT_TRUE(FreeLargeBlock(block));
  }
}

TEST(LargeBlocks, FreeRefusesEveryOtherPointer) {
  EXPECT_FALSE(FreeLargeBlock(nullptr));
  int local = 0;
  EXPECT_FALSE(FreeLargeBlock(&local));
  void* small = std::malloc(64);
  EXPECT_FALSE(FreeLargeBlock(small));
  std::free(small);

  auto* block = static_cast<unsigned char*>(AllocateLargeBlock(std::size_t{4} << 20));
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(FreeLargeBlock(block + 1));
  EXPECT_FALSE(FreeLargeBlock(block + LargeBlockAlignment));  // aligned, but inside the block
  EXPECT_TRUE(FreeLargeBlock(block));
  EXPECT_FALSE(FreeLargeBlock(block));  // already given back
}

// Each test starts with no cached block, so reuse is predictable.
class LargeBlockCache : public ::testing::Test {
 protected:
  void SetUp() override { ReleaseCachedLargeBlocks(); }
  void TearDown() override { ReleaseCachedLargeBlocks(); }
};

TEST_F(LargeBlockCache, AFreedBlockServesTheNextRequestThatFits) {
  void* two = AllocateLargeBlock(std::size_t{2} << 20);
  void* four = AllocateLargeBlock(std::size_t{3} << 20);  // rounded up to 4 MiB
  ASSERT_NE(two, nullptr);
  ASSERT_NE(four, nullptr);
  ASSERT_TRUE(FreeLargeBlock(four));
  ASSERT_TRUE(FreeLargeBlock(two));

  void* larger = AllocateLargeBlock(std::size_t{5} << 20);  // fits neither: a new block
  EXPECT_NE(larger, two);
  EXPECT_NE(larger, four);
  EXPECT_EQ(AllocateLargeBlock(std::size_t{3} << 20), four);  // the only fit
  EXPECT_EQ(AllocateLargeBlock(1), two);
  EXPECT_TRUE(FreeLargeBlock(larger));
  EXPECT_TRUE(FreeLargeBlock(four));
  EXPECT_TRUE(FreeLargeBlock(two));
}

TEST_F(LargeBlockCache, TheSmallestFitIsTaken) {
  void* four = AllocateLargeBlock(std::size_t{4} << 20);
  void* two = AllocateLargeBlock(std::size_t{2} << 20);
  ASSERT_TRUE(FreeLargeBlock(four));
  ASSERT_TRUE(FreeLargeBlock(two));
  EXPECT_EQ(AllocateLargeBlock(LargeBlockThreshold), two);
  EXPECT_EQ(AllocateLargeBlock(LargeBlockThreshold), four);
  EXPECT_TRUE(FreeLargeBlock(two));
  EXPECT_TRUE(FreeLargeBlock(four));
}

TEST_F(LargeBlockCache, BlocksBeyondTheCacheBoundAreGivenBack) {
  // A block larger than the whole cache is never kept; the cache keeps the
  // blocks freed last when more are freed than it holds.
  void* huge = AllocateLargeBlock(LargeBlockCacheBytes + 1);
  ASSERT_NE(huge, nullptr);
  ASSERT_TRUE(FreeLargeBlock(huge));
  EXPECT_FALSE(FreeLargeBlock(huge));

  void* half1 = AllocateLargeBlock(LargeBlockCacheBytes / 2);
  void* half2 = AllocateLargeBlock(LargeBlockCacheBytes / 2);
  void* small = AllocateLargeBlock(1);
  ASSERT_TRUE(FreeLargeBlock(small));
  ASSERT_TRUE(FreeLargeBlock(half1));
  ASSERT_TRUE(FreeLargeBlock(half2));  // the small block makes room
  void* reused = AllocateLargeBlock(1);
  EXPECT_TRUE(reused == half1 || reused == half2);  // the small block is gone
  EXPECT_TRUE(FreeLargeBlock(reused));
}

TEST_F(LargeBlockCache, FullSlotsRefuseUntilABlockIsGivenBack) {
  // Untouched blocks cost address space only.
  std::vector<void*> blocks;
  for (std::size_t i = 0; i <= LargeBlockSlots; ++i) {
    void* block = AllocateLargeBlock(LargeBlockAlignment);
    if (block == nullptr) break;
    blocks.push_back(block);
  }
  ASSERT_FALSE(blocks.empty());
  EXPECT_LE(blocks.size(), LargeBlockSlots);
  EXPECT_EQ(AllocateLargeBlock(LargeBlockAlignment), nullptr);

  // operator new still serves large requests, from malloc.
  auto* fallback = new char[LargeBlockThreshold];
  fallback[LargeBlockThreshold - 1] = 1;
  delete[] fallback;

  ASSERT_TRUE(FreeLargeBlock(blocks.back()));
  blocks.pop_back();
  void* block = AllocateLargeBlock(LargeBlockAlignment);
  EXPECT_NE(block, nullptr);
  blocks.push_back(block);
  for (void* b : blocks) EXPECT_TRUE(FreeLargeBlock(b));
}

TEST(LargeBlocks, GrowingAndCopiedTextsKeepTheirContents) {
  Text text;
  for (std::int32_t i = 0; i < 3'000'000; ++i) text.push_back(static_cast<char16_t>(i % 65521));
  Text copy = text;
  text += copy;
  ASSERT_EQ(text.size(), 6'000'000u);
  for (std::size_t i : {std::size_t{0}, std::size_t{123456}, std::size_t{2'999'999}, std::size_t{5'999'999}}) {
    EXPECT_EQ(text[i], static_cast<char16_t>((i % 3'000'000) % 65521)) << i;
  }
  copy.clear();
  copy.shrink_to_fit();
  EXPECT_TRUE(copy.empty());
}

}  // namespace
