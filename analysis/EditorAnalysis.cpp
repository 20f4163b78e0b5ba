// An editor's analysis of a source in one build: the source is assembled
// exactly as check assembles it (AssembleForReport, with the source facts
// and the tokens recorded), the image is walked as dump walks it, and each
// token's cell gets its role from that walk. The findings are check's.
#include "analysis/Analysis.h"
#include "analysis/ReportText.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"
#include "services/Files.h"

using namespace analysis;

namespace MACHINE_BUILD {
namespace {

// The editor's kinds follow the assembler's one for one.
static_assert(static_cast<int>(EditorTokenKind::Character) == static_cast<int>(TokenKind::Characters));
static_assert(static_cast<int>(EditorTokenKind::Bracket) == static_cast<int>(TokenKind::Bracket));
static_assert(static_cast<int>(EditorTokenKind::Reference) == static_cast<int>(TokenKind::Reference));
static_assert(static_cast<int>(EditorTokenKind::InlineLabel) == static_cast<int>(TokenKind::InlineLabel));
static_assert(static_cast<int>(EditorTokenKind::Comment) == static_cast<int>(TokenKind::Comment));
static_assert(static_cast<int>(EditorTokenKind::SpaceMark) == static_cast<int>(TokenKind::SpaceMark));
static_assert(static_cast<int>(EditorTokenKind::Origin) == static_cast<int>(TokenKind::Origin));
static_assert(static_cast<int>(EditorTokenKind::TextDirective) == static_cast<int>(TokenKind::TextDirective));
static_assert(static_cast<int>(EditorTokenKind::LabelDirective) == static_cast<int>(TokenKind::LabelDirective));
static_assert(static_cast<int>(EditorTokenKind::DefinitionValue) == static_cast<int>(TokenKind::DefinitionValue));

Opcode OpcodeAt(std::int64_t cell) { return DecodeChar(InstructionChar(ValueOf(MemoryAt(cell)))); }

bool Reached(const ExecutionWalk& walk, std::int64_t cell) {
  return walk.From[ReducePosition(cell)] != NotReached;
}

// The role of the cell token filled, from the walk; a cell that a later
// line filled again (the source map names another place) is Overwritten.
void SetRole(EditorToken& token, const ExecutionWalk& walk) {
  if (token.Cell < 0) return;
  const std::int64_t cell = token.Cell;
  token.Value = ValueOf(Memory[cell]);
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  if (source.Line != token.Line || source.Column != token.Column) {
    token.Role = CellRole::Overwritten;
    return;
  }
  if (Reached(walk, cell) && OpcodeAt(cell) != Opcode::None) {
    token.Role = CellRole::Instruction;
    return;
  }
  for (int k = 1; k <= 2; ++k) {
    const std::int64_t owner = ReducePosition(cell - k + MemorySize);
    if (!Reached(walk, owner)) continue;
    const Opcode op = OpcodeAt(owner);
    if (op == Opcode::None || InfoOf(op).OperandCount < k) continue;
    token.Role = CellRole::Operand;
    token.OperandNumber = static_cast<std::uint8_t>(k);
    token.Instruction = static_cast<std::int32_t>(owner);
    token.InstructionValue = ValueOf(Memory[owner]);
    return;
  }
  token.Role = Reached(walk, cell) ? CellRole::NoInstruction : CellRole::Data;
}

// The tokens of the source, a run of plain characters as one token a cell.
void CollectTokens(EditorAnalysis& analysis) {
  const ExecutionWalk walk = DumpWalk();
  std::vector<EditorToken>& tokens = analysis.Tokens;
  tokens.reserve(SourceTokens.size());
  for (const SourceToken& source : SourceTokens) {
    EditorToken token;
    token.Line = source.Line;
    token.Column = source.Column;
    token.Length = source.Length;
    token.Kind = static_cast<EditorTokenKind>(source.Kind);
    token.Unclosed = source.Unclosed;
    token.Cell = source.Cell;
    token.NameColumn = source.NameColumn;
    token.NameLength = source.NameLength;
    token.Label = source.Entry;
    if (source.Kind != TokenKind::Characters) {
      SetRole(token, walk);
      tokens.push_back(token);
      continue;
    }
    token.Length = 1;
    for (std::uint32_t k = 0; k < source.Length; ++k) {
      EditorToken cell = token;
      cell.Column = source.Column + k;
      cell.Cell = static_cast<std::int32_t>(ReducePosition(std::int64_t{source.Cell} + k));
      SetRole(cell, walk);
      tokens.push_back(cell);
    }
  }
}

void CollectLabels(EditorAnalysis& analysis) {
  std::vector<EditorLabel>& labels = analysis.Labels;
  labels.reserve(LabelTable.size());
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    labels.push_back(EditorLabel{TextToBytes(entry.Name), entry.Value, entry.Line, EditorLabelKind::Position,
                                 FirstLabelEntry(entry.Name) == i});
  }
  // A label directive followed by its value is a variable ("name = value",
  // which fills a cell) or a constant ("name: value").
  const std::vector<EditorToken>& tokens = analysis.Tokens;
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const EditorToken& token = tokens[i];
    if (token.Kind != EditorTokenKind::LabelDirective || token.Label >= labels.size()) continue;
    const EditorToken& next = tokens[i + 1];
    if (next.Kind != EditorTokenKind::DefinitionValue || next.Line != token.Line) continue;
    labels[token.Label].Kind = next.Cell >= 0 ? EditorLabelKind::Variable : EditorLabelKind::Constant;
  }
}

}  // namespace

void AnalyseForEditor(const SourceInput& source, EditorAnalysis& analysis) {
  analysis = EditorAnalysis{};
  analysis.CellBits = CellBits;
  analysis.MemorySize = MemorySize;
  CreateMemory();
  if (!AssembleForReport(source)) {
    Finding unreadable = UnreadableSource(source.Path);
    unreadable.Line = 1;
    analysis.Findings.push_back(std::move(unreadable));
    return;
  }
  CollectTokens(analysis);
  CollectLabels(analysis);
  analysis.Findings = CheckFindings();
  // The next analysis starts afresh; the memory of this one's facts goes.
  ResetAssemblerState();
}

}  // namespace MACHINE_BUILD
