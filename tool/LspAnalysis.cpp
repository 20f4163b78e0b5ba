// The language server's analysis of a source in one build: the source is
// assembled exactly as check assembles it (AssembleForReport, with the
// source facts and the tokens recorded), the image is walked as dump walks
// it, and each token's cell gets its role from that walk. The findings are
// check's: the assembler's messages at the column of the "[" or "|" they
// are about, and check's warnings at the token they name.
#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"
#include "tool/LspAnalysis.h"
#include "tool/ToolCommands.h"

using namespace tool;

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

// The tokens of one line.
std::pair<std::vector<EditorToken>::const_iterator, std::vector<EditorToken>::const_iterator> TokensOfLine(
    const EditorAnalysis& analysis, std::int64_t line) {
  const auto first = std::lower_bound(analysis.Tokens.begin(), analysis.Tokens.end(), line,
                                      [](const EditorToken& token, std::int64_t l) { return token.Line < l; });
  const auto last = std::upper_bound(first, analysis.Tokens.end(), line,
                                     [](std::int64_t l, const EditorToken& token) { return l < token.Line; });
  return {first, last};
}

// The name between the quotes after prefix at the start of message, as
// check quotes it, or "" when the message does not start with prefix.
std::string QuotedAfter(std::string_view message, std::string_view prefix) {
  if (!message.starts_with(prefix)) return "";
  const std::size_t end = message.find("' ", prefix.size());
  const std::size_t comma = message.find("', ", prefix.size());
  const std::size_t close = std::min(end, comma);
  return close == std::string_view::npos ? "" : std::string(message.substr(prefix.size(), close - prefix.size()));
}

// The cell number after marker in message, or -1.
std::int64_t CellAfter(std::string_view message, std::string_view marker) {
  const std::size_t at = message.find(marker);
  if (at == std::string_view::npos) return -1;
  std::int64_t cell = 0;
  std::size_t i = at + marker.size();
  if (i >= message.size() || message[i] < '0' || message[i] > '9') return -1;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9' && cell < MemorySize; ++i) {
    cell = cell * 10 + (message[i] - '0');
  }
  return cell < MemorySize ? cell : -1;
}

// Points a warning of check at the token it is about: the name of a label
// defined again or used before its definition, the value of a definition,
// the cell where code runs past the end of memory. Others keep the line.
void LocateWarning(const EditorAnalysis& analysis, EditorFinding& finding) {
  const std::string_view message = finding.Message;
  const auto [first, last] = TokensOfLine(analysis, finding.Line);
  auto point = [&](std::uint32_t column, std::uint32_t length) {
    finding.Column = column;
    finding.Length = length;
  };
  const auto labelNamed = [&](const EditorToken& token, const std::string& name) {
    return token.Label < analysis.Labels.size() && ReportText(BytesToText(analysis.Labels[token.Label].Name)) == name;
  };
  if (const std::string name = QuotedAfter(message, "label '"); !name.empty()) {
    const bool again = message.find("' is defined again") != std::string_view::npos;
    for (auto token = first; token != last; ++token) {
      const bool definition =
          token->Kind == EditorTokenKind::LabelDirective || token->Kind == EditorTokenKind::InlineLabel;
      if (definition == again && labelNamed(*token, name)) return point(token->NameColumn, token->NameLength);
    }
    return;
  }
  if (message.starts_with("the value of '")) {
    for (auto token = first; token != last; ++token) {
      if (token->Kind == EditorTokenKind::DefinitionValue) return point(token->Column, token->Length);
    }
    return;
  }
  std::int64_t cell = CellAfter(message, "' in cell ");
  if (cell < 0) cell = CellAfter(message, "after cell ");
  if (cell < 0) return;
  for (auto token = first; token != last; ++token) {
    if (token->Cell == cell && token->Role != CellRole::Overwritten) return point(token->Column, token->Length);
  }
}

void CollectFindings(EditorAnalysis& analysis) {
  std::vector<EditorFinding>& findings = analysis.Findings;
  for (const AssemblyMessage& message : AssemblyMessages) {
    EditorFinding finding{message.Line, message.Column, message.Column > 0 ? 1 : 0, false, ReportText(message.Message)};
    if (message.Column > 0) {
      // The whole token of the "[" or "|" the message is about.
      const auto [first, last] = TokensOfLine(analysis, message.Line);
      for (auto token = first; token != last; ++token) {
        if (token->Column == message.Column) finding.Length = token->Length;
      }
    } else if (message.Message == u"ERROR: File contains unclosed comment") {
      // At the "//" that opened it: the last comment of its line.
      const auto [first, last] = TokensOfLine(analysis, message.Line);
      for (auto token = first; token != last; ++token) {
        if (token->Kind == EditorTokenKind::Comment) {
          finding.Column = token->Column;
          finding.Length = 2;
        }
      }
    }
    findings.push_back(std::move(finding));
  }
  std::vector<Diagnostic> warnings;
  AddCheckWarnings(warnings);
  for (Diagnostic& warning : warnings) {
    EditorFinding finding{warning.Line, 0, 0, true, std::move(warning.Message)};
    LocateWarning(analysis, finding);
    findings.push_back(std::move(finding));
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const EditorFinding& a, const EditorFinding& b) { return a.Line < b.Line; });
  // A message that both passes print comes once: of the findings of a line,
  // each distinct one is kept where it first stands.
  std::unordered_set<std::string> seen;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < findings.size(); ++i) {
    if (i > 0 && findings[i - 1].Line != findings[i].Line) seen.clear();
    EditorFinding& finding = findings[i];
    if (!seen.insert(Join({Decimal(finding.Column), finding.Warning ? "w" : "e", finding.Message})).second) continue;
    if (kept != i) findings[kept] = std::move(finding);
    ++kept;
  }
  findings.resize(kept);
}

}  // namespace

void AnalyseForEditor(const std::string& path, EditorAnalysis& analysis) {
  analysis = EditorAnalysis{};
  analysis.CellBits = CellBits;
  analysis.MemorySize = MemorySize;
  CreateMemory();
  if (!AssembleForReport(path)) {
    analysis.Findings.push_back(
        EditorFinding{1, 0, 0, false, Join({"cannot read the source: ", OpenFailureReason(BytesToText(path))})});
    return;
  }
  CollectTokens(analysis);
  CollectLabels(analysis);
  CollectFindings(analysis);
  // The next analysis starts afresh; the memory of this one's facts goes.
  ResetAssemblerState();
}

}  // namespace MACHINE_BUILD
