// Assembling a source for a report, and what the assembly tells about the
// image: the assembler's messages as findings, the labels of positions,
// the source line of a cell.
#include <algorithm>
#include <string_view>
#include <vector>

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
  const SourceToken* token = TokenCovering(line, column);
  return token != nullptr && token->Column == column ? token : nullptr;
}

// The assembler's words without the "ERROR: " that its console lines start
// with: a finding says its severity once, beside its text.
std::string FindingText(TextView message) {
  constexpr std::u16string_view Prefix = u"ERROR: ";
  if (message.starts_with(Prefix)) message.remove_prefix(Prefix.size());
  return ReportText(message);
}

// The name an unclosed reference was meant to have: up to the first blank
// or comment, which the assembler takes into the name.
Text MeantName(TextView name) {
  std::size_t end = 0;
  while (end < name.size() && name[end] > u' ' && !(name[end] == u'/' && end + 1 < name.size() && name[end + 1] == u'/')) {
    ++end;
  }
  return Text(name.substr(0, end));
}

// The edit distance between two names: insertions, deletions,
// substitutions and swaps of two neighbours ("tpo" for "top") count one
// each. More than limit when the lengths alone differ by more, or when a
// name is too long to be worth comparing.
std::size_t EditDistance(TextView a, TextView b, std::size_t limit) {
  constexpr std::size_t LongestCompared = 64;
  if (a.size() > LongestCompared || b.size() > LongestCompared) return limit + 1;
  if ((a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) > limit) return limit + 1;
  const std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  for (std::size_t i = 0; i <= a.size(); ++i) d[i * width] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t best = std::min({d[(i - 1) * width + j] + 1, d[i * width + j - 1] + 1,
                                   d[(i - 1) * width + j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, d[(i - 2) * width + j - 2] + 1);
      }
      d[i * width + j] = best;
    }
  }
  return d[a.size() * width + b.size()];
}

// The defined label nearest to name, for "did you mean": at most a third of
// its characters (and at least one) changed; the first such name in the
// order of definition among those nearest. Empty when none is near.
Text NearestLabel(TextView name) {
  const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
  std::size_t bestDistance = limit + 1;
  Text best;
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const TextView candidate = LabelTable[i].Name;
    if (FirstLabelEntry(candidate) != i) continue;
    const std::size_t distance = EditDistance(name, candidate, std::min(limit, bestDistance));
    if (distance < bestDistance && distance > 0) {
      bestDistance = distance;
      best = Text(candidate);
    }
  }
  return best;
}

// Undefined labels that get a "did you mean", at most: each looks through
// every label.
constexpr std::size_t SuggestionLimit = 200;

}  // namespace

std::pair<std::vector<SourceToken>::const_iterator, std::vector<SourceToken>::const_iterator> TokensOfLine(
    std::int64_t line) {
  const auto first = std::lower_bound(SourceTokens.begin(), SourceTokens.end(), line,
                                      [](const SourceToken& token, std::int64_t l) { return token.Line < l; });
  const auto last = std::upper_bound(first, SourceTokens.end(), line,
                                     [](std::int64_t l, const SourceToken& token) { return l < token.Line; });
  return {first, last};
}

const SourceToken* TokenCovering(std::int64_t line, std::int64_t column) {
  const auto [first, last] = TokensOfLine(line);
  // A line's tokens stand in the order of their columns, apart.
  const auto after = std::upper_bound(first, last, column, [](std::int64_t c, const SourceToken& token) {
    return c < std::int64_t{token.Column};
  });
  if (after == first) return nullptr;
  const SourceToken& token = *(after - 1);
  return column < std::int64_t{token.Column} + std::max<std::uint32_t>(token.Length, 1) ? &token : nullptr;
}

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
  std::size_t suggestions = 0;
  for (const AssemblyMessage& message : AssemblyMessages) {
    Finding finding;
    finding.Kind = FindingKindOf(message.Kind);
    finding.Line = message.Line;
    finding.Column = message.Column;
    finding.EndColumn = message.Column;
    finding.Message = FindingText(message.Message);
    const SourceToken* token = message.Column > 0 ? TokenAt(message.Line, message.Column) : nullptr;
    if (message.Kind == AssemblyMessageKind::UnclosedComment && CommentOpenLine == message.Line &&
        CommentOpenColumn > 0) {
      // The "//" that opened it, as the recording pass saw it (the pass
      // that reports it does not keep columns).
      finding.Column = CommentOpenColumn;
      finding.EndColumn = CommentOpenColumn + 2;
    } else if (message.Column > 0) {
      // The whole token of the "[" or "|" the message is about.
      finding.EndColumn = message.Column + (token != nullptr ? token->Length : 1);
    }
    if (message.Kind == AssemblyMessageKind::UndefinedLabel) {
      Text name(message.Subject);
      if (token != nullptr && token->Unclosed) {
        // "|getpos // note" never closed: the name is "getpos".
        name = MeantName(name);
        finding.Message = Join({"Undefined label ", ReportText(name), " referenced (its closing | is missing). "
                                "Substituting 0 instead."});
      }
      finding.Label = ReportText(name);
      if (!name.empty() && suggestions < SuggestionLimit && message.Pass == 1) {
        ++suggestions;
        const Text nearest = NearestLabel(name);
        if (!nearest.empty()) {
          finding.Message += Join({" Did you mean '", ReportText(nearest), "'?"});
          if (token != nullptr && !token->Unclosed && token->NameLength > 0) {
            finding.FixColumn = token->NameColumn;
            finding.FixEndColumn = token->NameColumn + token->NameLength;
            finding.Fix = ReportText(nearest);
          }
        }
      }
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

Text OperandLabel(std::int32_t operandCell, std::int32_t value, bool addressOrTarget,
                  const std::map<std::int32_t, std::vector<Text>>& labels) {
  if (!CellSources.empty()) {
    const CellSource& source = CellSources[static_cast<std::size_t>(ReducePosition(operandCell))];
    const SourceToken* token = source.Line > 0 ? TokenAt(source.Line, source.Column) : nullptr;
    if (token != nullptr && token->Kind == TokenKind::Reference && token->Entry < LabelTable.size() &&
        ValueOf(ToCell(LabelTable[token->Entry].Value)) == value) {
      return Text(LabelTable[token->Entry].Name);
    }
  }
  if (!addressOrTarget) return Text();
  const auto named = labels.find(static_cast<std::int32_t>(ReducePosition(value)));
  return named != labels.end() ? named->second.front() : Text();
}

std::int64_t CodeLineOf(std::int32_t cell) {
  if (CellSources.empty()) return 0;
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  return source.Definition ? 0 : source.Line;
}

}  // namespace MACHINE_BUILD
