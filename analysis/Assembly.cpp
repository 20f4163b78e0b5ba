// Assembling a source for a report, and what the assembly tells about the
// image: the assembler's messages as findings, the labels of positions,
// the source line of a cell.
#include <algorithm>

#include "analysis/Analysis.h"
#include "analysis/ReportText.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "driver/RunState.h"
#include "services/Files.h"

using namespace analysis;

namespace MACHINE_BUILD {
namespace {

FindingKind FindingKindOf(AssemblyMessageKind kind) {
  switch (kind) {
    case AssemblyMessageKind::CodeExceedsMemory: return FindingKind::CodeExceedsMemory;
    case AssemblyMessageKind::OverflowDetail: return FindingKind::OverflowDetail;
    case AssemblyMessageKind::BothDefinitionMarks: return FindingKind::BothDefinitionMarks;
    case AssemblyMessageKind::UndefinedLabel: return FindingKind::UndefinedLabel;
    case AssemblyMessageKind::NoClosingDelimiter: return FindingKind::NoClosingDelimiter;
    case AssemblyMessageKind::UnclosedComment: return FindingKind::UnclosedComment;
  }
  return FindingKind::CodeExceedsMemory;
}

// The recorded token of line that starts at column, or nullptr.
const SourceToken* TokenAt(std::int64_t line, std::int64_t column) {
  const auto first = std::lower_bound(SourceTokens.begin(), SourceTokens.end(), line,
                                      [](const SourceToken& token, std::int64_t l) { return token.Line < l; });
  for (auto token = first; token != SourceTokens.end() && token->Line == line; ++token) {
    if (token->Column == column) return &*token;
  }
  return nullptr;
}

}  // namespace

bool AssembleForReport(const SourceInput& source) {
  ResetRunState();
  RecordAssemblyMessages = true;
  RecordSourceFacts = true;
  if (source.InMemory) {
    AssembleSourceBytes(source.Bytes);
    return true;
  }
  return AssembleSourceFile(BytesToText(source.Path));
}

Finding UnreadableSource(const std::string& path) {
  Finding finding;
  finding.Kind = FindingKind::SourceUnreadable;
  finding.Message = Join({"cannot open source file: ", OpenFailureReason(BytesToText(path))});
  return finding;
}

std::vector<Finding> AssemblyFindings() {
  std::vector<Finding> findings;
  findings.reserve(AssemblyMessages.size());
  for (const AssemblyMessage& message : AssemblyMessages) {
    Finding finding;
    finding.Kind = FindingKindOf(message.Kind);
    finding.Line = message.Line;
    finding.Column = message.Column;
    finding.EndColumn = message.Column;
    finding.Message = ReportText(message.Message);
    if (message.Kind == AssemblyMessageKind::UndefinedLabel) finding.Label = ReportText(message.Subject);
    if (message.Kind == AssemblyMessageKind::UnclosedComment && message.Column > 0) {
      finding.EndColumn = message.Column + 2;  // the "//" that opened it
    } else if (message.Column > 0) {
      // The whole token of the "[" or "|" the message is about.
      const SourceToken* token = TokenAt(message.Line, message.Column);
      finding.EndColumn = message.Column + (token != nullptr ? token->Length : 1);
    }
    findings.push_back(std::move(finding));
  }
  return findings;
}

std::map<std::int32_t, std::vector<Text>> PositionLabels() {
  std::vector<bool> constant(LabelTable.size(), false);
  for (const ConstantFact& fact : ConstantFacts) constant[fact.Entry] = true;
  std::map<std::int32_t, std::vector<Text>> labels;
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    if (constant[i] || entry.Value < 0 || entry.Value >= MemorySize || FirstLabelEntry(entry.Name) != i) continue;
    labels[entry.Value].emplace_back(entry.Name);
  }
  return labels;
}

std::int64_t CodeLineOf(std::int32_t cell) {
  if (CellSources.empty()) return 0;
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  return source.Definition ? 0 : source.Line;
}

}  // namespace MACHINE_BUILD
