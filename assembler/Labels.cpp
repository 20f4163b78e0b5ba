// The label table: label directives, inline labels and label references.
//
// LabelTable keeps every entry in the order it was added, repeated names
// included. Beside it stands a hash index of the first entry of each name,
// the one that counts: open addressing over a power-of-two array of slots
// of 32 bytes. A slot holds the name's hash and length, the index and value
// of its entry, and, for a name of at most 16 characters of codes below
// 256, the name itself as bytes. A look-up of such a name therefore reads
// one slot and nothing else: neither the table entry nor the name's own
// storage. A reference is lower-cased into one reused buffer, so it copies
// nothing.
#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

std::vector<LabelEntry> LabelTable;

namespace {

constexpr std::size_t ShortNameLength = 16;
constexpr std::uint32_t EmptySlot = 0xffffffffu;

// 32 bytes. A large index starts on a page boundary (it is a large block
// of the programs' operator new), so no slot straddles two cache lines.
struct LabelSlot {
  std::uint32_t Hash = 0;
  std::uint32_t Length = 0;
  std::uint32_t Entry = EmptySlot;  // index in LabelTable, EmptySlot when empty
  std::int32_t Value = 0;           // the value of that entry
  std::uint64_t Words[2] = {0, 0};  // a short name's codes as bytes, zero-padded
};

// A lower-cased name ready for the index. A short name is held whole in
// Words (its codes as bytes, zero-padded); any other is compared through
// Name.
struct LabelKey {
  TextView Name;
  std::uint32_t Length = 0;
  std::uint32_t Hash = 0;
  bool Short = false;
  std::uint64_t Words[2] = {0, 0};
};

std::vector<LabelSlot> LabelSlots;  // empty, or a power of two long
// LabelTable[0] to LabelTable[IndexedEntries - 1] are in the index. Pass 0
// only adds entries and pass 1 only looks names up, so the index is built
// at the first look-up after an addition, in one go and at its final size.
std::size_t IndexedEntries = 0;

// The lower-cased name of a reference that is not short; its storage is
// reused.
Text LoweredName;

// The names of LabelTable, side by side in chunks that never move, so
// each entry's Name stays valid until ClearLabels; a table of 200,000
// labels costs a few allocations instead of one a name. Chunks double from
// 2 KiB up to 2 MiB (one huge page).
constexpr std::size_t FirstNameChunkCodes = 1024;
constexpr std::size_t LargestNameChunkCodes = std::size_t{1} << 20;
std::vector<std::unique_ptr<char16_t[]>> NameChunks;
char16_t* NameChunkFree = nullptr;
std::size_t NameChunkLeft = 0;

// Room for a name of length codes.
char16_t* NameStorage(std::size_t length) {
  if (length > NameChunkLeft) {
    const std::size_t doubled = std::min(FirstNameChunkCodes << std::min<std::size_t>(NameChunks.size(), 10),
                                         LargestNameChunkCodes);
    const std::size_t codes = std::max(length, doubled);
    NameChunks.push_back(std::make_unique_for_overwrite<char16_t[]>(codes));
    NameChunkFree = NameChunks.back().get();
    NameChunkLeft = codes;
  }
  char16_t* stored = NameChunkFree;
  NameChunkFree += length;
  NameChunkLeft -= length;
  return stored;
}

// LowerChar of every code below 256.
struct ByteLowering {
  char16_t Codes[256];
  ByteLowering() {
    for (int code = 0; code < 256; ++code) Codes[code] = LowerChar(static_cast<char16_t>(code));
  }
};

// LowerText of name into lowered, which holds name.size() codes.
void LowerInto(TextView name, char16_t* lowered) {
  static const ByteLowering lowering;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t code = name[i];
    lowered[i] = code < 256 ? lowering.Codes[code] : LowerChar(code);
  }
}

void HashKey(LabelKey& key) {
  std::uint64_t hash = key.Length * 0x9e3779b97f4a7c15ull;
  if (key.Short) {
    hash ^= key.Words[0] * 0x87c37b91114253d5ull;
    hash ^= (key.Words[1] + 0x52dce729u) * 0x4cf5ad432745937full;
  } else {
    for (const char16_t code : key.Name) hash = (hash ^ code) * 1099511628211ull;
  }
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ull;
  hash ^= hash >> 33;
  key.Hash = static_cast<std::uint32_t>(hash);
}

// Packs sixteen codes (a name padded with zeros) into key.Words when every
// one is below 256.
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

// The key of a name that is already lower-cased.
LabelKey KeyOf(TextView name) {
  LabelKey key;
  key.Name = name;
  key.Length = static_cast<std::uint32_t>(name.size());
  if (name.size() <= ShortNameLength) {
    char16_t codes[ShortNameLength] = {};
    std::copy(name.begin(), name.end(), codes);
    key.Short = PackShortName(codes, key);
  }
  HashKey(key);
  return key;
}

// LowerText of a name of at most 16 codes, all below 128, into lowered
// (padded with zeros), eight codes a step; false for any other name.
bool LowerShortName(TextView name, char16_t* lowered) {
#if defined(__SSE2__)
  if (name.size() > ShortNameLength) return false;
  char16_t codes[ShortNameLength] = {};
  std::copy(name.begin(), name.end(), codes);
  __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes));
  __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + 8));
  const __m128i wide = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(static_cast<short>(0xff80)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(wide, _mm_setzero_si128())) != 0xffff) return false;
  // "A" to "Z" gain 32; every other code below 128 stays.
  const __m128i beforeA = _mm_set1_epi16(u'A' - 1);
  const __m128i afterZ = _mm_set1_epi16(u'Z' + 1);
  const __m128i toSmall = _mm_set1_epi16(32);
  low = _mm_add_epi16(low, _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(low, beforeA), _mm_cmplt_epi16(low, afterZ)), toSmall));
  high = _mm_add_epi16(high, _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi16(high, beforeA), _mm_cmplt_epi16(high, afterZ)), toSmall));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lowered), low);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lowered + 8), high);
  return true;
#else
  (void)name;
  (void)lowered;
  return false;
#endif
}

// The key of LowerText of name. A short name of codes below 128 is
// lower-cased without a copy; any other goes through LoweredName.
LabelKey LoweredKeyOf(TextView name) {
  char16_t lowered[ShortNameLength];
  if (LowerShortName(name, lowered)) {
    LabelKey key;
    key.Length = static_cast<std::uint32_t>(name.size());
    key.Short = PackShortName(lowered, key);
    HashKey(key);
    return key;
  }
  LoweredName.resize(name.size());
  LowerInto(name, LoweredName.data());
  return KeyOf(LoweredName);
}

bool SlotHolds(const LabelSlot& slot, const LabelKey& key) {
  if (slot.Hash != key.Hash || slot.Length != key.Length) return false;
  if (key.Short) return slot.Words[0] == key.Words[0] && slot.Words[1] == key.Words[1];
  return LabelTable[slot.Entry].Name == key.Name;
}

// The slot that holds the key's name, or the empty slot where it would go.
LabelSlot& FindSlot(const LabelKey& key) {
  const std::size_t mask = LabelSlots.size() - 1;
  for (std::size_t i = key.Hash & mask;; i = (i + 1) & mask) {
    LabelSlot& slot = LabelSlots[i];
    if (slot.Entry == EmptySlot || SlotHolds(slot, key)) return slot;
  }
}

// Makes room for entries names, keeping the index at most half full.
void GrowSlotsFor(std::size_t names) {
  if (names * 2 <= LabelSlots.size()) return;
  std::size_t size = LabelSlots.empty() ? 1024 : LabelSlots.size() * 2;
  while (names * 2 > size) size *= 2;
  std::vector<LabelSlot> old = std::move(LabelSlots);
  LabelSlots.assign(size, LabelSlot{});
  const std::size_t mask = size - 1;
  for (const LabelSlot& slot : old) {
    if (slot.Entry == EmptySlot) continue;
    std::size_t i = slot.Hash & mask;
    while (LabelSlots[i].Entry != EmptySlot) i = (i + 1) & mask;
    LabelSlots[i] = slot;
  }
}

// Enters the entries added since the last look-up; the first entry of
// each name gets the slot.
void UpdateIndex() {
  if (IndexedEntries == LabelTable.size()) return;
  if (IndexedEntries > LabelTable.size()) {  // the table was emptied without ClearLabels
    LabelSlots.clear();
    IndexedEntries = 0;
  }
  GrowSlotsFor(LabelTable.size());
  for (; IndexedEntries < LabelTable.size(); ++IndexedEntries) {
    const LabelEntry& entry = LabelTable[IndexedEntries];
    const LabelKey key = KeyOf(entry.Name);
    LabelSlot& slot = FindSlot(key);
    if (slot.Entry != EmptySlot) continue;
    slot.Hash = key.Hash;
    slot.Length = static_cast<std::uint32_t>(entry.Name.size());
    slot.Entry = static_cast<std::uint32_t>(IndexedEntries);
    slot.Value = entry.Value;
    slot.Words[0] = key.Words[0];
    slot.Words[1] = key.Words[1];
  }
}

const LabelSlot* FindLabelSlot(const LabelKey& key) {
  UpdateIndex();
  if (LabelSlots.empty()) return nullptr;
  const LabelSlot& slot = FindSlot(key);
  return slot.Entry == EmptySlot ? nullptr : &slot;
}

}  // namespace

void ClearLabels() {
  LabelTable.clear();
  LabelSlots.clear();
  IndexedEntries = 0;
  NameChunks.clear();
  NameChunkFree = nullptr;
  NameChunkLeft = 0;
}

void AddLabel(TextView name, std::int32_t value) {
  // Lower-casing gives no code of 32 or less and takes none away, so the
  // name may be trimmed first.
  const TextView trimmed = TrimmedView(name);
  char16_t* stored = NameStorage(trimmed.size());
  char16_t lowered[ShortNameLength];
  if (LowerShortName(trimmed, lowered)) {
    std::copy(lowered, lowered + trimmed.size(), stored);
  } else {
    LowerInto(trimmed, stored);
  }
  LabelTable.push_back(LabelEntry{TextView(stored, trimmed.size()), value, CurrentLineNumber});
}

std::size_t FirstLabelEntry(TextView name) {
  const LabelSlot* slot = FindLabelSlot(KeyOf(name));
  return slot == nullptr ? NoLabel : slot->Entry;
}

const std::int32_t* LookupLabel(TextView name) {
  const LabelSlot* slot = FindLabelSlot(KeyOf(name));
  return slot == nullptr ? nullptr : &slot->Value;
}

std::int32_t DefinitionValue(TextView valueText) {
  if (!valueText.empty() && valueText.front() == u'[') {
    return TextToInt(ScanToDelimiter(valueText, 2, u']'));
  }
  return CharCode(valueText);
}

void AssembleLabelDirective(TextView rest) {
  // A trailing comment is no part of the definition. The first "=" and
  // ":" before it are found on the way to it.
  std::size_t length = rest.size();
  std::size_t equals = TextView::npos;
  std::size_t colon = TextView::npos;
  for (std::size_t i = FindAnyOf(rest, 0, u'=', u':', u'/', u'/'); i < length;
       i = FindAnyOf(rest, i + 1, u'=', u':', u'/', u'/')) {
    const char16_t c = rest[i];
    if (c == u'=') {
      if (equals == TextView::npos) equals = i;
    } else if (c == u':') {
      if (colon == TextView::npos) colon = i;
    } else if (i + 1 < length && rest[i + 1] == u'/') {
      length = i;
    }
  }
  const TextView definition = rest.substr(0, length);

  if (equals != TextView::npos && colon != TextView::npos) {
    ReportAssemblyError(u"ERROR: \"=\" and \":\" both found within the same label definition.");
  }
  if (equals != TextView::npos) {
    // name = value: the value goes into the cell at PC, which the label names.
    const TextView valueText = TrimmedView(definition.substr(equals + 1));
    MemoryAt(PC) = ToCell(DefinitionValue(valueText));
    if (CurrentPass == 0) AddLabel(definition.substr(0, equals), PC);
    PC = WrapAdd(PC, 1);
  } else if (colon != TextView::npos) {
    // name: value: the label names the value itself; its cell is passed over.
    if (CurrentPass == 0) {
      const TextView valueText = TrimmedView(definition.substr(colon + 1));
      AddLabel(definition.substr(0, colon), DefinitionValue(valueText));
      if (RecordSourceFacts) {
        ConstantFacts.push_back(ConstantFact{CurrentLineNumber, LabelTable.size() - 1, Text(valueText)});
      }
    }
    PC = WrapAdd(PC, 1);
  } else if (CurrentPass == 0) {
    AddLabel(definition, PC);
  }
}

namespace {

// A reference in pass 1 to the label whose first entry is entry: kept when
// that entry is a constant defined further down. ConstantFacts are in the
// order of their entries.
void RecordForwardConstantReference(std::size_t entry) {
  if (LabelTable[entry].Line <= CurrentLineNumber) return;
  const auto constant =
      std::lower_bound(ConstantFacts.begin(), ConstantFacts.end(), entry,
                       [](const ConstantFact& fact, std::size_t wanted) { return fact.Entry < wanted; });
  if (constant == ConstantFacts.end() || constant->Entry != entry) return;
  ForwardConstantReferences.push_back(ReferenceFact{CurrentLineNumber, entry});
}

}  // namespace

void AssembleLabelToken(TextView body) {
  // Lower-casing leaves a "$" as it is, so the kind of token shows before it.
  const TextView trimmed = TrimmedView(body);
  if (!trimmed.empty() && trimmed.front() == u'$') {
    if (CurrentPass == 0) AddLabel(trimmed.substr(1), PC);
    return;
  }
  if (CurrentPass == 1) {
    if (const LabelSlot* slot = FindLabelSlot(LoweredKeyOf(trimmed))) {
      MemoryAt(PC) = ToCell(slot->Value);
      if (RecordSourceFacts) RecordForwardConstantReference(slot->Entry);
    } else {
      MemoryAt(PC) = 0;
      ReportAssemblyError(u"ERROR: Undefined label " + LowerText(trimmed) + u" referenced. Substituting 0 instead.");
    }
  }
  PC = WrapAdd(PC, 1);
}

}  // namespace MACHINE_BUILD
