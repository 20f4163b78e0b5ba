// The label index (LabelIndex.h): open addressing with linear probing over
// 32-byte slots.
#include "assembler/LabelIndex.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MACHINE_BUILD {
namespace {

constexpr std::size_t ShortNameLength = 16;
constexpr std::uint32_t EmptySlot = 0xffffffffu;     // the Entry of an empty slot
constexpr std::uint32_t LongName = 0x80000000u;      // set in Length for a name not held as bytes
constexpr std::size_t FirstSlotCount = 1024;

// The hash of a name: its length spread by the 64-bit golden ratio, then a
// short name's two words mixed in with the multipliers of MurmurHash3
// (x64, 128 bits), or a long name's codes folded in as by 64-bit FNV-1a,
// and the whole passed through MurmurHash3's 64-bit finaliser.
constexpr std::uint64_t GoldenRatio64 = 0x9e3779b97f4a7c15ull;
constexpr std::uint64_t FirstWordMultiplier = 0x87c37b91114253d5ull;
constexpr std::uint64_t SecondWordMultiplier = 0x4cf5ad432745937full;
constexpr std::uint64_t SecondWordOffset = 0x52dce729u;
constexpr std::uint64_t FnvPrime64 = 1099511628211ull;
constexpr std::uint64_t FinaliserMultiplier1 = 0xff51afd7ed558ccdull;
constexpr std::uint64_t FinaliserMultiplier2 = 0xc4ceb9fe1a85ec53ull;
constexpr int FinaliserShift = 33;

// 32 bytes. A large index starts on a page boundary (it is a large block
// of the programs' operator new), so no slot straddles two cache lines.
struct LabelSlot {
  std::uint32_t Hash = 0;
  std::uint32_t Length = 0;  // the name's length, with LongName set for a long name
  IndexedLabel Label{EmptySlot, 0};
  union {
    std::uint64_t Words[2] = {0, 0};  // a short name's codes as bytes, zero-padded
    const char16_t* Name;             // a long name's codes, where they were entered
  };
};

// A lower-cased name ready for the index: a short one held whole in Words,
// any other compared through Name.
struct LabelKey {
  TextView Name;
  std::uint32_t Length = 0;  // as in LabelSlot
  std::uint32_t Hash = 0;
  std::uint64_t Words[2] = {0, 0};
};

std::vector<LabelSlot> Slots;  // empty, or a power of two long
std::size_t UsedSlots = 0;
Text LoweredName;              // the lower-cased form of a long name being looked up

void HashKey(LabelKey& key, std::size_t length) {
  std::uint64_t hash = length * GoldenRatio64;
  if ((key.Length & LongName) == 0) {
    hash ^= key.Words[0] * FirstWordMultiplier;
    hash ^= (key.Words[1] + SecondWordOffset) * SecondWordMultiplier;
  } else {
    for (const char16_t code : key.Name) hash = (hash ^ code) * FnvPrime64;
  }
  hash ^= hash >> FinaliserShift;
  hash *= FinaliserMultiplier1;
  hash ^= hash >> FinaliserShift;
  hash *= FinaliserMultiplier2;
  hash ^= hash >> FinaliserShift;
  key.Hash = static_cast<std::uint32_t>(hash);
}

// Packs sixteen codes (a name padded with zeros) into key.Words when every
// one is below 256. Every definition and reference comes through here:
// measured with bench/callgrind.py --assembly against the loop below, the
// SSE2 form takes 7% fewer host instructions on the labels-and-references
// source (82.1 against 87.9 a source byte) and 5% on the ordinary source.
bool PackShortName(const char16_t* codes, LabelKey& key) {
#if defined(__SSE2__)
  const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
  const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 8));
  const __m128i wide = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xff00)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xffff) return false;
  const __m128i bytes = _mm_packus_epi16(low, high);
  std::memcpy(key.Words, &bytes, sizeof key.Words);
#else
  unsigned char bytes[ShortNameLength];
  for (std::size_t i = 0; i < ShortNameLength; ++i) {
    if (codes[i] >= 256) return false;
    bytes[i] = static_cast<unsigned char>(codes[i]);
  }
  std::memcpy(key.Words, bytes, sizeof key.Words);
#endif
  return true;
}

// The key of a lower-cased name. padded holds the name's codes followed by
// zeros up to 16 codes when it is that short, and is nullptr otherwise.
LabelKey MakeKey(TextView name, const char16_t* padded) {
  LabelKey key;
  key.Name = name;
  key.Length = static_cast<std::uint32_t>(name.size());
  if (padded == nullptr || !PackShortName(padded, key)) key.Length |= LongName;
  HashKey(key, name.size());
  return key;
}

LabelKey KeyOf(TextView name) {
  if (name.size() > ShortNameLength) return MakeKey(name, nullptr);
  char16_t padded[ShortNameLength] = {};
  std::copy(name.begin(), name.end(), padded);
  return MakeKey(name, padded);
}

bool SlotHolds(const LabelSlot& slot, const LabelKey& key) {
  if (slot.Hash != key.Hash || slot.Length != key.Length) return false;
  if ((key.Length & LongName) == 0) return slot.Words[0] == key.Words[0] && slot.Words[1] == key.Words[1];
  return TextView(slot.Name, key.Name.size()) == key.Name;
}

// The slot that holds the key's name, or the empty slot where it would go.
LabelSlot& FindSlot(const LabelKey& key) {
  const std::size_t mask = Slots.size() - 1;
  for (std::size_t i = key.Hash & mask;; i = (i + 1) & mask) {
    LabelSlot& slot = Slots[i];
    if (slot.Label.Entry == EmptySlot || SlotHolds(slot, key)) return slot;
  }
}

const IndexedLabel* Find(const LabelKey& key) {
  if (Slots.empty()) return nullptr;
  const LabelSlot& slot = FindSlot(key);
  return slot.Label.Entry == EmptySlot ? nullptr : &slot.Label;
}

}  // namespace

const IndexedLabel* FindLabel(TextView name) { return Find(KeyOf(name)); }

const IndexedLabel* FindLabelLowering(TextView name) {
  if (name.size() <= ShortNameLength) {
    // Padded first and lower-cased in place: the zeros stay zeros.
    char16_t padded[ShortNameLength] = {};
    std::copy(name.begin(), name.end(), padded);
    LowerTextInto(TextView(padded, ShortNameLength), padded);
    return Find(MakeKey(TextView(padded, name.size()), padded));
  }
  LoweredName.resize(name.size());
  LowerTextInto(name, LoweredName.data());
  return Find(KeyOf(LoweredName));
}

void ReserveLabelIndex(std::size_t names) {
  if (names * 2 <= Slots.size()) return;
  std::size_t size = Slots.empty() ? FirstSlotCount : Slots.size() * 2;
  while (names * 2 > size) size *= 2;
  std::vector<LabelSlot> old = std::move(Slots);
  Slots.assign(size, LabelSlot{});
  const std::size_t mask = size - 1;
  for (const LabelSlot& slot : old) {
    if (slot.Label.Entry == EmptySlot) continue;
    std::size_t i = slot.Hash & mask;
    while (Slots[i].Label.Entry != EmptySlot) i = (i + 1) & mask;
    Slots[i] = slot;
  }
}

void EnterLabel(TextView name, std::uint32_t entry, std::int32_t value) {
  if ((UsedSlots + 1) * 2 > Slots.size()) ReserveLabelIndex(UsedSlots + 1);
  const LabelKey key = KeyOf(name);
  LabelSlot& slot = FindSlot(key);
  if (slot.Label.Entry != EmptySlot) return;
  slot.Hash = key.Hash;
  slot.Length = key.Length;
  slot.Label = IndexedLabel{entry, value};
  if ((key.Length & LongName) == 0) {
    slot.Words[0] = key.Words[0];
    slot.Words[1] = key.Words[1];
  } else {
    slot.Name = name.data();
  }
  ++UsedSlots;
}

void ClearLabelIndex() {
  Slots.clear();
  UsedSlots = 0;
  LoweredName.clear();
}

}  // namespace MACHINE_BUILD
