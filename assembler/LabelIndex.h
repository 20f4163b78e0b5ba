// The label index: from a lower-cased label name to the entry of the label
// table that holds the name and that entry's value, in constant time.
//
// The label table (Labels.cpp) decides which entry a name stands for; the
// index only remembers the first one entered for each name. It is an open
// addressing hash table over a power-of-two array of 32-byte slots, kept at
// most half full. A slot holds the name's hash and length, the entry and
// its value, and, for a name of at most 16 codes all below 256, the name
// itself as bytes: a look-up of such a name reads one slot and nothing
// else. Any other name is compared through the storage it was entered
// with.
#pragma once

#include <cstdint>

#include "builds/Build.h"
#include "services/Text.h"

namespace MACHINE_BUILD {

struct IndexedLabel {
  std::uint32_t Entry;  // the entry's index in the label table
  std::int32_t Value;   // that entry's value
};

// The label entered as name (lower-cased), or nullptr when there is none.
// Valid until the next EnterLabel or ClearLabelIndex.
const IndexedLabel* FindLabel(TextView name);

// FindLabel of LowerText(name); a name of at most 16 codes is lower-cased
// on the stack, any other into a buffer the index reuses.
const IndexedLabel* FindLabelLowering(TextView name);

// Makes room for names names in all, so that entering that many does not
// grow the index step by step.
void ReserveLabelIndex(std::size_t names);

// Enters name (lower-cased) for entry with value, unless the name is in the
// index already: the first entry entered for a name keeps it. The codes of
// name must stay where they are until ClearLabelIndex.
void EnterLabel(TextView name, std::uint32_t entry, std::int32_t value);

// Empties the index.
void ClearLabelIndex();

}  // namespace MACHINE_BUILD
