// check's findings: the assembler's messages at their code, and warnings
// for what assembles without a message but is almost surely a mistake:
//   - a label name defined twice (the first definition is the one used);
//   - a reference to a label defined only further down, by "name: value"
//     with a bare character, which makes it a character code;
//   - code that runs past the end of memory: cells placed before the start
//     of memory, an instruction whose operand cells lie past the last cell,
//     and execution that nothing stops before the last cell, so that it
//     wraps round to cell 0;
//   - a definition whose value is a bare character where a number or a
//     label's value was likely meant: a digit, or more characters than the
//     first, which alone counts;
//   - an operand written as a bare digit, which stores the digit's character
//     code ("4 5" sets A to 53), or as a bare letter where an address or a
//     jump target is taken and a label of that name exists ("> a" for
//     "> |a|");
//   - a bracketed number that does not read as written: characters the
//     number stops at ("[12x]", "[ 1 2 ]", "[0x10]"), no digits at all, or
//     a value outside what a cell of this build holds;
//   - where the source ends inside a comment, the first comment that ran on
//     past its line: the likely "//" left open, which shifted every later
//     pair;
//   - an image without any stop instruction.
// The operands and the execution are followed through the image from cell
// 0 the way the machine would run it, taking every jump target as it was
// assembled. Each warning is placed where the assembler recorded the code
// it is about: a label's name, a definition's value, a cell's token.
#include <algorithm>
#include <set>
#include <tuple>
#include <unordered_set>

#include "analysis/Analysis.h"
#include "analysis/ReportText.h"
#include "assembler/Assembler.h"
#include "driver/MachineState.h"
#include "machine/Instructions.h"

using namespace analysis;

namespace MACHINE_BUILD {
namespace {

std::string Quoted(TextView name) { return Join({"'", ReportText(name), "'"}); }

Finding Warning(FindingKind kind, std::int64_t line, std::string message) {
  Finding finding;
  finding.Kind = kind;
  finding.Line = line;
  finding.Message = std::move(message);
  return finding;
}

void At(Finding& finding, std::int64_t column, std::int64_t length) {
  finding.Column = column;
  finding.EndColumn = column + length;
}

// Places finding at the name of the label token of its line that is
// (definition) or is not (a reference) a definition of entry.
void AtLabelName(Finding& finding, std::size_t entry, bool definition) {
  const auto [first, last] = TokensOfLine(finding.Line);
  for (auto token = first; token != last; ++token) {
    const bool defines = token->Kind == TokenKind::LabelDirective || token->Kind == TokenKind::InlineLabel;
    if (defines == definition && token->Entry == entry) return At(finding, token->NameColumn, token->NameLength);
  }
}

// Places finding at the value of the definition on its line.
void AtDefinitionValue(Finding& finding) {
  const auto [first, last] = TokensOfLine(finding.Line);
  for (auto token = first; token != last; ++token) {
    if (token->Kind == TokenKind::DefinitionValue) return At(finding, token->Column, token->Length);
  }
}

// Places finding at the token of its line that filled cell, unless a later
// token filled it again.
void AtCell(Finding& finding, std::int32_t cell) {
  finding.Cell = cell;
  if (CellSources.empty()) return;
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  if (source.Line != finding.Line) return;
  const SourceToken* token = TokenCovering(source.Line, source.Column);
  if (token == nullptr || token->Cell < 0) return;
  if (token->Kind == TokenKind::Characters) return At(finding, source.Column, 1);  // one cell a character
  if (token->Cell == cell && token->Column == source.Column) At(finding, token->Column, token->Length);
}

// Lines whose code ran past the end of memory and were reported for it.
std::unordered_set<std::int64_t> OverflowLines() {
  std::unordered_set<std::int64_t> lines;
  for (const AssemblyMessage& message : AssemblyMessages) {
    if (message.Kind == AssemblyMessageKind::CodeExceedsMemory) lines.insert(message.Line);
  }
  return lines;
}

// Every entry of a name but its first, which every reference uses.
void WarnDuplicateLabels(std::vector<Finding>& out) {
  for (std::size_t i = 0; i < LabelTable.size(); ++i) {
    const LabelEntry& entry = LabelTable[i];
    const std::size_t first = FirstLabelEntry(entry.Name);
    if (first == i) continue;
    Finding finding = Warning(FindingKind::LabelDefinedAgain, entry.Line,
                              Join({"label ", Quoted(entry.Name), " is defined again; the definition at line ",
                                    Decimal(LabelTable[first].Line), " is the one used, this one is not"}));
    finding.Label = ReportText(entry.Name);
    AtLabelName(finding, i, true);
    out.push_back(std::move(finding));
  }
}

void WarnForwardCharacterConstants(std::vector<Finding>& out) {
  for (const ReferenceFact& reference : ForwardConstantReferences) {
    const std::size_t entry = reference.Entry;
    const auto constant =
        std::lower_bound(ConstantFacts.begin(), ConstantFacts.end(), entry,
                         [](const ConstantFact& fact, std::size_t wanted) { return fact.Entry < wanted; });
    if (constant == ConstantFacts.end() || constant->Entry != entry) continue;
    const TextView name = LabelTable[entry].Name;
    const ConstantFact& definition = *constant;
    const TextView value = definition.Value;
    if (value.empty() || value.front() == u'[' || definition.Line <= reference.Line) continue;
    std::string message =
        Join({"label ", Quoted(name), " is used before its definition at line ", Decimal(definition.Line),
              ", ': ", ReportText(value), "', which takes a bare value as a character: ", Quoted(name),
              " is ", Decimal(LabelTable[entry].Value), ", the code of '", ReportText(value.substr(0, 1)),
              "'"});
    const char16_t lead = value.front();
    if ((lead >= u'0' && lead <= u'9') || lead == u'-' || lead == u'+') {
      message += Join({"; write [", ReportText(value), "] for the number"});
    }
    Finding finding = Warning(FindingKind::CharacterConstantUsedEarly, reference.Line, std::move(message));
    finding.Label = ReportText(name);
    AtLabelName(finding, entry, false);
    out.push_back(std::move(finding));
  }
}

void WarnCellsBeforeMemory(const std::unordered_set<std::int64_t>& overflowLines, std::vector<Finding>& out) {
  for (const CodeFact& fact : CodeOutsideMemory) {
    if (overflowLines.count(fact.Line) > 0) continue;
    const std::int64_t last = std::int64_t{fact.End} - 1;
    out.push_back(Warning(FindingKind::CellsBeforeMemory, fact.Line,
                          Join({"code runs past the end of memory: this line places cells at positions ",
                                Decimal(fact.First), " to ", Decimal(last), ", which wrap round to cells ",
                                Decimal(ReducePosition(fact.First)), " to ", Decimal(ReducePosition(last))})));
  }
}

void WarnAtCell(const std::unordered_set<std::int64_t>& overflowLines, FindingKind kind, std::int32_t cell,
                std::string message, std::vector<Finding>& out) {
  const std::int64_t line = CodeLineOf(cell);
  if (line <= 0 || overflowLines.count(line) > 0) return;
  Finding finding = Warning(kind, line, std::move(message));
  AtCell(finding, cell);
  out.push_back(std::move(finding));
}

// Warns where an instruction that the walk reaches has operand cells past
// the last cell, and where the way on runs past the last cell: there, at
// the last cell that a code line placed on the way.
void WarnRunningPastEnd(const std::unordered_set<std::int64_t>& overflowLines, const ExecutionWalk& walk,
                        std::vector<Finding>& out) {
  // Without a cell placed by a code line there is no line to warn at.
  bool anyCode = false;
  for (std::int32_t cell = 0; cell < MemorySize && !anyCode; ++cell) anyCode = CodeLineOf(cell) > 0;
  if (!anyCode) return;

  // Only the last two cells can have operands past the last cell.
  for (std::int32_t pc = std::max(0, MemorySize - 2); pc < MemorySize; ++pc) {
    const int operands = OperandCountAt(pc);
    if (walk.From[static_cast<std::size_t>(pc)] == NotReached || std::int64_t{pc} + operands < MemorySize) continue;
    std::string cells;
    for (int k = 1; k <= operands; ++k) {
      if (k > 1) cells += " and ";
      cells += Decimal(ReducePosition(std::int64_t{pc} + k));
    }
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[pc])));
    WarnAtCell(overflowLines, FindingKind::OperandsPastEnd, pc,
               Join({"code runs past the end of memory: the instruction '", ReportText(Text(1, InfoOf(op).Character)),
                     "' in cell ", Decimal(pc), " takes its operand", operands > 1 ? "s from cells " : " from cell ",
                     cells}),
               out);
  }

  std::unordered_set<std::int32_t> reported;
  for (const std::int32_t end : walk.Wrapping) {
    std::int32_t cell = end;
    while (cell >= 0 && CodeLineOf(cell) == 0) cell = walk.From[static_cast<std::size_t>(cell)];
    if (cell < 0 || !reported.insert(cell).second) continue;
    // An instruction whose operands pass the last cell has its warning.
    if (cell == end && std::int64_t{end} + OperandCountAt(end) >= MemorySize) continue;
    WarnAtCell(overflowLines, FindingKind::RunsPastEnd, cell,
               Join({"execution can run past the end of memory: after cell ", Decimal(cell),
                     " no stop or jump keeps it from the last cell, ", Decimal(MemorySize - 1),
                     ", and it wraps round to cell ",
                     Decimal(ReducePosition(std::int64_t{end} + 1 + OperandCountAt(end)))}),
               out);
  }
}

// A whole number as a bracket would read it: a sign, then decimal digits,
// or "$" and hexadecimal digits, or "%" and binary digits.
bool IsNumberText(TextView text) {
  if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) text.remove_prefix(1);
  auto digits = [&](auto isDigit) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
  };
  if (!text.empty() && text.front() == u'$') {
    text.remove_prefix(1);
    return digits([](char16_t c) {
      return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
  }
  if (!text.empty() && text.front() == u'%') {
    text.remove_prefix(1);
    return digits([](char16_t c) { return c == u'0' || c == u'1'; });
  }
  return digits([](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// A definition's bare value, of which only the first character counts: a
// digit, which stores its code and not the number, or more than one
// character. The hint says how to write what was likely meant.
void WarnBareDefinitionValues(std::vector<Finding>& out) {
  for (const DefinitionFact& fact : BareDefinitionValues) {
    const TextView value = fact.Value;
    const std::string name = Quoted(LowerText(fact.Name));
    const std::string first = ReportText(value.substr(0, 1));
    std::string message = Join({"the value of ", name, " is the bare character '", first, "'"});
    if (value.size() > 1) {
      message = Join({"the value of ", name, ", '", ReportText(value), "', counts only its first character, '",
                      first, "', and ignores the rest"});
    }
    message += Join({": ", name, fact.Variable ? " stores " : " is ", Decimal(value.front()), ", the code of '",
                     first, "'; "});
    if (IsNumberText(value)) {
      message += Join({"write [", ReportText(value), "] for the number"});
    } else if (value.size() > 2 && value.front() == u'|' && value.back() == u'|') {
      message += "a definition cannot take a label's value";
      if (fact.Variable) {
        message += Join({": the code line '|$", ReportText(fact.Name), "| ", ReportText(value),
                         "' names a cell that holds it"});
      }
    } else {
      message += "a definition takes one character or a bracketed number";
    }
    Finding finding = Warning(FindingKind::BareDefinitionValue, fact.Line, std::move(message));
    finding.Label = ReportText(LowerText(fact.Name));
    AtDefinitionValue(finding);
    out.push_back(std::move(finding));
  }
}

// The plain character of a code line that filled cell, or nullptr: the
// token of the source map's entry for it when that is a run of characters.
const SourceToken* CharacterTokenOf(std::int32_t cell, std::int64_t& column) {
  if (CellSources.empty()) return nullptr;
  const CellSource& source = CellSources[static_cast<std::size_t>(cell)];
  if (source.Line == 0 || source.Definition) return nullptr;
  const SourceToken* token = TokenCovering(source.Line, source.Column);
  if (token == nullptr || token->Kind != TokenKind::Characters) return nullptr;
  column = source.Column;
  return token;
}

// Operands of reached instructions written as a bare digit (its code, not
// its number) or, where an address or a target is taken, as a bare letter
// that names a label. Each with the fix: the bracketed number, the label.
void WarnBareOperands(const ExecutionWalk& walk, std::vector<Finding>& out) {
  for (std::int32_t pc = 0; pc < MemorySize; ++pc) {
    if (walk.From[static_cast<std::size_t>(pc)] == NotReached) continue;
    const Opcode op = DecodeChar(InstructionChar(ValueOf(Memory[pc])));
    if (op == Opcode::None) continue;
    const InstructionInfo& info = InfoOf(op);
    for (int k = 1; k <= info.OperandCount; ++k) {
      if (std::int64_t{pc} + k >= MemorySize) break;
      const std::int32_t cell = pc + k;
      const std::int32_t code = ValueOf(Memory[cell]);
      const OperandKind kind = info.Operands[k - 1];
      const bool digit = code >= '0' && code <= '9';
      const bool letter = (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
      if (!digit && !(letter && kind != OperandKind::Value)) continue;
      // Only a cell written as a plain character is bare: its token is
      // looked up last, since most operands are no digit or letter.
      std::int64_t column = 0;
      const SourceToken* token = CharacterTokenOf(cell, column);
      if (token == nullptr) continue;
      const std::string character(1, static_cast<char>(code));
      const std::string instruction = ReportText(Text(1, info.Character));
      std::string fix;
      std::string message;
      if (digit) {
        fix = Join({"[", character, "]"});
        const char* as = kind == OperandKind::Value ? " stores " : kind == OperandKind::Address ? " names cell "
                                                                                              : " jumps to cell ";
        const char* meant = kind == OperandKind::Value ? "the number " : "cell ";
        message = Join({"the operand '", character, "' of '", instruction, "'", as, Decimal(code),
                        ", the character code of '", character, "'; write ", fix, " for ", meant, character});
      } else {
        const Text name(1, static_cast<char16_t>(code >= 'A' && code <= 'Z' ? code - 'A' + 'a' : code));
        if (FirstLabelEntry(name) == NoLabel) continue;
        fix = Join({"|", character, "|"});
        message = Join({"the operand '", character, "' of '", instruction, "'",
                        kind == OperandKind::Address ? " names cell " : " jumps to cell ", Decimal(code),
                        ", the character code of '", character, "'; write ", fix, " for the label '",
                        ReportText(name), "'"});
      }
      Finding finding = Warning(FindingKind::BareOperand, CellSources[static_cast<std::size_t>(cell)].Line,
                                std::move(message));
      finding.Cell = cell;
      At(finding, column, 1);
      finding.FixColumn = column;
      finding.FixEndColumn = column + 1;
      finding.Fix = std::move(fix);
      out.push_back(std::move(finding));
    }
  }
}

// What a bracket's number does not read as written (Problem "" when it
// reads so), and the bracket that was likely meant, where one is plain.
struct BracketReading {
  std::string Problem;
  std::string Meant;
};
BracketReading ReadBracket(TextView body) {
  const TextView trimmed = TrimmedView(body);
  if (trimmed.empty() || trimmed == u"$$" || trimmed == u"$" || trimmed == u"|" || trimmed == u"[") return {};
  std::size_t i = 0;
  bool negative = false;
  if (trimmed[i] == u'-' || trimmed[i] == u'+') negative = trimmed[i++] == u'-';
  int base = 10;
  if (i < trimmed.size() && (trimmed[i] == u'$' || trimmed[i] == u'%')) base = trimmed[i++] == u'$' ? 16 : 2;
  const std::size_t digitsStart = i;
  std::uint64_t magnitude = 0;
  for (; i < trimmed.size(); ++i) {
    const char16_t c = trimmed[i];
    int digit = -1;
    if (c >= u'0' && c <= u'9') digit = c - u'0';
    if (c >= u'a' && c <= u'f') digit = c - u'a' + 10;
    if (c >= u'A' && c <= u'F') digit = c - u'A' + 10;
    if (digit < 0 || digit >= base) break;
    magnitude = std::min<std::uint64_t>(magnitude * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit),
                                        std::uint64_t{1} << 40);
  }
  if (i < trimmed.size()) {
    const std::string at = trimmed[i] == u' ' ? std::string("a space") : Join({"'", ReportText(trimmed.substr(i, 1)), "'"});
    BracketReading reading{i == digitsStart ? Join({"it holds no number: ", at, " is no digit"})
                                            : Join({"the number stops at ", at, " and the rest is ignored"}),
                           ""};
    if (i == 1 && trimmed[0] == u'0' && (trimmed[1] == u'x' || trimmed[1] == u'X') && trimmed.size() > 2) {
      reading.Meant = Join({"[$", ReportText(trimmed.substr(2)), "]"});
      reading.Problem += Join({"; write ", reading.Meant, " for a hexadecimal number"});
    }
    return reading;
  }
  // Within the cell's bits, read as a number with or without a sign.
  const std::int64_t lowest = -(std::int64_t{1} << (CellBits - 1));
  const std::int64_t highest = (std::int64_t{1} << CellBits) - 1;
  const std::int64_t value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (value >= lowest && value <= highest) return {};
  const std::int64_t least = CellBits == 32 ? lowest : 0;
  const std::int64_t most = CellBits == 32 ? (std::int64_t{1} << 31) - 1 : highest;
  return {Join({"the number is outside what a cell of ", BuildName, " holds (", Decimal(least), " to ", Decimal(most),
                ")"}),
          ""};
}

void WarnBracketNumbers(std::vector<Finding>& out) {
  for (const BracketFact& fact : BracketNumbers) {
    const BracketReading reading = ReadBracket(fact.Body);
    if (reading.Problem.empty()) continue;
    const std::string written = Join({"[", ReportText(fact.Body), "]"});
    Finding finding =
        Warning(FindingKind::BracketNumber, fact.Line,
                Join({"'", written, "' stores ", Decimal(ValueOf(ToCell(TextToInt(fact.Body)))), ": ", reading.Problem}));
    finding.Cell = fact.Cell;
    At(finding, fact.Column, static_cast<std::int64_t>(fact.Body.size()) + 2);
    if (!reading.Meant.empty()) {
      finding.FixColumn = finding.Column;
      finding.FixEndColumn = finding.EndColumn;
      finding.Fix = reading.Meant;
    }
    out.push_back(std::move(finding));
  }
}

// The lines a comment swallowed, as "line 3" or "lines 2-3".
std::string SwallowedLines(std::int64_t first, std::int64_t last) {
  return first == last ? Join({"line ", Decimal(first)}) : Join({"lines ", Decimal(first), "-", Decimal(last)});
}

// Where the source ends inside a comment: the first comment that ran on
// past its line (the likely "//" left open), or, when none did, the one
// left open, if code lines follow it.
void WarnCommentRunningOn(std::vector<Finding>& out) {
  const auto unclosed = std::find_if(AssemblyMessages.begin(), AssemblyMessages.end(), [](const AssemblyMessage& m) {
    return m.Kind == AssemblyMessageKind::UnclosedComment;
  });
  if (unclosed == AssemblyMessages.end()) return;
  const LongComment& comment = FirstLongComment;
  const char* const advice = " is ignored (close a comment on its line with '//')";
  Finding finding;
  if (comment.OpenLine != 0) {
    finding = Warning(FindingKind::CommentRunsOn, comment.OpenLine,
                      Join({"the comment opened at line ", Decimal(comment.OpenLine), " runs on to line ",
                            Decimal(comment.CloseLine), "; the code on ",
                            SwallowedLines(comment.OpenLine + 1, comment.CloseLine), advice}));
    At(finding, comment.OpenColumn, 2);
  } else {
    // The code lines after it are comments as a whole (directive lines
    // are carried out inside a comment, and are none of them).
    std::int64_t first = 0;
    std::int64_t last = 0;
    for (const SourceToken& token : SourceTokens) {
      if (token.Kind != TokenKind::Comment || token.Line <= unclosed->Line) continue;
      if (first == 0) first = token.Line;
      last = token.Line;
    }
    if (first == 0) return;
    finding = Warning(FindingKind::CommentRunsOn, unclosed->Line,
                      Join({"the comment opened at line ", Decimal(unclosed->Line), " is never closed; the code on ",
                            SwallowedLines(first, last), advice}));
    // The "//" that opened it, as the recording pass saw it.
    if (CommentOpenLine == unclosed->Line && CommentOpenColumn > 0) At(finding, CommentOpenColumn, 2);
  }
  out.push_back(std::move(finding));
}

// An image in which no cell holds the stop instruction: the program runs
// until it is ended from outside. Warned at the last line of the source
// (line 1 of an empty one), where a "_" would go.
void WarnNoStop(std::vector<Finding>& out) {
  for (std::int32_t cell = 0; cell < MemorySize; ++cell) {
    if (DecodeChar(InstructionChar(ValueOf(Memory[cell]))) == Opcode::Stop) return;
  }
  out.push_back(Warning(FindingKind::NoStop, std::max<std::int64_t>(1, LastSourceLine),
                        "the program has no stop instruction: add '_' where it should end; without one it runs "
                        "until it is ended from outside (Ctrl-C)"));
}

}  // namespace

std::vector<Finding> CheckFindings() {
  std::vector<Finding> findings = AssemblyFindings();
  const std::unordered_set<std::int64_t> overflowLines = OverflowLines();
  ExecutionWalk walk;
  StartWalk(walk);
  FollowWalk(walk);
  WarnNoStop(findings);
  WarnDuplicateLabels(findings);
  WarnForwardCharacterConstants(findings);
  WarnCellsBeforeMemory(overflowLines, findings);
  WarnRunningPastEnd(overflowLines, walk, findings);
  WarnBareDefinitionValues(findings);
  WarnBareOperands(walk, findings);
  WarnBracketNumbers(findings);
  WarnCommentRunningOn(findings);
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
  });
  // A message that both passes print comes once: of the findings of a line,
  // each distinct one is kept where it first stands.
  std::set<std::tuple<std::int64_t, std::int64_t, bool, std::string>> seen;
  std::vector<Finding> kept;
  kept.reserve(findings.size());
  for (Finding& finding : findings) {
    if (!seen.emplace(finding.Line, finding.Column, finding.IsWarning(), finding.Message).second) continue;
    kept.push_back(std::move(finding));
  }
  return kept;
}

}  // namespace MACHINE_BUILD
