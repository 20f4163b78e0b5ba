// The label table: label directives, inline labels and label references.
//
// LabelTable keeps every entry in the order it was added, repeated names
// included; the first entry of a name is the one that counts. The label
// index (LabelIndex.h) finds that entry by name: it is brought up to date
// at the first look-up after entries were added. A reference is
// lower-cased by the index without a copy of its own.
#include <algorithm>
#include <memory>

#include "assembler/Assembler.h"
#include "assembler/LabelIndex.h"
#include "driver/MachineState.h"
#include "services/Console.h"

namespace MACHINE_BUILD {

std::vector<LabelEntry> LabelTable;

namespace {

// LabelTable[0] to LabelTable[IndexedEntries - 1] are in the index. Pass 0
// only adds entries and pass 1 only looks names up, so the index is built
// at the first look-up after an addition, in one go and at its final size.
std::size_t IndexedEntries = 0;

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
    // Left uninitialised, as make_unique_for_overwrite would (which not
    // every standard library has yet).
    NameChunks.push_back(std::unique_ptr<char16_t[]>(new char16_t[codes]));
    NameChunkFree = NameChunks.back().get();
    NameChunkLeft = codes;
  }
  char16_t* stored = NameChunkFree;
  NameChunkFree += length;
  NameChunkLeft -= length;
  return stored;
}

// Enters the entries added since the last look-up into the index.
void UpdateIndex() {
  if (IndexedEntries == LabelTable.size()) return;
  if (IndexedEntries > LabelTable.size()) {  // the table was emptied without ClearLabels
    ClearLabelIndex();
    IndexedEntries = 0;
  }
  ReserveLabelIndex(LabelTable.size());
  for (; IndexedEntries < LabelTable.size(); ++IndexedEntries) {
    const LabelEntry& entry = LabelTable[IndexedEntries];
    EnterLabel(entry.Name, static_cast<std::uint32_t>(IndexedEntries), entry.Value);
  }
}

}  // namespace

void ClearLabels() {
  LabelTable.clear();
  ClearLabelIndex();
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
  LowerTextInto(trimmed, stored);
  LabelTable.push_back(LabelEntry{TextView(stored, trimmed.size()), value, CurrentLineNumber});
}

std::size_t FirstLabelEntry(TextView name) {
  UpdateIndex();
  const IndexedLabel* label = FindLabel(name);
  return label == nullptr ? NoLabel : label->Entry;
}

const std::int32_t* LookupLabel(TextView name) {
  UpdateIndex();
  const IndexedLabel* label = FindLabel(name);
  return label == nullptr ? nullptr : &label->Value;
}

std::int32_t DefinitionValue(TextView valueText) {
  if (!valueText.empty() && valueText.front() == u'[') {
    return TextToInt(ScanToDelimiter(valueText, 2, u']'));
  }
  return CharCode(valueText);
}

namespace {

// The facts of a definition, given its name and value as views into
// CurrentLine: in pass 0 a value of which a bare character counts where a
// number may have been meant; in pass 1 the source map's entry for the cell
// of a "name = value" definition, at PC.
void RecordDefinition(TextView name, TextView valueText, bool variable) {
  if (CurrentPass == 0) {
    if (valueText.empty() || valueText.front() == u'[') return;
    const char16_t lead = valueText.front();
    if (valueText.size() == 1 && (lead < u'0' || lead > u'9')) return;
    BareDefinitionValues.push_back(DefinitionFact{CurrentLineNumber, Text(TrimmedView(name)), Text(valueText), variable});
  } else if (variable && !CellSources.empty()) {
    const std::int64_t column = CurrentLineIndent + (valueText.data() - CurrentLine.data()) + 1;
    CellSources[ReducePosition(PC)] = CurrentCellSource(column, true);
  }
}

}  // namespace

namespace {

// The tokens of a label directive, given the line after its "$" (a view
// into CurrentLine), where its comment starts (length) and its first "="
// and ":" (npos: none): "$name", the value, the comment. An "=" makes it a
// variable, as AssembleLabelDirective takes it.
void RecordLabelDirective(TextView rest, std::size_t length, std::size_t equals, std::size_t colon) {
  const TextView definition = rest.substr(0, length);
  const bool variable = equals != TextView::npos;
  const std::size_t separator = variable ? equals : colon;
  const TextView name = TrimmedView(definition.substr(0, separator));
  const TextView line = CurrentLine;
  const std::size_t nameEnd = name.empty() ? 1 : static_cast<std::size_t>(name.data() + name.size() - line.data());
  RecordSourceToken(TokenKind::LabelDirective, line.substr(0, nameEnd), -1, name);
  if (separator < length) {
    const TextView value = TrimmedView(definition.substr(separator + 1));
    RecordSourceToken(TokenKind::DefinitionValue, value, variable ? static_cast<std::int32_t>(ReducePosition(PC)) : -1);
  }
  if (length < rest.size()) RecordSourceToken(TokenKind::Comment, rest.substr(length), -1);
}

}  // namespace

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
  if (RecordSourceFacts && CurrentPass == 1) RecordLabelDirective(rest, length, equals, colon);

  if (equals != TextView::npos && colon != TextView::npos) {
    ReportAssemblyError(AssemblyMessageKind::BothDefinitionMarks,
                        u"ERROR: \"=\" and \":\" both found within the same label definition.");
  }
  if (equals != TextView::npos) {
    // name = value: the value goes into the cell at PC, which the label names.
    const TextView valueText = TrimmedView(definition.substr(equals + 1));
    // Stored in both passes, unlike the cells of code lines: pass 0's
    // overflow report shows it, and a missing "]" is reported twice.
    MemoryAt(PC) = ToCell(DefinitionValue(valueText));
    if (CurrentPass == 0) AddLabel(definition.substr(0, equals), PC);
    if (RecordSourceFacts) RecordDefinition(definition.substr(0, equals), valueText, true);
    PC = WrapAdd(PC, 1);
  } else if (colon != TextView::npos) {
    // name: value: the label names the value itself; its cell is passed over.
    if (CurrentPass == 0) {
      const TextView valueText = TrimmedView(definition.substr(colon + 1));
      AddLabel(definition.substr(0, colon), DefinitionValue(valueText));
      if (RecordSourceFacts) {
        ConstantFacts.push_back(ConstantFact{CurrentLineNumber, LabelTable.size() - 1, Text(valueText)});
        RecordDefinition(definition.substr(0, colon), valueText, false);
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

std::size_t AssembleLabelToken(TextView body) {
  // Lower-casing leaves a "$" as it is, so the kind of token shows before it.
  const TextView trimmed = TrimmedView(body);
  if (!trimmed.empty() && trimmed.front() == u'$') {
    if (CurrentPass == 0) AddLabel(trimmed.substr(1), PC);
    return NoLabel;
  }
  std::size_t entry = NoLabel;
  if (CurrentPass == 1) {
    UpdateIndex();
    if (const IndexedLabel* label = FindLabelLowering(trimmed)) {
      MemoryAt(PC) = ToCell(label->Value);
      entry = label->Entry;
      if (RecordSourceFacts) RecordForwardConstantReference(label->Entry);
    } else {
      MemoryAt(PC) = 0;
      const Text name = LowerText(trimmed);
      ReportAssemblyErrorAtCode(AssemblyMessageKind::UndefinedLabel,
                                u"ERROR: Undefined label " + name + u" referenced. Substituting 0 instead.",
                                body.data() - 1, name);
    }
  }
  PC = WrapAdd(PC, 1);
  return entry;
}

}  // namespace MACHINE_BUILD
