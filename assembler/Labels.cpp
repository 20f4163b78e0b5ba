// The label table: label directives, inline labels and label references.
//
// LabelTable keeps every entry in the order it was added, repeated names
// included. Beside it stands a hash index of the first entry of each name,
// the one that counts: open addressing over a power-of-two array of
// (hash, entry) slots, so a look-up costs one probe sequence and one name
// comparison, and takes a view of the name without copying it.
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

std::vector<LabelEntry> LabelTable;

namespace {

struct LabelSlot {
  std::uint64_t Hash = 0;
  std::size_t Entry = NoLabel;  // index in LabelTable, NoLabel when empty
};

std::vector<LabelSlot> LabelSlots;  // empty, or a power of two long
std::size_t LabelSlotsUsed = 0;

std::uint64_t HashName(TextView name) {
  // FNV-1a over the codes, then mixed so that the low bits, which pick the
  // slot, depend on every code.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char16_t code : name) hash = (hash ^ code) * 1099511628211ull;
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdull;
  hash ^= hash >> 33;
  return hash;
}

// The slot that holds name, or the empty slot where it would go.
std::size_t FindSlot(TextView name, std::uint64_t hash) {
  const std::size_t mask = LabelSlots.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const LabelSlot& slot = LabelSlots[i];
    if (slot.Entry == NoLabel || (slot.Hash == hash && LabelTable[slot.Entry].Name == name)) return i;
  }
}

// Keeps the index at most half full.
void GrowSlotsFor(std::size_t used) {
  if (used * 2 <= LabelSlots.size()) return;
  std::vector<LabelSlot> old = std::move(LabelSlots);
  LabelSlots.assign(old.empty() ? 1024 : old.size() * 2, LabelSlot{});
  const std::size_t mask = LabelSlots.size() - 1;
  for (const LabelSlot& slot : old) {
    if (slot.Entry == NoLabel) continue;
    std::size_t i = slot.Hash & mask;
    while (LabelSlots[i].Entry != NoLabel) i = (i + 1) & mask;
    LabelSlots[i] = slot;
  }
}

}  // namespace

void ClearLabels() {
  LabelTable.clear();
  LabelSlots.clear();
  LabelSlotsUsed = 0;
}

void AddLabel(TextView name, std::int32_t value) {
  Text key = TrimText(LowerText(name));
  GrowSlotsFor(LabelSlotsUsed + 1);
  const std::uint64_t hash = HashName(key);
  LabelSlot& slot = LabelSlots[FindSlot(key, hash)];
  if (slot.Entry == NoLabel) {
    slot = LabelSlot{hash, LabelTable.size()};
    ++LabelSlotsUsed;
  }
  LabelTable.push_back(LabelEntry{std::move(key), value, CurrentLineNumber});
}

std::size_t FirstLabelEntry(TextView name) {
  if (LabelSlots.empty()) return NoLabel;
  return LabelSlots[FindSlot(name, HashName(name))].Entry;
}

const std::int32_t* LookupLabel(TextView name) {
  const std::size_t entry = FirstLabelEntry(name);
  return entry == NoLabel ? nullptr : &LabelTable[entry].Value;
}

std::int32_t DefinitionValue(TextView valueText) {
  if (!valueText.empty() && valueText.front() == u'[') {
    return TextToInt(ScanToDelimiter(valueText, 2, u']'));
  }
  return CharCode(valueText);
}

void AssembleLabelDirective(TextView rest) {
  // A trailing comment is no part of the definition.
  const std::int32_t comment = FindText(rest, u"//", 1);
  const TextView definition = comment > 0 ? rest.substr(0, static_cast<std::size_t>(comment) - 1) : rest;
  const std::size_t equals = definition.find(u'=');
  const std::size_t colon = definition.find(u':');

  if (equals != TextView::npos && colon != TextView::npos) {
    ReportAssemblyError(u"ERROR: \"=\" and \":\" both found within the same label definition.");
  }
  if (equals != TextView::npos) {
    // name = value: the value goes into the cell at PC, which the label names.
    const Text name = TrimText(definition.substr(0, equals));
    const Text valueText = TrimText(definition.substr(equals + 1));
    MemoryAt(PC) = ToCell(DefinitionValue(valueText));
    if (CurrentPass == 0) AddLabel(name, PC);
    PC = WrapAdd(PC, 1);
  } else if (colon != TextView::npos) {
    // name: value: the label names the value itself; its cell is passed over.
    if (CurrentPass == 0) {
      const Text name = TrimText(definition.substr(0, colon));
      const Text valueText = TrimText(definition.substr(colon + 1));
      AddLabel(name, DefinitionValue(valueText));
      if (RecordSourceFacts) {
        SourceFacts.push_back(SourceFact{SourceFactKind::Constant, CurrentLineNumber, LabelTable.back().Name,
                                         valueText, LabelTable.size() - 1, 0, 0});
      }
    }
    PC = WrapAdd(PC, 1);
  } else if (CurrentPass == 0) {
    AddLabel(definition, PC);
  }
}

void AssembleLabelToken(TextView body) {
  const Text name = LowerText(TrimText(body));
  if (!name.empty() && name.front() == u'$') {
    if (CurrentPass == 0) AddLabel(TrimText(TextView(name).substr(1)), PC);
    return;
  }
  if (CurrentPass == 1) {
    if (RecordSourceFacts) SourceFacts.push_back(SourceFact{SourceFactKind::Reference, CurrentLineNumber, name, {}, 0, 0, 0});
    if (const std::int32_t* value = LookupLabel(name)) {
      MemoryAt(PC) = ToCell(*value);
    } else {
      MemoryAt(PC) = 0;
      ReportAssemblyError(u"ERROR: Undefined label " + name + u" referenced. Substituting 0 instead.");
    }
  }
  PC = WrapAdd(PC, 1);
}

}  // namespace MACHINE_BUILD
